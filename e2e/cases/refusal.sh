# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Refusals and paths (driver scenarios refusals, output-paths and
# startup-refusal, in e2e/scenarios/refusal_win.cpp): the start button's
# refusals, output paths refused before the confirmation, and the program's
# refusal to start without DiskPart.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case_refusals() {
  export G2W_SIM_PACE_MS=0
  mkdir -p "$work/folder.WIM"
  run_driver refusals gho="$(win "$sample_gho")" dir="$(win "$work")"
}

case_output_paths() {
  local out=$work/after.WIM f
  export G2W_SIM_PACE_MS=0
  run_driver output-paths gho="$(win "$sample_gho")" dir="$(win "$work")" out="$(win "$out")"
  # The relative ones, where the program would have put them.
  for f in "$build/app/out.WIM" /out.WIM "$prefix/drive_c/out.WIM"; do
    expect "nothing at $f" "a file was written at $f" [ ! -e "$f" ]
  done
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
}

# DiskPart taken away: the program refuses to start, after writing its two
# tools into its work directory (the lister only comes with a job).
case_startup_refusal() {
  local sys32=$prefix/drive_c/windows/system32 wow64=$prefix/drive_c/windows/syswow64
  local tools=$prefix/drive_c/LnyZEB listing
  rm -rf "$tools"
  mv "$sys32/DiskPart.exe" "$sys32/DiskPart.exe.off"
  mv "$wow64/DiskPart.exe" "$wow64/DiskPart.exe.off" 2>/dev/null
  run_driver startup-refusal
  mv "$sys32/DiskPart.exe.off" "$sys32/DiskPart.exe"
  mv "$wow64/DiskPart.exe.off" "$wow64/DiskPart.exe" 2>/dev/null
  listing=$(find "$tools" -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort | tr '\n' ' ')
  if [ "$listing" = "WqImagex.EXE Zeb32.exe " ] &&
    cmp -s "$tools/Zeb32.exe" "$build/sim/Ghost32.exe" &&
    cmp -s "$tools/WqImagex.EXE" "$build/sim/ImageX.exe"; then
    ok "work directory after the refusal holds exactly Zeb32.exe and WqImagex.EXE, whole"
  else
    fail "work directory after the refusal: $listing"
  fi
}
