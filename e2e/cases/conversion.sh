# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Conversions through the windows (driver scenarios convert and twice, in
# e2e/scenarios/conversion_win.cpp): WIM, ESD exported by DISM, ESD written by
# ImageX alone under Windows 7's DISM, an ESD beside another program's
# processes of the tools' names, paths with cmd.exe's own characters, two
# jobs in one run; demo, the WIM case slower and with its screenshots
# elsewhere, for scripts/demo.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# convert_wim_with_shots NAME: a WIM, with screenshots of every window in
# build/windows/screenshots/NAME.
convert_wim_with_shots() {
  local shots=$build/screenshots/$1 out=$work/sample.WIM shot
  rm -rf "$shots"
  mkdir -p "$shots"
  run_driver convert gho="$(win "$sample_gho")" out="$(win "$out")" fmt=WIM shots="$(win "$shots")"
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
  expect "report: no Windows found in the sample" "report: edition '$(result edition)'" \
    [ "$(result edition)" = "未找到Windows版本信息" ]
  for shot in main-window progress-restore progress-capture report main-window-after; do
    expect "screenshot $shots/$shot.png" "no screenshot $shot.png" [ -s "$shots/$shot.png" ]
  done
}

case_wim() {
  export G2W_SIM_PACE_MS=3000
  convert_wim_with_shots e2e
}

case_demo() {
  export G2W_SIM_PACE_MS=${G2W_SIM_PACE_MS:-6000}
  convert_wim_with_shots demo
}

# Into a directory that does not exist yet; the program makes it. DISM
# exports the captured WIM: a solid LZMS ESD.
case_esd() {
  local out="$work/输出 目录/样本.ESD"
  export G2W_SIM_PACE_MS=3000 G2W_SIM_DISM_PACE_MS=3000
  run_driver convert gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD
  check_image "$out" ESD
  check_sizes "$sample_gho" "$out"
}

# Another program's processes under the tools' names (sim/Idle.exe copied
# as Dism.exe, WqImagex.EXE and Zeb32.exe: a servicing run's DISM, say) run
# throughout an unpaced ESD conversion. The job waits for its own processes
# only: it takes its usual few seconds (a wait by name took 80 s more), the
# prefix counts as clean without them, and they still run after it.
case_foreign_tools() {
  local others=$work/others out="$work/样本.ESD" name p seconds
  mkdir -p "$others"
  for name in Dism.exe WqImagex.EXE Zeb32.exe; do
    cp "$build/sim/Idle.exe" "$others/$name"
    "${emulator[@]}" "$(win "$others/$name")" >"$work/idle-$name.log" 2>&1 &
  done
  if wait_for 30 foreign_started; then
    ok "three processes of the tools' names run from $others: $foreign_pids"
  else
    fail "the three foreign processes did not start (found: $foreign_pids)"
  fi
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
  run_driver convert gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD
  check_image "$out" ESD
  seconds=$(result seconds_to_report)
  # Generous: an unpaced conversion takes a few seconds here, loaded or not.
  if [ -n "$seconds" ] && awk -v s="$seconds" 'BEGIN { exit !(s < 40) }'; then
    ok "the conversion took $seconds s beside them (deadline 40 s)"
  else
    fail "the conversion took '${seconds}' s beside them (deadline 40 s)"
  fi
  check_prefix_clean
  for p in $foreign_pids; do
    expect "the foreign process $p still runs" "the foreign process $p was ended" still_runs "$p"
  done
  # Ended by their ids, now that the program is gone.
  for p in $foreign_pids; do kill "$p" 2>/dev/null; done
  for p in $foreign_pids; do
    expect "the foreign process $p ended when told" "the foreign process $p still runs" \
      wait_for 10 ended "$p"
  done
  foreign_pids=""
}
# The Idle copies of case_foreign_tools, by the folder they run from (the
# shell of wine-run, which names them too, is not one of them).
foreign_started() {
  local p
  foreign_pids=""
  for p in $(prefix_pids 'others.(Dism\.exe|WqImagex\.EXE|Zeb32\.exe)'); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = bash ] || foreign_pids+="$p "
  done
  foreign_pids=${foreign_pids% }
  [ "$(wc -w <<<"$foreign_pids")" -eq 3 ]
}

# Windows 7's DISM cannot export: the confirmation says so and ImageX writes
# the .esd alone, as an LZX WIM. The prefix gets DISM 10 back whatever
# happens.
case_esd_dism61() {
  prep=$build/sim/prefix_prep.exe
  dism_setting=$prefix/drive_c/windows/g2w-sim/dism-version.txt
  trap dism_back EXIT INT TERM
  if "${emulator[@]}" "$prep" --dism-version 6.1 >"$work/dism61.log" 2>&1 &&
    [ "$(tr -d ' \r\n' <"$dism_setting" 2>/dev/null)" = 6.1 ]; then
    ok "the prefix's DISM is 6.1"
  else
    fail "the prefix's DISM could not be set to 6.1 (see $work/dism61.log)"
  fi
  local out=$work/样本.ESD
  export G2W_SIM_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
  run_driver convert gho="$(win "$sample_gho")" out="$(win "$out")" fmt=ESD dism=6.1
  check_image "$out" ESD-LZX
  check_sizes "$sample_gho" "$out"
}
# shellcheck disable=SC2317 # run by the trap above
dism_back() {
  trap - EXIT INT TERM
  if "${emulator[@]}" "$prep" --dism-version 10 >"$work/dism-back.log" 2>&1 && [ ! -e "$dism_setting" ]; then
    echo "ok   the prefix's DISM is 10 again"
  else
    echo "FAIL the prefix's DISM could not be set back to 10 (see $work/dism-back.log)"
    exit 1
  fi
}

# cmd.exe's own characters and spaces, in the image's and the output's path.
case_special_chars() {
  local dir="$work/a&b (c) ^d e"
  mkdir -p "$dir"
  local gho="$dir/x ^&() y.GHO" out="$dir/out put ^&().WIM"
  cp "$sample_gho" "$gho"
  export G2W_SIM_PACE_MS=0
  run_driver convert gho="$(win "$gho")" out="$(win "$out")" fmt=WIM
  check_image "$out" WIM
  check_sizes "$gho" "$out"
}

# Two jobs in one run: each clock starts over, the spinner starts again.
case_twice() {
  local out1=$work/first.WIM out2=$work/second.ESD
  export G2W_SIM_PACE_MS=1500
  run_driver twice gho="$(win "$sample_gho")" out="$(win "$out1")" out2="$(win "$out2")"
  check_image "$out1" WIM
  check_image "$out2" ESD
  check_sizes "$sample_gho" "$out2"
}
