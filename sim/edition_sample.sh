#!/usr/bin/env bash
# edition_sample.sh SCRIPT.hsh ARCH TREE OUT.gho: a small Windows tree whose
# Windows\System32\config\SOFTWARE is the hive hivexsh writes from SCRIPT
# (with Windows\SysWOW64 when ARCH is x64), packed into a Ghost image for the
# stand-in Ghost.
set -euo pipefail
script=$1 arch=$2 tree=$3 out=$4
here=$(dirname "$0")
rm -rf "$tree" "$tree.hives"
mkdir -p "$tree/Windows/System32/config" "$tree/Users/Public"
bash "$here/../util/hive_test/make_hives.sh" "$tree.hives" "$script"
mv "$tree.hives/$(basename "$script" .hsh).hive" "$tree/Windows/System32/config/SOFTWARE"
rm -rf "$tree.hives"
printf 'sample\r\n' >"$tree/Users/Public/readme.txt"
if [ "$arch" = x64 ]; then
  mkdir -p "$tree/Windows/SysWOW64"
  printf 'x\r\n' >"$tree/Windows/SysWOW64/placeholder.txt"
fi
/usr/bin/python3 "$here/gho_pack.py" pack "$tree" "$out"
