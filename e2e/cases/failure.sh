# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Failures of the tools (driver scenarios ghost-fail, imagex-fail and failure,
# in e2e/scenarios/failure_win.cpp): Ghost refuses the image, ImageX fails or
# finds its output taken; and failed jobs each followed by a conversion to the
# same output that must succeed (the kinds of FAILURE_CASES).
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# log_holds LOG TEXT...: the error log holds each text.
log_holds() {
  local log=$1 t
  shift
  for t in "$@"; do
    expect "the log holds '$t'" "the log lacks '$t': $(head -c 400 "$log")" grep -qF -- "$t" "$log"
  done
}
# log_lacks LOG TEXT: the error log does not hold the text.
log_lacks() {
  if grep -qF -- "$2" "$1"; then fail "the log holds '$2'"; else ok "the log has no '$2'"; fi
}
# log_written LOG: the error log is there; its size said.
log_written() {
  if [ -f "$1" ]; then
    ok "C:\\DuDeraZebError.log was written ($(stat -c %s "$1") bytes)"
  else
    fail "no C:\\DuDeraZebError.log"
    return 1
  fi
}

case_ghost_fail() {
  local gho=$work/bad.GHO out=$work/never.WIM
  printf 'not a Ghost image\r\n' >"$gho"
  export G2W_SIM_PACE_MS=0
  run_driver ghost-fail gho="$(win "$gho")" out="$(win "$out")"
  expect "no output after the Ghost failure" "an output was written: $out" [ ! -e "$out" ]
}

# The stand-in ImageX fails by its setting.
case_imagex_fail() {
  local out=$work/failed.WIM
  rm -f "$error_log"
  export G2W_SIM_PACE_MS=1000
  G2W_SIM_IMAGEX_FAIL=1 run_driver imagex-fail gho="$(win "$sample_gho")" out="$(win "$out")"
  expect "no output after the failed capture" "an output is left: $out" [ ! -e "$out" ]
  if log_written "$error_log"; then
    log_holds "$error_log" 'There is not enough space on the disk.' 'Error imaging drive ['
    log_lacks "$error_log" '100%'
  fi
}

# The output file appears while Ghost restores, which ImageX refuses to
# overwrite.
# Another program's file appears at the output's place during the restore:
# the windows say where the result is, which is a whole image; the other
# file stays.
case_imagex_taken() {
  local out=$work/failed.WIM kept
  export G2W_SIM_PACE_MS=1000
  run_driver imagex-fail gho="$(win "$sample_gho")" out="$(win "$out")" block=1
  kept=$(find "$work" -maxdepth 1 -name 'failed.WIM.~*.wim' | head -n 1)
  check_image "$kept" WIM
  check_prefix_clean
}

# A job that fails, then one to the same output that succeeds. The driver
# sets the stand-ins' failure settings for the failing job itself and copies
# the error log as the failure left it.
failed_then_converted() {
  local out=$work/retry.WIM kind=WIM kept=$work/error-log.txt
  rm -f "$error_log"
  export G2W_SIM_PACE_MS=1000
  case $case_name in
    esd-dism-fail)
      out=$work/retry.ESD
      kind=ESD
      export G2W_SIM_DISM_PACE_MS=1000
      ;;
    ghost-killed) export G2W_SIM_PACE_MS=4000 ;;
    imagex-killed | session-killed) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
  esac
  run_driver failure kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
    log="$(win "$kept")"
  case $case_name in
    imagex-* | session-killed)
      if log_written "$kept"; then log_holds "$kept" 'Capturing progress'; fi
      ;;
  esac
  if [ "$case_name" = imagex-after100 ] && [ -f "$kept" ]; then
    log_holds "$kept" '[ 100% ] Capturing progress' 'Error imaging drive [' \
      'There is not enough space on the disk.'
  fi
  if [ "$case_name" = esd-dism-fail ] && log_written "$kept"; then
    log_holds "$kept" 'Exporting image' 'Error: 112' 'There is not enough space on the disk.'
    log_lacks "$kept" '100.0%'
  fi
  check_image "$out" "$kind"
  check_sizes "$sample_gho" "$out"
}

case_ghost_early() { failed_then_converted; }
case_ghost_killed() { failed_then_converted; }
case_imagex_after100() { failed_then_converted; }
case_imagex_killed() { failed_then_converted; }
case_session_killed() { failed_then_converted; }
case_diskpart_fail() { failed_then_converted; }
# Through the windows, then from the command line: exit code 3 (a failed
# restore), the same reason on the console, no output, nothing left.
case_lister_label() {
  failed_then_converted
  local out=$work/cli.WIM
  G2W_SIM_LISTER_LABEL=wrong run_cli label /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet
  expect_cli label 3 '(2:1)的卷标为"Data"(应为G2W' ',Ghost未运行,没有写入任何数据'
  expect "no output after the refused target" "an output was written: $out" [ ! -e "$out" ]
  check_prefix_clean
}
case_esd_dism_fail() { failed_then_converted; }
