#!/usr/bin/env bash
# wqdir_sfdisk_test.sh WQDIR: the native lister on a disk image that sfdisk
# partitioned: primaries and logicals numbered together by start.
set -euo pipefail
wqdir=$1
export PATH="$PATH:/usr/sbin:/sbin"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# P1 active NTFS, an extended partition with a Linux and a hidden NTFS
# logical, and P3 FAT32 behind it (sparse, so it costs no space).
truncate -s 2G "$dir/disk.img"
sfdisk --no-reread --no-tell-kernel -q "$dir/disk.img" >/dev/null <<'TABLE'
label: dos
unit: sectors

start=2048, size=1048576, type=7, bootable
start=1050624, size=1048576, type=5
start=2099200, size=1048576, type=b
start=1052672, size=524288, type=83
start=1579008, size=409600, type=17
TABLE

expected=$(printf '%s\n' \
  $'1:1\t  \t0.50GB\tunknown\tPrimary\tNTFS\t\tMBR\t1' \
  $'1:2\t  \t0.25GB\tunknown\tLogical\tLinux\t\tMBR\t0' \
  $'1:3\t  \t0.20GB\tunknown\tLogical\thidden_NTFS\t\tMBR\t0' \
  $'1:4\t  \t0.50GB\tunknown\tPrimary\tFAT32\t\tMBR\t0')
status=0
"$wqdir" -varnel --image "$dir/disk.img" >"$dir/out" 2>"$dir/err" || status=$?
if [ "$status" != 0 ] || [ "$(cat "$dir/out")" != "$expected" ] || [ -s "$dir/err" ]; then
  echo "listing of the sfdisk image (exit $status):"; cat -A "$dir/out" "$dir/err"
  echo "expected:"; printf '%s\n' "$expected" | cat -A
  exit 1
fi
# Every line ends with LF alone on this host; four of them.
[ "$(wc -l <"$dir/out")" = 4 ] || { echo "not four lines"; exit 1; }

# The same image as the second disk, after one that does not exist.
"$wqdir" -varnel --image "$dir/none.img" --image "$dir/disk.img" >"$dir/out2"
[ "$(head -c 4 "$dir/out2")" = $'2:1\t' ] || { echo "second disk not numbered 2"; exit 1; }

# Without the switch: nothing printed, exit code 1.
for args in "" "--image $dir/disk.img" "-VARNEL --image $dir/disk.img"; do
  status=0
  # shellcheck disable=SC2086
  "$wqdir" $args >"$dir/out" 2>&1 || status=$?
  if [ "$status" != 1 ] || [ -s "$dir/out" ]; then
    echo "without -varnel ($args): exit $status, output:"; cat -A "$dir/out"; exit 1
  fi
done
echo "wqdir listed the sfdisk image as expected"
