# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Keys only (driver scenario keyboard, in e2e/scenarios/keyboard_win.cpp):
# Tab, Enter for the start and the boxes, Esc to end.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_keyboard() {
  local out=$work/keys.WIM
  export G2W_SIM_PACE_MS=0
  run_driver keyboard gho="$(win "$sample_gho")" out="$(win "$out")"
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
}
