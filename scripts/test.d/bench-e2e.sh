#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../..
# Whole conversions of the sample image, measured from outside the program
# (e2e/run_case.sh's bench cases). Prints figures; the goals are not asserted:
#   - overhead: the conversion's wall time (Yes click to the report) less the
#     run times of DiskPart, the lister, Ghost and ImageX in the same run
#     (goal: under 0.3 s; each cmd.exe a captured run starts costs 0.03 to
#     0.15 s before its tool's first line), and the time from ImageX's end to
#     the next process the program starts (goal: under 0.1 s). Measured twice: as the test prefix runs windows, and
#     with the program's and Ghost's windows unmanaged, because without a
#     window manager (Xvfb) Wine waits 2 s for one on each hide and destroy
#     of a managed window.
#   - CPU: the program's CPU time over a conversion with a 20 s restore, as a
#     share of wall time (goal: under 3%), its peak working set, and
#     wineserver's share.
#   - cancel: from the Yes to "cancel this conversion?" to the message that
#     it was cancelled and to the main window shown again (after the driver's
#     OK), during the restore and during the capture; managed and unmanaged
#     windows as above.
#   - ESD: the sample's solid LZMS ESD (DISM's export) against its LZX WIM
#     (bench-overhead's), sizes and ratio, and the export's time from
#     "转换完成,正在导出ESD..." to the report, with no pace.
#   - VHD: for sample30g.gho (30 GiB of used data declared), the VHD file's
#     size on the host while the capture runs against the disk's maximum.
# Fails only when a benchmark cannot run. G2W_E2E_BUILD names another windows
# build tree (default build/windows). ./test runs it beside the Wine tests, in
# a lane of its own (G2W_BENCH_LANE: the lane's folder, with its prefix and
# display), so its times are taken on a loaded machine; alone it runs in the
# build's prefix under a private Xvfb. G2W_BENCH_ONLY=overhead runs only the
# overhead case with unmanaged windows, G2W_BENCH_RUNS times (default 3):
# scripts/test.d/bench-overhead.sh, after the Wine tests, on a quiet machine.
# test.d: beside-wine
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${G2W_E2E_BUILD:-$root/build/windows}
driver=$build/e2e/e2e_driver.exe
# shellcheck source=e2e/wine_procs.sh
. "$root/e2e/wine_procs.sh"
xvfb=()
if [ -n "${G2W_BENCH_LANE:-}" ]; then
  use_prefix "$G2W_BENCH_LANE/wineprefix"
  DISPLAY=$(cat "$G2W_BENCH_LANE/display")
  export DISPLAY
else
  use_prefix "$build/wineprefix"
  xvfb=("$root/scripts/with-xvfb")
fi
# Apart from the end-to-end cases of the same names.
export G2W_E2E_WORK=$build/e2e-bench
results=$G2W_E2E_WORK
if [ ! -f "$driver" ] || [ ! -f "$build/app/ghost2wim.exe" ]; then
  echo "bench-e2e: build the windows tree first ($driver, ghost2wim.exe)"
  exit 1
fi

run_bench() {
  "${xvfb[@]}" bash "$root/e2e/run_case.sh" "$1" "$build" "$driver" \
    "$root/scripts/wine-run" "$prefix" >"$results/$1.out" 2>&1
}
value() { sed -n "s/^$2=//p" "$results/$1/results.txt" 2>/dev/null; }

# The program's and Ghost's windows managed (Y) or not (N), whatever the
# prefix says for all windows (a lane's are unmanaged); "off" forgets it.
managed() {
  local exe
  for exe in ghost2wim.exe Zeb32.exe; do
    if [ "$1" != off ]; then
      "$root/scripts/wine-run" "$prefix" reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" \
        /v Managed /d "$1" /f >/dev/null 2>&1
    else
      "$root/scripts/wine-run" "$prefix" reg delete "HKCU\\Software\\Wine\\AppDefaults\\$exe" /f \
        >/dev/null 2>&1
    fi
  done
  # reg ran without the run's display: a wineserver it leaves behind would
  # break window creation for the next programs. Ended here, its own.
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
}

status=0
mkdir -p "$results"
trap 'managed off' EXIT
if [ "${G2W_BENCH_ONLY:-}" = overhead ]; then
  managed N
  for run in $(seq "${G2W_BENCH_RUNS:-3}"); do
    if run_bench bench-overhead; then
      echo "overhead, run $run (unmanaged windows, alone): $(value bench-overhead overhead_s) s" \
        "beyond the tools' $(value bench-overhead tools_s) s; from ImageX's end to the next" \
        "process $(value bench-overhead imagex_end_noticed_after_s) s"
    else
      echo "bench-e2e: the overhead run $run failed:"
      grep -E '^FAIL' "$results/bench-overhead.out"
      status=1
    fi
  done
  exit $status
fi
for variant in managed unmanaged; do
  if [ "$variant" = managed ]; then managed Y; else managed N; fi
  if run_bench bench-overhead; then
    echo "overhead ($variant windows): wall $(value bench-overhead wall_s) s," \
      "tools $(value bench-overhead tools_s) s, overhead $(value bench-overhead overhead_s) s" \
      "[$(value bench-overhead tools)]; from ImageX's end to the next process" \
      "$(value bench-overhead imagex_end_noticed_after_s) s"
    sed -n 's/^  \(.* s)\)$/    \1/p' "$results/bench-overhead/driver.log"
  else
    echo "bench-e2e: the overhead run ($variant) failed:"
    grep -E '^FAIL' "$results/bench-overhead.out"
    status=1
  fi
  for case in cancel-restore cancel-capture; do
    if run_bench "$case"; then
      echo "$case ($variant windows): Yes to the message $(value "$case" yes_to_message_s) s," \
        "Yes to the main window $(value "$case" yes_to_main_s) s"
    else
      echo "bench-e2e: the $case run ($variant) failed:"
      grep -E '^FAIL' "$results/$case.out"
      status=1
    fi
  done
done
managed off
trap - EXIT

if run_bench bench-cpu; then
  echo "cpu: wall $(value bench-cpu wall_s) s, ghost2wim CPU $(value bench-cpu cpu_s) s" \
    "= $(value bench-cpu cpu_share_pct)% (Linux: $(value bench-cpu program_share_linux_pct)%)," \
    "wineserver $(value bench-cpu wineserver_share_pct)%," \
    "peak working set $(value bench-cpu peak_working_set_kib) KiB"
else
  echo "bench-e2e: the CPU run failed:"
  grep -E '^FAIL' "$results/bench-cpu.out"
  status=1
fi
if run_bench bench-esd; then
  esd="$results/bench-esd/输出 目录/样本.ESD"
  wim=$results/bench-overhead/bench.WIM
  if [ -f "$esd" ] && [ -f "$wim" ]; then
    esd_bytes=$(stat -c %s "$esd")
    wim_bytes=$(stat -c %s "$wim")
    echo "esd: $esd_bytes bytes (solid LZMS) against the WIM's $wim_bytes bytes (LZX)," \
      "ratio $(awk -v e="$esd_bytes" -v w="$wim_bytes" 'BEGIN { printf "%.3f", e / w }')" \
      "(sample $(du -sb "$build/sim/sample" | cut -f 1) bytes); export $(value bench-esd export_s) s," \
      "Yes to the report $(value bench-esd seconds_to_report) s"
  else
    echo "bench-e2e: no ESD or no WIM of the sample to compare ($esd, $wim)"
    status=1
  fi
else
  echo "bench-e2e: the ESD run failed:"
  grep -E '^FAIL' "$results/bench-esd.out"
  status=1
fi
if run_bench big-image; then
  file=$(value big-image vhd_file_bytes)
  maximum=$(value big-image vhd_maximum_bytes)
  echo "vhd (sample30g.gho): file $file bytes ($(value big-image vhd_allocated_bytes) allocated)" \
    "during the capture, maximum $maximum bytes" \
    "($(awk -v f="$file" -v m="$maximum" 'BEGIN { if (m > 0) printf "%.6f", 100 * f / m }')% of it)"
else
  echo "bench-e2e: the big-image run failed:"
  grep -E '^FAIL' "$results/big-image.out"
  status=1
fi
exit $status
