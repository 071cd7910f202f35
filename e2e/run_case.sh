#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# run_case.sh CASE BUILD_DIR DRIVER_EXE EMULATOR...
#
# One end-to-end case: a fresh directory build/windows/e2e/CASE, the case's
# function case_CASE (dashes become underscores) from its family's file in
# cases/, which runs the driver (e2e_driver.exe, through EMULATOR, i.e.
# scripts/wine-run PREFIX) or the program's command line and checks the
# results from Linux, then the check that the prefix is left reusable (VHD
# deleted, no cache drive letter, no attached disk, nothing left running).
# Needs a display (scripts/with-xvfb). The cases: E2E_CASES in
# e2e/CMakeLists.txt, besides demo (scripts/demo) and the bench cases
# (scripts/test.d/bench-e2e.sh).
set -u
here=$(dirname "$(realpath "$0")")
# shellcheck source=lib.sh
. "$here/lib.sh"
e2e_setup "$@"

# Each family's file defines its cases' functions.
# shellcheck source=cases/conversion.sh
. "$here/cases/conversion.sh"
# shellcheck source=cases/failure.sh
. "$here/cases/failure.sh"
# shellcheck source=cases/refusal.sh
. "$here/cases/refusal.sh"
# shellcheck source=cases/cancel.sh
. "$here/cases/cancel.sh"
# shellcheck source=cases/size.sh
. "$here/cases/size.sh"
# shellcheck source=cases/keyboard.sh
. "$here/cases/keyboard.sh"
# shellcheck source=cases/cli.sh
. "$here/cases/cli.sh"
# shellcheck source=cases/bench.sh
. "$here/cases/bench.sh"
# shellcheck source=cases/security.sh
. "$here/cases/security.sh"
# shellcheck source=cases/edition.sh
. "$here/cases/edition.sh"
# shellcheck source=cases/append.sh
. "$here/cases/append.sh"
# shellcheck source=cases/codepage.sh
. "$here/cases/codepage.sh"

run=case_${case_name//-/_}
if ! declare -F "$run" >/dev/null; then
  echo "unknown case $case_name"
  exit 2
fi
[ -f "$app" ] || { echo "FAIL $app is missing"; exit 1; }
[ -f "$sample_gho" ] || { echo "FAIL $sample_gho is missing"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
"$run"
check_prefix_clean
e2e_finish
