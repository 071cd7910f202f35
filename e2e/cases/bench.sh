# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Benches, no tests: figures in results.txt for scripts/test.d/bench-e2e.sh
# (driver scenario bench, in e2e/scenarios/bench_win.cpp, and convert).
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# No pace: the stand-ins take only the time their work needs.
case_bench_overhead() {
  export G2W_SIM_PACE_MS=0
  run_driver bench mode=overhead gho="$(win "$sample_gho")" out="$(win "$work/bench.WIM")"
  check_image "$work/bench.WIM" WIM
}

# A restore of 20 s: the program mostly waits, with its clock and spinner.
case_bench_cpu() {
  export G2W_SIM_PACE_MS=20000
  run_driver bench mode=cpu gho="$(win "$sample_gho")" out="$(win "$work/bench.WIM")"
  check_image "$work/bench.WIM" WIM
}

# The esd case unpaced, for the export's time and the ESD's size.
case_bench_esd() {
  local out="$work/输出 目录/样本.ESD"
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
  run_driver convert gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD
  check_image "$out" ESD
  check_sizes "$sample_gho" "$out"
}
