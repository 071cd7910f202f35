# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR
# What every end-to-end case shares: its paths, the ok/fail lines, the driver
# and the command line run with their output kept, the checks of images,
# sizes and the prefix. run_case.sh sources it and calls e2e_setup with its
# own arguments; each family's file in cases/ sources it too, for its reader
# and for shellcheck. Sourcing it again only defines the functions again.

# shellcheck source=wine_procs.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine_procs.sh"
# shellcheck source=../scripts/lane-lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lane-lib.sh"

# e2e_setup CASE BUILD_DIR DRIVER_EXE EMULATOR...: the paths every case uses.
# shellcheck disable=SC2034 # the case files use them
e2e_setup() {
  case_name=$1
  build=$(realpath "$2")
  driver=$3
  shift 3
  emulator=("$@")

  # The prefix is the emulator's (scripts/wine-run PREFIX, or lane:BUILD for
  # the test lane's): each lane has its own, with its own VHD host beside it.
  prefix=$(resolve_prefix "${emulator[1]:-$build/wineprefix}")
  vhd=$prefix.vhdhost/VHD/VIDIDERE.VHD
  world=$prefix/drive_c/windows/g2w-sim/disks.ini
  error_log=$prefix/drive_c/DuDeraZebError.log
  cli_log=$prefix/drive_c/Ghost2WimCmd.log

  # G2W_E2E_WORK: the benches running beside the tests keep apart.
  work=${G2W_E2E_WORK:-$build/e2e}/$case_name
  app=$build/app/ghost2wim.exe
  sample_gho=$build/sim/sample.gho
  sample_tree=$build/sim/sample
  image_name=' 蓝岳Ghost镜像一键转换WIM/ESD '
  status=0
}

# The case's verdict, its last line and its exit code.
e2e_finish() {
  if [ "$status" -eq 0 ]; then
    echo "e2e $case_name: passed"
  else
    echo "e2e $case_name: FAILED (logs in $work)"
  fi
  exit "$status"
}

ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  status=1
}
# expect OK_TEXT FAIL_TEXT COMMAND...: ok or fail by the command's status.
expect() {
  local yes=$1 no=$2
  shift 2
  if "$@"; then ok "$yes"; else fail "$no"; fi
}
# wait_for SECONDS COMMAND...: runs the command every 0.1 s until it succeeds
# or the time is up; fails when it never did.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The Windows path of a Linux path: Z: is the root.
win() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# Size in MB with two decimals, halves away from zero, as the report prints it.
mb() {
  awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.2f", int(b / 1048576 * 100 + 0.5 + 1e-12) / 100 }'
}

# A value the driver left in results.txt.
result() { sed -n "s/^$1=//p" "$work/results.txt" 2>/dev/null; }

# The arguments every driver scenario takes.
common() { printf '%s\n' "app=$(win "$app")" "results=$(win "$work/results.txt")"; }

# Runs the driver, keeping its output; between the driver's BEGIN and END
# lines wineserver's CPU time is measured (wineserver_share in the results).
run_driver() {
  local line ws_pid="" ws0="" ws1="" t0="" t1="" app_pid="" app0="" app1="" args probe=()
  mapfile -t args < <(common)
  while IFS= read -r line; do
    line=${line%$'\r'}
    echo "$line" | tee -a "$work/driver.log"
    case $line in
      BEGIN)
        ws_pid=$(wineserver_pid)
        app_pid=$(program_pid)
        ws0=$(cpu_ticks "$ws_pid")
        app0=$(cpu_ticks "$app_pid")
        t0=$(date +%s.%N)
        ;;
      PROBE-VHD)
        # The VHD file as the host holds it, read while the capture runs.
        probe=("vhd_file_bytes=$(stat -c %s "$vhd" 2>/dev/null)"
          "vhd_allocated_bytes=$(($(stat -c %b "$vhd" 2>/dev/null || echo 0) * $(stat -c %B "$vhd" 2>/dev/null || echo 0)))")
        ;;
      END)
        ws1=$(cpu_ticks "$ws_pid")
        app1=$(cpu_ticks "$app_pid")
        t1=$(date +%s.%N)
        ;;
    esac
  done < <(
    "${emulator[@]}" "$driver" "$1" "${args[@]}" "${@:2}" 2>"$work/driver.err"
    echo "rc=$?" >"$work/driver.rc"
  )
  local rc
  rc=$(sed -n 's/^rc=//p' "$work/driver.rc" 2>/dev/null)
  [ "${rc:-1}" -eq 0 ] || fail "driver: ${rc:-no} failed checks or no run (exit ${rc:-none})"
  [ ${#probe[@]} -eq 0 ] || printf '%s\n' "${probe[@]}" >>"$work/results.txt"
  if [ -n "$ws0" ] && [ -n "$ws1" ]; then
    echo "wineserver_share_pct=$(cpu_share "$ws0" "$ws1" "$t0" "$t1")" >>"$work/results.txt"
  fi
  # The program's share once more, from Linux's own accounting.
  if [ -n "$app0" ] && [ -n "$app1" ]; then
    echo "program_share_linux_pct=$(cpu_share "$app0" "$app1" "$t0" "$t1")" >>"$work/results.txt"
  fi
}

# No temporary capture ("<output>.~N.wim") is left beside the output.
check_no_temporary() {
  local out=$1 left
  left=$(find "$(dirname "$out")" -mindepth 1 -maxdepth 1 -regextype posix-extended \
    -regex '.*\.~[0-9]+\.wim' -printf '%f ' 2>/dev/null)
  expect "no temporary WIM beside $(basename "$out")" \
    "temporary WIMs left beside $(basename "$out"): $left" [ -z "$left" ]
}

# An image holds the sample's files under the fixed name, compressed for its
# kind: WIM and ESD-LZX (an .esd ImageX wrote alone) LZX, ESD solid LZMS.
check_image() {
  local out=$1 kind=$2 tag
  tag=$(basename "$out")
  if [ ! -f "$out" ]; then
    fail "$tag was written"
    return
  fi
  ok "$tag was written ($(stat -c %s "$out") bytes)"
  if wimverify "$out" >"$work/wimverify-$tag.log" 2>&1; then ok "$tag: wimverify"; else fail "$tag: wimverify"; fi
  wiminfo "$out" >"$work/wiminfo-$tag.log" 2>&1 || fail "$tag: wiminfo"
  local compression version solid
  compression=$(sed -n 's/^Compression: *//p' "$work/wiminfo-$tag.log" | head -n 1)
  version=$(sed -n 's/^Version: *//p' "$work/wiminfo-$tag.log" | head -n 1)
  solid=$(wiminfo --blobs "$out" 2>/dev/null | grep -c 'WIM_RESHDR_FLAG_SOLID')
  case $kind in
    WIM | ESD-LZX)
      expect "$tag: LZX" "$tag: compression '$compression', expected LZX" [ "$compression" = LZX ]
      if [ "$version" = 68864 ] && [ "$solid" -eq 0 ]; then
        ok "$tag: not solid (version $version)"
      else
        fail "$tag: version '$version', $solid solid blobs, expected 68864 and none"
      fi
      ;;
    ESD)
      expect "$tag: LZMS" "$tag: compression '$compression', expected LZMS" [ "$compression" = LZMS ]
      # A solid ESD: header version 0xE00, the files' data in solid blobs.
      if [ "$version" = 3584 ] && [ "$solid" -gt 0 ]; then
        ok "$tag: solid (version 3584, $solid solid blobs)"
      else
        fail "$tag: version '$version', $solid solid blobs, expected a solid ESD (3584)"
      fi
      ;;
  esac
  check_no_temporary "$out"
  wiminfo "$out" --extract-xml "$work/$tag.xml" >/dev/null 2>&1
  if iconv -f UTF-16LE -t UTF-8 "$work/$tag.xml" 2>/dev/null | grep -qF "<NAME>$image_name</NAME>"; then
    ok "$tag: image name '$image_name'"
  else
    fail "$tag: image name is not '$image_name': $(iconv -f UTF-16LE -t UTF-8 "$work/$tag.xml" 2>/dev/null | grep -o '<NAME>[^<]*</NAME>')"
  fi
  local applied=$work/applied-$tag
  rm -rf "$applied"
  if wimapply "$out" 1 "$applied" >"$work/wimapply-$tag.log" 2>&1 && diff -r "$sample_tree" "$applied" >"$work/diff-$tag.log" 2>&1; then
    ok "$tag: wimapply + diff -r against the sample tree"
  else
    fail "$tag: the applied image differs from the sample tree (see $work/diff-$tag.log)"
  fi
}

# The report's numbers are the two files' sizes.
check_sizes() {
  local gho=$1 out=$2 before after
  before=$(result before_mb)
  after=$(result after_mb)
  expect "report: before $before MB" "report: before '$before' MB, the image has $(mb "$gho") MB" \
    [ "$before" = "$(mb "$gho")" ]
  if [ -f "$out" ] && [ "$after" = "$(mb "$out")" ]; then
    ok "report: after $after MB"
  else
    fail "report: after '$after' MB, the output has $([ -f "$out" ] && mb "$out") MB"
  fi
}

# The processes of a conversion in this prefix that still run; those whose
# ids a case put in foreign_pids are another program's, not the conversion's.
leftover_pids() {
  local p
  for p in $(prefix_pids 'Zeb32\.exe|WqImagex\.EXE|DiskPart\.exe|[Dd]ism\.exe|cmd\.exe|ghost2wim\.exe'); do
    [[ " ${foreign_pids:-} " == *" $p "* ]] || echo "$p"
  done
}
no_leftovers() { [ -z "$(leftover_pids)" ]; }

# The next case can use the prefix: the VHD is deleted, no disk is attached,
# no cache letter is left, no helper of the program still runs. Repairs what
# it finds, so one failure stays one.
check_prefix_clean() {
  local letters=() p left=""
  # A Windows process that has ended leaves Linux's process table a moment
  # later.
  wait_for 10 no_leftovers
  for p in $(leftover_pids); do
    left+=" $p:$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | cut -c 1-60)"
    kill "$p"
  done
  expect "no ghost2wim, Ghost, ImageX, DiskPart, DISM or cmd.exe left running" \
    "processes left running:$left" [ -z "$left" ]
  for p in "$prefix"/dosdevices/[j-x]:; do
    if [ -e "$p" ] || [ -L "$p" ]; then letters+=("$(basename "$p")"); fi
  done
  expect "the VHD file is gone" "the VHD file is left: $vhd" [ ! -e "$vhd" ]
  expect "no cache drive letter left" "drive letters left: ${letters[*]}" [ ${#letters[@]} -eq 0 ]
  if grep -q '^\[disk' "$world" 2>/dev/null; then
    fail "a virtual disk is still attached ($world)"
    local file script=$work/detach.txt
    : >"$script"
    while IFS= read -r file; do
      printf 'select vdisk file="%s"\r\ndetach vdisk noerr\r\n' "$file" >>"$script"
    done < <(sed -n 's/^vhd=//p' "$world" | tr -d '\r')
    "${emulator[@]}" 'C:\windows\system32\DiskPart.exe' /S "$(win "$script")" >/dev/null 2>&1
  else
    ok "no virtual disk attached"
  fi
  rm -f "$vhd"
}

# The program from the command line, unattended: run_cli NAME ARGS... starts
# it from cmd.exe, as a user would (cmd waits for it and hands on its exit
# code), keeps its output (GBK) as $work/NAME.txt in UTF-8 and its exit code
# in cli_rc.
run_cli() {
  local name=$1
  shift
  "${emulator[@]}" cmd /c "$(win "$app")" "$@" >"$work/$name.out" 2>"$work/$name.err"
  cli_rc=$?
  iconv -f GBK -t UTF-8 "$work/$name.out" | tr -d '\r' >"$work/$name.txt"
  sed 's/^/    | /' "$work/$name.txt"
}
# start_cli NAME ARGS...: the program with ARGS from cmd.exe, in the
# background, what it prints in $work/NAME.out; cli_pid is its process.
start_cli() {
  local name=$1
  shift
  "${emulator[@]}" cmd /c "$(win "$app")" "$@" >"$work/$name.out" 2>/dev/null &
  # shellcheck disable=SC2034 # read by the case files
  cli_pid=$!
}
# wait_logged LINES TEXT WHAT: within 60 s the command line's log shows TEXT
# after its first LINES lines (the run has reached that stage).
wait_logged() {
  if wait_for 60 logged_after "$1" "$2"; then ok "$3"; else fail "$3: the log never showed '$2'"; fi
}
cli_log_text() { iconv -f GBK -t UTF-8 "$cli_log" 2>/dev/null | tr -d '\r'; }
# The log has a line after its first N that holds TEXT.
logged_after() { cli_log_text | tail -n "+$(($1 + 1))" | grep -qF -- "$2"; }
# A background process is still running (not ended, not a zombie).
still_runs() { [[ $(ps -o stat= -p "$1" 2>/dev/null) == [^Z]* ]]; }
ended() { ! still_runs "$1"; }
# expect_cli NAME CODE TEXT...: the exit code, and each text in the output.
expect_cli() {
  local name=$1 code=$2 t
  shift 2
  expect "$name: exit code $code" "$name: exit code $cli_rc, expected $code" [ "$cli_rc" = "$code" ]
  for t in "$@"; do
    expect "$name: says '$t'" "$name: does not say '$t'" grep -qF -- "$t" "$work/$name.txt"
  done
}
# The report's sizes in the command line's output are the files' sizes.
check_cli_sizes() {
  local name=$1 gho=$2 out=$3
  if grep -qF "转换前大小:$(mb "$gho")MB" "$work/$name.txt" && grep -qF "转换后大小:$(mb "$out")MB" "$work/$name.txt"; then
    ok "$name: the report gives $(mb "$gho") MB and $(mb "$out") MB"
  else
    fail "$name: the report's sizes are not the files'"
  fi
}
