#!/usr/bin/env bash
# run_case.sh CASE BUILD_DIR DRIVER_EXE EMULATOR...
#
# One end-to-end case: a fresh directory build/windows/e2e/CASE, the driver
# (e2e_driver.exe, run through EMULATOR, i.e. scripts/wine-run PREFIX) working
# ghost2wim.exe through its windows, then checks from the Linux side: the
# images with wimlib's tools, the sizes in the report against the files, the
# error log, and that the test prefix is left reusable (VHD deleted, no cache
# drive letter, no attached disk). Needs a display (scripts/with-xvfb).
#
# Cases: wim esd esd-dism61 special-chars ghost-fail imagex-fail imagex-taken refusals
# startup-refusal twice; failed jobs each followed by a conversion:
# ghost-early ghost-killed imagex-after100 imagex-killed session-killed
# diskpart-fail esd-dism-fail output-paths; interrupted jobs: cancel-restore cancel-capture
# cancel-no main-close killed-restore killed-capture second-instance; sizes:
# big-image host-full; keys only: keyboard; the command line: cli cli-batch; demo
# (the WIM case with a slower restore and screenshots, for scripts/demo);
# bench-overhead, bench-cpu and bench-esd (figures in results.txt, for
# scripts/test.d/bench-e2e.sh).
set -u
case_name=$1
build=$(realpath "$2")
driver=$3
shift 3
emulator=("$@")

# The prefix is the emulator's (scripts/wine-run PREFIX): each test lane has
# its own, with its own VHD host beside it.
# shellcheck source=scripts/lane-lib.sh
. "$(dirname "$0")/../scripts/lane-lib.sh"
prefix=$(resolve_prefix "${emulator[1]:-$build/wineprefix}")
work=$build/e2e/$case_name
app=$build/app/ghost2wim.exe
sample_gho=$build/sim/sample.gho
sample_tree=$build/sim/sample
image_name=' 蓝岳Ghost镜像一键转换WIM/ESD '
vhd=$prefix.vhdhost/VHD/VIDIDERE.VHD
world=$prefix/drive_c/windows/g2w-sim/disks.ini
error_log=$prefix/drive_c/DuDeraZebError.log

status=0
ok() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  status=1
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

result() { sed -n "s/^$1=//p" "$work/results.txt" 2>/dev/null; }

# The wineserver of this prefix, told apart from other prefixes' by its
# environment, and its CPU time in clock ticks.
wineserver_pid() {
  local p
  for p in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      echo "$p"
      return
    fi
  done
}
cpu_ticks() { [ -n "$1" ] && awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
# The Linux process of this prefix's ghost2wim.exe.
program_pid() {
  local p
  for p in $(pgrep -f 'ghost2wim\.exe'); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      echo "$p"
      return
    fi
  done
}
share() {
  awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }'
}

# Runs the driver, keeping its output; between the driver's BEGIN and END
# lines wineserver's CPU time is measured (wineserver_share in the results).
run_driver() {
  local line ws_pid="" ws0="" ws1="" t0="" t1="" app_pid="" app0="" app1=""
  probe=()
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
  done < <("${emulator[@]}" "$driver" "$@" 2>"$work/driver.err"; echo "rc=$?" >"$work/driver.rc")
  local rc
  rc=$(sed -n 's/^rc=//p' "$work/driver.rc" 2>/dev/null)
  [ "${rc:-1}" -eq 0 ] || fail "driver: ${rc:-no} failed checks or no run (exit ${rc:-none})"
  [ ${#probe[@]} -eq 0 ] || printf '%s\n' "${probe[@]}" >>"$work/results.txt"
  if [ -n "$ws0" ] && [ -n "$ws1" ]; then
    echo "wineserver_share_pct=$(share "$ws0" "$ws1" "$t0" "$t1")" >>"$work/results.txt"
  fi
  # The program's share once more, from Linux's own accounting.
  if [ -n "$app0" ] && [ -n "$app1" ]; then
    echo "program_share_linux_pct=$(share "$app0" "$app1" "$t0" "$t1")" >>"$work/results.txt"
  fi
}

# No temporary capture ("<output>.~N.wim") is left beside the output.
check_no_temporary() {
  local out=$1 left
  left=$(cd "$(dirname "$out")" 2>/dev/null && ls -A | grep -E '\.~[0-9]+\.wim$' | tr '\n' ' ')
  [ -z "$left" ] && ok "no temporary WIM beside $(basename "$out")" ||
    fail "temporary WIMs left beside $(basename "$out"): $left"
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
      [ "$compression" = LZX ] && ok "$tag: LZX" || fail "$tag: compression '$compression', expected LZX"
      [ "$version" = 68864 ] && [ "$solid" -eq 0 ] && ok "$tag: not solid (version $version)" ||
        fail "$tag: version '$version', $solid solid blobs, expected 68864 and none"
      ;;
    ESD)
      [ "$compression" = LZMS ] && ok "$tag: LZMS" || fail "$tag: compression '$compression', expected LZMS"
      # A solid ESD: header version 0xE00, the files' data in solid blobs.
      [ "$version" = 3584 ] && [ "$solid" -gt 0 ] && ok "$tag: solid (version 3584, $solid solid blobs)" ||
        fail "$tag: version '$version', $solid solid blobs, expected a solid ESD (3584)"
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
  [ "$before" = "$(mb "$gho")" ] && ok "report: before $before MB" ||
    fail "report: before '$before' MB, the image has $(mb "$gho") MB"
  [ -f "$out" ] && [ "$after" = "$(mb "$out")" ] && ok "report: after $after MB" ||
    fail "report: after '$after' MB, the output has $([ -f "$out" ] && mb "$out") MB"
}

# The next case can use the prefix: the VHD is deleted, no disk is attached,
# no cache letter is left, no helper of the program still runs. Repairs what
# it finds, so one failure stays one.
check_prefix_clean() {
  local letters p left=""
  for p in $(pgrep -f 'Zeb32\.exe|WqImagex\.EXE|DiskPart\.exe|cmd\.exe|ghost2wim\.exe'); do
    # A process may end between pgrep and the look at its environment.
    if { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      left+=" $p:$(tr '\0' ' ' <"/proc/$p/cmdline" | cut -c 1-60)"
      kill "$p"
    fi
  done
  [ -z "$left" ] && ok "no ghost2wim, Ghost, ImageX, DiskPart or cmd.exe left running" ||
    fail "processes left running:$left"
  letters=$(cd "$prefix/dosdevices" && ls -d [j-x]: 2>/dev/null | tr '\n' ' ')
  [ ! -e "$vhd" ] && ok "the VHD file is gone" || fail "the VHD file is left: $vhd"
  [ -z "$letters" ] && ok "no cache drive letter left" || fail "drive letters left: $letters"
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
cli_log=$prefix/drive_c/Ghost2WimCmd.log
run_cli() {
  local name=$1
  shift
  "${emulator[@]}" cmd /c "$(win "$app")" "$@" >"$work/$name.out" 2>"$work/$name.err"
  cli_rc=$?
  iconv -f GBK -t UTF-8 "$work/$name.out" | tr -d '\r' >"$work/$name.txt"
  sed 's/^/    | /' "$work/$name.txt"
}
cli_log_text() { iconv -f GBK -t UTF-8 "$cli_log" 2>/dev/null | tr -d '\r'; }
# expect_cli NAME CODE TEXT...: the exit code, and each text in the output.
expect_cli() {
  local name=$1 code=$2 t
  shift 2
  [ "$cli_rc" = "$code" ] && ok "$name: exit code $code" || fail "$name: exit code $cli_rc, expected $code"
  for t in "$@"; do
    grep -qF -- "$t" "$work/$name.txt" && ok "$name: says '$t'" || fail "$name: does not say '$t'"
  done
}
# The report's sizes in the command line's output are the files' sizes.
check_cli_sizes() {
  local name=$1 gho=$2 out=$3
  grep -qF "转换前大小:$(mb "$gho")MB" "$work/$name.txt" && grep -qF "转换后大小:$(mb "$out")MB" "$work/$name.txt" &&
    ok "$name: the report gives $(mb "$gho") MB and $(mb "$out") MB" || fail "$name: the report's sizes are not the files'"
}

[ -f "$app" ] || { echo "FAIL $app is missing"; exit 1; }
[ -f "$sample_gho" ] || { echo "FAIL $sample_gho is missing"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
common=(app="$(win "$app")" results="$(win "$work/results.txt")")

case $case_name in
  wim | demo)
    shots=$build/screenshots/$([ "$case_name" = demo ] && echo demo || echo e2e)
    rm -rf "$shots"
    mkdir -p "$shots"
    out=$work/sample.WIM
    if [ "$case_name" = demo ]; then
      export G2W_SIM_PACE_MS=${G2W_SIM_PACE_MS:-6000}
    else
      export G2W_SIM_PACE_MS=3000
    fi
    run_driver convert "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")" fmt=WIM \
      shots="$(win "$shots")"
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    for shot in main-window progress-restore progress-capture report main-window-after; do
      [ -s "$shots/$shot.png" ] && ok "screenshot $shots/$shot.png" || fail "no screenshot $shot.png"
    done
    ;;
  esd | bench-esd)
    # Into a directory that does not exist yet; the program makes it. DISM
    # exports the captured WIM: a solid LZMS ESD. The bench runs unpaced.
    out="$work/输出 目录/样本.ESD"
    if [ "$case_name" = esd ]; then
      export G2W_SIM_PACE_MS=3000 G2W_SIM_DISM_PACE_MS=3000
    else
      export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
    fi
    run_driver convert "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD
    check_image "$out" ESD
    check_sizes "$sample_gho" "$out"
    ;;
  esd-dism61)
    # Windows 7's DISM cannot export: the confirmation says so and ImageX
    # writes the .esd alone, as an LZX WIM. The prefix gets DISM 10 back
    # whatever happens.
    prep=$build/sim/prefix_prep.exe
    dism_setting=$prefix/drive_c/windows/g2w-sim/dism-version.txt
    dism_back() {
      trap - EXIT INT TERM
      if "${emulator[@]}" "$prep" --dism-version 10 >"$work/dism-back.log" 2>&1 && [ ! -e "$dism_setting" ]; then
        echo "ok   the prefix's DISM is 10 again"
      else
        echo "FAIL the prefix's DISM could not be set back to 10 (see $work/dism-back.log)"
        exit 1
      fi
    }
    trap dism_back EXIT INT TERM
    if "${emulator[@]}" "$prep" --dism-version 6.1 >"$work/dism61.log" 2>&1 &&
      [ "$(tr -d ' \r\n' <"$dism_setting" 2>/dev/null)" = 6.1 ]; then
      ok "the prefix's DISM is 6.1"
    else
      fail "the prefix's DISM could not be set to 6.1 (see $work/dism61.log)"
    fi
    out=$work/样本.ESD
    export G2W_SIM_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
    run_driver convert "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD dism=6.1
    check_image "$out" ESD-LZX
    check_sizes "$sample_gho" "$out"
    ;;
  special-chars)
    # cmd.exe's own characters and spaces, in the image's and the output's path.
    dir="$work/a&b (c) ^d e"
    mkdir -p "$dir"
    gho="$dir/x ^&() y.GHO"
    cp "$sample_gho" "$gho"
    out="$dir/out put ^&().WIM"
    export G2W_SIM_PACE_MS=0
    run_driver convert "${common[@]}" gho="$(win "$gho")" out="$(win "$out")" fmt=WIM
    check_image "$out" WIM
    check_sizes "$gho" "$out"
    ;;
  ghost-fail)
    gho=$work/bad.GHO
    printf 'not a Ghost image\r\n' >"$gho"
    out=$work/never.WIM
    export G2W_SIM_PACE_MS=0
    run_driver ghost-fail "${common[@]}" gho="$(win "$gho")" out="$(win "$out")"
    [ ! -e "$out" ] && ok "no output after the Ghost failure" || fail "an output was written: $out"
    ;;
  imagex-fail | imagex-taken)
    # The stand-in ImageX fails by its setting; or the output file appears
    # while Ghost restores, which ImageX refuses to overwrite.
    rm -f "$error_log"
    out=$work/failed.WIM
    export G2W_SIM_PACE_MS=1000
    if [ "$case_name" = imagex-fail ]; then
      expected='There is not enough space on the disk.'
      G2W_SIM_IMAGEX_FAIL=1 run_driver imagex-fail "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")"
      [ ! -e "$out" ] && ok "no output after the failed capture" || fail "an output is left: $out"
    else
      expected='The image file already exists'
      run_driver imagex-fail "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")" block=1
    fi
    if [ -f "$error_log" ]; then
      ok "C:\\DuDeraZebError.log was written ($(stat -c %s "$error_log") bytes)"
      grep -qF "$expected" "$error_log" && ok "the log holds ImageX's error '$expected'" ||
        fail "the log lacks ImageX's error: $(head -c 400 "$error_log")"
      grep -qF 'Error imaging drive [' "$error_log" && ok "the log holds 'Error imaging drive ['" ||
        fail "the log lacks 'Error imaging drive ['"
      ! grep -q '100%' "$error_log" && ok "the log has no 100%" || fail "the log holds 100%"
    else
      fail "no C:\\DuDeraZebError.log"
    fi
    ;;
  ghost-early | ghost-killed | imagex-after100 | imagex-killed | session-killed | diskpart-fail | esd-dism-fail)
    # A job that fails, then one to the same output that succeeds. The driver
    # sets the stand-ins' failure settings for the failing job itself.
    rm -f "$error_log"
    extra=()
    out=$work/retry.WIM
    kind=WIM
    export G2W_SIM_PACE_MS=1000
    case $case_name in
      esd-dism-fail)
        out=$work/retry.ESD
        kind=ESD
        export G2W_SIM_DISM_PACE_MS=1000
        ;;
      ghost-killed) export G2W_SIM_PACE_MS=4000 ;;
      imagex-killed | session-killed) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
      diskpart-fail)
        # A file where the VHD's folder must be: DiskPart cannot create the
        # VHD. The driver removes it after the failure and leaves a VHD of a
        # killed run instead, which the conversion after has to get rid of.
        vhd_dir=$(dirname "$vhd")
        rmdir "$vhd_dir" 2>/dev/null
        [ -d "$vhd_dir" ] && fail "the VHD folder $vhd_dir is not empty"
        printf 'in the way\r\n' >"$vhd_dir"
        extra=(clear="$(win "$vhd_dir")" leftover="$(win "$vhd")")
        ;;
    esac
    # The driver copies the error log as the failure left it.
    kept=$work/error-log.txt
    run_driver failure "${common[@]}" kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
      log="$(win "$kept")" "${extra[@]}"
    case $case_name in
      imagex-* | session-killed)
        if [ -f "$kept" ]; then
          ok "C:\\DuDeraZebError.log was written ($(stat -c %s "$kept") bytes)"
          grep -qF 'Capturing progress' "$kept" && ok "the log holds ImageX's progress" ||
            fail "the log lacks ImageX's progress: $(head -c 400 "$kept")"
        else
          fail "no C:\\DuDeraZebError.log after the failure"
        fi
        ;;
    esac
    if [ "$case_name" = imagex-after100 ] && [ -f "$kept" ]; then
      for expected in '[ 100% ] Capturing progress' 'Error imaging drive [' 'There is not enough space on the disk.'; do
        grep -qF "$expected" "$kept" && ok "the log holds '$expected'" || fail "the log lacks '$expected'"
      done
    fi
    if [ "$case_name" = esd-dism-fail ]; then
      if [ -f "$kept" ]; then
        ok "C:\\DuDeraZebError.log was written ($(stat -c %s "$kept") bytes)"
        for expected in 'Exporting image' 'Error: 112' 'There is not enough space on the disk.'; do
          grep -qF "$expected" "$kept" && ok "the log holds DISM's '$expected'" ||
            fail "the log lacks DISM's '$expected': $(head -c 400 "$kept")"
        done
        ! grep -qF '100.0%' "$kept" && ok "the log has no 100.0%" || fail "the log holds 100.0%"
      else
        fail "no C:\\DuDeraZebError.log after the failure"
      fi
    fi
    check_image "$out" "$kind"
    check_sizes "$sample_gho" "$out"
    ;;
  cancel-restore | cancel-capture | cancel-no | main-close)
    # A close request while Ghost (or ImageX) works, answered Yes (then a
    # conversion in the same program) or No.
    out=$work/cancel.WIM
    export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=1500
    case $case_name in
      cancel-capture) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
      *) export G2W_SIM_PACE_MS=8000 ;;
    esac
    run_driver cancel "${common[@]}" kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
      vhd="$(win "$vhd")" world="$(win "$world")"
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    ;;
  killed-restore | killed-capture)
    # ghost2wim killed mid-job; started again, its first conversion goes to
    # another file (a capture killed halfway leaves its partial image: nothing
    # was left running to remove it).
    out=$work/killed.WIM
    out2=$work/after.WIM
    export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=1500
    case $case_name in
      killed-restore) export G2W_SIM_PACE_MS=8000 ;;
      killed-capture) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
    esac
    run_driver killed "${common[@]}" kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
      out2="$(win "$out2")" vhd="$(win "$vhd")" world="$(win "$world")"
    if [ -e "$out" ]; then
      wimverify "$out" >/dev/null 2>&1 && fail "the killed capture left a complete WIM: $out" ||
        ok "the killed capture left only a partial file ($(stat -c %s "$out") bytes), no WIM"
      rm -f "$out"
    fi
    check_image "$out2" WIM
    check_sizes "$sample_gho" "$out2"
    ;;
  second-instance)
    out=$work/first.WIM
    export G2W_SIM_PACE_MS=6000
    run_driver second-instance "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")" \
      workdir='C:\LnyZEB'
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    ;;
  big-image)
    # 30 GiB of used data declared: Ghost needs a partition that large.
    big_gho=$build/sim/sample30g.gho
    out=$work/big.WIM
    export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=3000
    run_driver big-image "${common[@]}" gho="$(win "$big_gho")" out="$(win "$out")" \
      world="$(win "$world")" need_bytes=32212254720
    check_image "$out" WIM
    check_sizes "$big_gho" "$out"
    files=$(find "$sample_tree" -type f | wc -l)
    count=$(sed -n 's/^File Count: *//p' "$work/wiminfo-big.WIM.log")
    [ "$count" = "$files" ] && ok "big.WIM: File Count $count = the sample's files" ||
      fail "big.WIM: File Count '$count', the sample has $files files"
    [ -n "$(result vhd_file_bytes)" ] && ok "the VHD's size was read during the capture" ||
      fail "the VHD's size was not read during the capture"
    ;;
  host-full)
    # An image larger than the free space of the filesystem that holds Y:,
    # made without writing its bytes.
    big_gho=$work/huge.GHO
    free=$(df -B1 --output=avail "$prefix.vhdhost" | tail -n 1 | tr -d ' ')
    truncate -s $((free + 16 * 1073741824)) "$big_gho"
    out=$work/fits.WIM
    export G2W_SIM_PACE_MS=0
    run_driver host-full "${common[@]}" big="$(win "$big_gho")" need_mb="$(mb "$big_gho")" \
      gho="$(win "$sample_gho")" out="$(win "$out")" vhd="$(win "$vhd")" world="$(win "$world")"
    rm -f "$big_gho"
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    ;;
  output-paths)
    export G2W_SIM_PACE_MS=0
    out=$work/after.WIM
    run_driver output-paths "${common[@]}" gho="$(win "$sample_gho")" dir="$(win "$work")" out="$(win "$out")"
    # The relative ones, where the program would have put them.
    for f in "$build/app/out.WIM" /out.WIM "$prefix/drive_c/out.WIM"; do
      [ ! -e "$f" ] && ok "nothing at $f" || fail "a file was written at $f"
    done
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    ;;
  startup-refusal)
    # DiskPart taken away: the program refuses to start, after writing its two
    # tools into its work directory (the lister only comes with a job).
    sys32=$prefix/drive_c/windows/system32
    wow64=$prefix/drive_c/windows/syswow64
    rm -rf "$prefix/drive_c/LnyZEB"
    mv "$sys32/DiskPart.exe" "$sys32/DiskPart.exe.off"
    mv "$wow64/DiskPart.exe" "$wow64/DiskPart.exe.off" 2>/dev/null
    run_driver startup-refusal "${common[@]}"
    mv "$sys32/DiskPart.exe.off" "$sys32/DiskPart.exe"
    mv "$wow64/DiskPart.exe.off" "$wow64/DiskPart.exe" 2>/dev/null
    listing=$(cd "$prefix/drive_c/LnyZEB" 2>/dev/null && ls | sort | tr '\n' ' ')
    if [ "$listing" = "WqImagex.EXE Zeb32.exe " ] &&
      cmp -s "$prefix/drive_c/LnyZEB/Zeb32.exe" "$build/sim/Ghost32.exe" &&
      cmp -s "$prefix/drive_c/LnyZEB/WqImagex.EXE" "$build/sim/ImageX.exe"; then
      ok "work directory after the refusal holds exactly Zeb32.exe and WqImagex.EXE, whole"
    else
      fail "work directory after the refusal: $listing"
    fi
    ;;
  keyboard)
    # Keys only: Tab, Enter for the start and the boxes, Esc to end.
    out=$work/keys.WIM
    export G2W_SIM_PACE_MS=0
    run_driver keyboard "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out")"
    check_image "$out" WIM
    check_sizes "$sample_gho" "$out"
    ;;
  cli)
    # One image to WIM (no progress window), one to ESD (format from /format,
    # the extension appended, progress lines), /?, bad arguments, an output
    # that exists. The prefix is clean after each conversion.
    export G2W_SIM_PACE_MS=0
    out=$work/one.WIM
    run_cli wim /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet
    expect_cli wim 0 "转换GHO执行完成！" "完成: 1/1 个镜像已转换,退出代码 0"
    check_image "$out" WIM
    check_cli_sizes wim "$sample_gho" "$out"
    cli_log_text | grep -qF "保存路径: $(win "$out")" && cli_log_text | grep -qF "转换后大小:$(mb "$out")MB" &&
      ok "the log C:\\Ghost2WimCmd.log holds the conversion" || fail "the log lacks the conversion"
    check_prefix_clean

    export G2W_SIM_PACE_MS=3000 G2W_SIM_DISM_PACE_MS=2000
    run_cli esd /GHO "$(win "$sample_gho")" /Out "$(win "$work/two")" /format ESD
    expect_cli esd 0 "正在恢复镜像,已完成" "正在导出ESD,已完成" "转换GHO执行完成！"
    check_image "$work/two.ESD" ESD
    check_cli_sizes esd "$sample_gho" "$work/two.ESD"
    check_prefix_clean
    export G2W_SIM_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0

    run_cli help /?
    expect_cli help 0 "用法:" "退出代码: 0 全部转换完成"

    # Bad arguments change nothing: no output, no log line.
    log_before=$(cat "$cli_log" 2>/dev/null | md5sum)
    before=$(ls -A "$work" | grep -v -e '\.out$' -e '\.err$' -e '\.txt$' | sort | md5sum)
    gho_w=$(win "$sample_gho")
    run_cli args-unknown /gho "$gho_w" /out "$(win "$work/x.WIM")" /fast
    expect_cli args-unknown 1 "未知的参数: /fast" "用法:"
    run_cli args-missing /gho "$gho_w" /out
    expect_cli args-missing 1 "/out 缺少值"
    run_cli args-several /gho "$gho_w" /gho "$gho_w" /out "$(win "$work/x.WIM")"
    expect_cli args-several 1 "多个镜像时请用 /outdir 而不是 /out"
    run_cli args-both /gho "$gho_w" /out "$(win "$work/x.WIM")" /outdir "$(win "$work/d")"
    expect_cli args-both 1 "/out 与 /outdir 不能同时使用"
    [ "$(ls -A "$work" | grep -v -e '\.out$' -e '\.err$' -e '\.txt$' | sort | md5sum)" = "$before" ] &&
      ok "bad arguments created nothing" || fail "bad arguments created files: $(ls -A "$work")"
    [ "$(cat "$cli_log" 2>/dev/null | md5sum)" = "$log_before" ] && ok "bad arguments left the log alone" ||
      fail "bad arguments wrote to the log"

    cp "$out" "$work/kept.WIM"
    run_cli exists /gho "$gho_w" /out "$(win "$out")"
    expect_cli exists 2 "文件已存在,无法覆盖！"
    cmp -s "$out" "$work/kept.WIM" && ok "the existing output is untouched" || fail "the existing output changed"

    # One instance: a second start while a conversion runs is refused and
    # leaves that conversion alone.
    export G2W_SIM_PACE_MS=6000
    "${emulator[@]}" "$app" /gho "$gho_w" /out "$(win "$work/first.WIM")" /quiet >"$work/first.out" 2>/dev/null &
    first=$!
    for _ in $(seq 100); do grep -q 'first.WIM' "$work/first.out" 2>/dev/null && break; sleep 0.2; done
    run_cli second /gho "$gho_w" /out "$(win "$work/second.WIM")" /quiet
    expect_cli second 2 "已在运行"
    wait "$first"
    first_rc=$?
    [ "$first_rc" = 0 ] && ok "the running conversion went on (exit code 0)" || fail "the running conversion ended with $first_rc"
    check_image "$work/first.WIM" WIM
    [ ! -e "$work/second.WIM" ] && ok "the second start wrote nothing" || fail "the second start wrote $work/second.WIM"
    ;;
  cli-batch)
    # Three images to a new folder, the second corrupt: the other two are
    # converted, the exit code is the restore's failure, the log names it.
    export G2W_SIM_PACE_MS=0
    dir=$work/images
    mkdir -p "$dir"
    cp "$sample_gho" "$dir/系统.GHO"
    printf 'not a Ghost image\r\n' >"$dir/bad.GHO"
    cp "$sample_gho" "$dir/data.gho"
    outdir=$work/输出
    run_cli batch /gho "$(win "$dir/系统.GHO")" /gho "$(win "$dir/bad.GHO")" /gho "$(win "$dir/data.gho")" \
      /outdir "$(win "$outdir")"
    expect_cli batch 3 "[1/3]" "[3/3]" "完成: 2/3 个镜像已转换,退出代码 3" "未转换: $(win "$dir/bad.GHO")"
    check_image "$outdir/系统.WIM" WIM
    check_image "$outdir/data.WIM" WIM
    [ ! -e "$outdir/bad.WIM" ] && ok "no output for the corrupt image" || fail "an output for the corrupt image"
    cli_log_text | tail -n 40 | grep -qF "未转换: $(win "$dir/bad.GHO")" &&
      ok "the log names the image that failed" || fail "the log does not name the image that failed"
    ;;
  refusals)
    export G2W_SIM_PACE_MS=0
    mkdir -p "$work/folder.WIM"
    run_driver refusals "${common[@]}" gho="$(win "$sample_gho")" dir="$(win "$work")"
    ;;
  twice)
    out1=$work/first.WIM
    out2=$work/second.ESD
    export G2W_SIM_PACE_MS=1500
    run_driver twice "${common[@]}" gho="$(win "$sample_gho")" out="$(win "$out1")" out2="$(win "$out2")"
    check_image "$out1" WIM
    check_image "$out2" ESD
    check_sizes "$sample_gho" "$out2"
    ;;
  bench-overhead)
    # No pace: the stand-ins take only the time their work needs.
    export G2W_SIM_PACE_MS=0
    run_driver bench "${common[@]}" mode=overhead gho="$(win "$sample_gho")" out="$(win "$work/bench.WIM")"
    check_image "$work/bench.WIM" WIM
    ;;
  bench-cpu)
    # A restore of 20 s: the program mostly waits, with its clock and spinner.
    export G2W_SIM_PACE_MS=20000
    run_driver bench "${common[@]}" mode=cpu gho="$(win "$sample_gho")" out="$(win "$work/bench.WIM")"
    check_image "$work/bench.WIM" WIM
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
check_prefix_clean
[ $status -eq 0 ] && echo "e2e $case_name: passed" || echo "e2e $case_name: FAILED (logs in $work)"
exit $status
