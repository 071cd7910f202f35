# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Cancels, kills and the second instance (driver scenarios cancel, killed and
# second-instance, in e2e/scenarios/cancel_win.cpp): a close request while
# Ghost or ImageX works, answered Yes (then a conversion in the same program)
# or No; ghost2wim killed mid-job and started again; a second start during a
# job.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# A close request (the kind of CANCEL_CASES named as the case) mid-job; the
# stage it comes in lasts 8 s.
close_request() {
  local out=$work/cancel.WIM
  export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=1500
  case $case_name in
    cancel-capture) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
    *) export G2W_SIM_PACE_MS=8000 ;;
  esac
  run_driver cancel kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
    vhd="$(win "$vhd")" world="$(win "$world")"
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
}

case_cancel_restore() { close_request; }
case_cancel_capture() { close_request; }
case_cancel_no() { close_request; }
case_main_close() { close_request; }

# ghost2wim killed mid-restore or mid-capture; started again, its first
# conversion goes to another file (a capture killed halfway leaves its partial
# image: nothing was left running to remove it).
killed_mid_job() {
  local out=$work/killed.WIM out2=$work/after.WIM
  export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=1500
  case $case_name in
    killed-restore) export G2W_SIM_PACE_MS=8000 ;;
    killed-capture) export G2W_SIM_IMAGEX_PACE_MS=8000 ;;
  esac
  run_driver killed kind="$case_name" gho="$(win "$sample_gho")" out="$(win "$out")" \
    out2="$(win "$out2")" vhd="$(win "$vhd")" world="$(win "$world")"
  if [ -e "$out" ]; then
    if wimverify "$out" >/dev/null 2>&1; then
      fail "the killed capture left a complete WIM: $out"
    else
      ok "the killed capture left only a partial file ($(stat -c %s "$out") bytes), no WIM"
    fi
    rm -f "$out"
  fi
  check_image "$out2" WIM
  check_sizes "$sample_gho" "$out2"
}

case_killed_restore() { killed_mid_job; }
case_killed_capture() { killed_mid_job; }

# ghost2wim started again during the restore: it ends, leaving the work
# directory as it was; the first one's job goes on.
case_second_instance() {
  local out=$work/first.WIM
  export G2W_SIM_PACE_MS=6000
  run_driver second-instance gho="$(win "$sample_gho")" out="$(win "$out")" workdir='C:\LnyZEB'
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
}
