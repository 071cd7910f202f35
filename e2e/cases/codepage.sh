# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Another system code page: the program started under 1252 (an English
# Windows; Wine takes it from LC_ALL=C.UTF-8), in a copy of the prefix.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# use_prefix_copy: from here on the case runs in its own copy of the prefix,
# under LC_ALL=C.UTF-8. Wine started outside zh_CN registers the prefix's
# fonts anew in English, which must never reach the lane's prefix: the copy
# is made while no Wine process of the prefix runs, and goes at the end
# (drop_prefix_copy). Y: stays the lane's VHD host (an absolute link), so
# check_prefix_clean sees the copy's VHD too.
use_prefix_copy() {
  lane_prefix=$prefix lane_world=$world lane_cli_log=$cli_log lane_emulator=("${emulator[@]}")
  WINEPREFIX=$prefix timeout 30 wineserver -w
  copy=$work/prefix-1252
  cp -a "$prefix" "$copy"
  prefix=$copy
  world=$copy/drive_c/windows/g2w-sim/disks.ini
  cli_log=$copy/drive_c/Ghost2WimCmd.log
  emulator=("${emulator[0]}" "$copy")
  export G2W_WINE_LOCALE=C.UTF-8
}

# drop_prefix_copy: the copy's wineserver ended (by its prefix), the copy
# removed, the lane's prefix in use again.
drop_prefix_copy() {
  # The copy's disk world: nothing may stay attached.
  if grep -q '^\[disk' "$world" 2>/dev/null; then fail "a virtual disk is still attached in the copy"; fi
  WINEPREFIX=$copy wineserver -k 2>/dev/null
  WINEPREFIX=$copy timeout 30 wineserver -w
  rm -rf "$copy"
  prefix=$lane_prefix world=$lane_world cli_log=$lane_cli_log emulator=("${lane_emulator[@]}")
  unset G2W_WINE_LOCALE
}

# Under 1252 (OEM 437): command-line conversions into a folder named with "é"
# (a WIM) and one with "ß", which GBK lacks (an ESD), write images whose name
# is the same bytes as under 936; the main window's texts read as written,
# its picture kept in build/windows/screenshots/codepage.
case_codepage() {
  local shots=$build/screenshots/codepage dir out name
  use_prefix_copy
  export G2W_SIM_PACE_MS=0
  run_driver code-page
  expect "ANSI code page 1252" "ANSI code page '$(result acp)'" [ "$(result acp)" = 1252 ]
  expect "OEM code page 437" "OEM code page '$(result oemcp)'" [ "$(result oemcp)" = 437 ]
  # café to a WIM (ImageX alone), Straße to an ESD (DISM exports ImageX's
  # WIM: both of its paths travel in the session's environment).
  local kind
  for dir in café:WIM Straße:ESD; do
    kind=${dir#*:} dir=${dir%:*}
    name=cp-${dir//[^a-zA-Z]/}
    out=$copy/drive_c/$dir/sub/b.$kind
    mkdir -p "$(dirname "$out")"
    # The console output to a file is in the ANSI code page, 1252 here.
    "${emulator[@]}" cmd /c "$(win "$app")" /gho "$(win "$sample_gho")" /out "C:\\$dir\\sub\\b.$kind" \
      /format "$kind" /quiet >"$work/$name.out" 2>"$work/$name.err"
    cli_rc=$?
    iconv -f CP1252 -t UTF-8 "$work/$name.out" 2>/dev/null | tr -d '\r' >"$work/$name.txt"
    sed 's/^/    | /' "$work/$name.txt"
    expect_cli "$name" 0 "C:\\$dir\\sub\\b.$kind"
    check_image "$out" "$kind"
    # The log is GBK: "ß" is kept there in the program's four-byte form,
    # which iconv cannot read, so only the "é" folder is looked for.
    if [ "$dir" = café ]; then
      if cli_log_text | grep -qF "保存路径: C:\\$dir\\sub\\b.$kind"; then
        ok "$name: the log (GBK) names the output"
      else
        fail "$name: the log lacks the output's path"
      fi
    fi
  done
  rm -rf "$shots"
  mkdir -p "$shots"
  run_driver code-page window=1 shots="$(win "$shots")"
  expect "screenshot $shots/main-window.png" "no screenshot main-window.png" [ -s "$shots/main-window.png" ]
  drop_prefix_copy
}
