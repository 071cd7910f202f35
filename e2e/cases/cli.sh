# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# The command line: ghost2wim.exe run with arguments from cmd.exe, no driver
# (but for hold-disk-world, in e2e/scenarios/cli_win.cpp). One image to WIM
# and one to ESD, /?, bad arguments, an output that exists, a second start
# during a conversion; a batch with a corrupt image.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The names in $work, the command line's own output files left out.
work_listing() {
  find "$work" -mindepth 1 -maxdepth 1 -printf '%f\n' | grep -v -e '\.out$' -e '\.err$' -e '\.txt$' | sort
}

# One image to WIM (no progress window), one to ESD (format from /format, the
# extension appended, progress lines), /?, bad arguments, an output that
# exists, a second start. The prefix is clean after each conversion.
case_cli() {
  local out=$work/one.WIM gho_w
  gho_w=$(win "$sample_gho")
  export G2W_SIM_PACE_MS=0
  run_cli wim /gho "$gho_w" /out "$(win "$out")" /quiet
  expect_cli wim 0 "转换GHO执行完成！" "完成: 1/1 个镜像已转换,退出代码 0"
  check_image "$out" WIM
  check_cli_sizes wim "$sample_gho" "$out"
  if cli_log_text | grep -qF "保存路径: $(win "$out")" && cli_log_text | grep -qF "转换后大小:$(mb "$out")MB"; then
    ok "the log C:\\Ghost2WimCmd.log holds the conversion"
  else
    fail "the log lacks the conversion"
  fi
  check_prefix_clean

  export G2W_SIM_PACE_MS=3000 G2W_SIM_DISM_PACE_MS=2000
  run_cli esd /GHO "$gho_w" /Out "$(win "$work/two")" /format ESD
  expect_cli esd 0 "正在恢复镜像,已完成" "正在导出ESD,已完成" "转换GHO执行完成！"
  check_image "$work/two.ESD" ESD
  check_cli_sizes esd "$sample_gho" "$work/two.ESD"
  check_prefix_clean
  export G2W_SIM_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0

  run_cli help /?
  expect_cli help 0 "用法:" "退出代码: 0 全部转换完成"

  # Bad arguments change nothing: no output, no log line. Each row: the
  # run's name, what it says, the arguments (G the image, X an output, D a
  # folder).
  local log_before before name says words w args
  log_before=$(md5sum <"$cli_log" 2>/dev/null)
  before=$(work_listing | md5sum)
  while IFS='|' read -r -u 3 name says words; do
    args=()
    for w in $words; do
      case $w in
        G) args+=("$gho_w") ;;
        X) args+=("$(win "$work/x.WIM")") ;;
        D) args+=("$(win "$work/d")") ;;
        *) args+=("$w") ;;
      esac
    done
    run_cli "$name" "${args[@]}"
    expect_cli "$name" 1 "$says" "用法:"
  done 3<<'ROWS'
args-unknown|未知的参数: /fast|/gho G /out X /fast
args-missing|/out 缺少值|/gho G /out
args-several|多个镜像时请用 /outdir 而不是 /out|/gho G /gho G /out X
args-both|/out 与 /outdir 不能同时使用|/gho G /out X /outdir D
ROWS
  expect "bad arguments created nothing" "bad arguments created files: $(work_listing | tr '\n' ' ')" \
    [ "$(work_listing | md5sum)" = "$before" ]
  expect "bad arguments left the log alone" "bad arguments wrote to the log" \
    [ "$(md5sum <"$cli_log" 2>/dev/null)" = "$log_before" ]

  cp "$out" "$work/kept.WIM"
  run_cli exists /gho "$gho_w" /out "$(win "$out")"
  expect_cli exists 2 "文件已存在,无法覆盖！"
  expect "the existing output is untouched" "the existing output changed" cmp -s "$out" "$work/kept.WIM"

  # One instance: a second start while a conversion runs is refused and
  # leaves that conversion alone. The driver holds the stand-ins' disk world
  # meanwhile, so the first waits at its first tool until the second has
  # been answered, whatever the machine's pace.
  local release=$work/release holder first lines rc
  "${emulator[@]}" "$driver" hold-disk-world release="$(win "$release")" >"$work/holder.log" 2>&1 &
  holder=$!
  wait_for 60 grep -qs '^HELD' "$work/holder.log" || fail "the driver holds the disk world"
  lines=$(cli_log_text | wc -l)
  "${emulator[@]}" "$app" /gho "$gho_w" /out "$(win "$work/first.WIM")" /quiet >"$work/first.out" 2>/dev/null &
  first=$!
  # Past its instance check the program logs its command line.
  if wait_for 60 logged_after "$lines" first.WIM; then
    ok "the first conversion has started"
  else
    fail "the first conversion did not log its start"
  fi
  run_cli second /gho "$gho_w" /out "$(win "$work/second.WIM")" /quiet
  expect_cli second 2 "已在运行"
  expect "the first conversion still ran after the second start" \
    "the first conversion had ended before the second start was answered" still_runs "$first"
  touch "$release"
  wait_for 30 ended "$holder" || fail "the driver lets the disk world go"
  wait "$holder"
  rc=$?
  expect "the driver held the disk world and let it go" "the driver's hold failed (see $work/holder.log)" \
    [ "$rc" = 0 ]
  wait_for 120 ended "$first" || fail "the first conversion ends"
  wait "$first"
  rc=$?
  expect "the running conversion went on (exit code 0)" "the running conversion ended with $rc" [ "$rc" = 0 ]
  check_image "$work/first.WIM" WIM
  expect "the second start wrote nothing" "the second start wrote $work/second.WIM" [ ! -e "$work/second.WIM" ]
}

# Three images to a new folder, the second corrupt: the other two are
# converted, the exit code is the restore's failure, the log names it.
case_cli_batch() {
  local dir=$work/images outdir=$work/输出
  export G2W_SIM_PACE_MS=0
  mkdir -p "$dir"
  cp "$sample_gho" "$dir/系统.GHO"
  printf 'not a Ghost image\r\n' >"$dir/bad.GHO"
  cp "$sample_gho" "$dir/data.gho"
  run_cli batch /gho "$(win "$dir/系统.GHO")" /gho "$(win "$dir/bad.GHO")" /gho "$(win "$dir/data.gho")" \
    /outdir "$(win "$outdir")"
  expect_cli batch 3 "[1/3]" "[3/3]" "完成: 2/3 个镜像已转换,退出代码 3" "未转换: $(win "$dir/bad.GHO")"
  check_image "$outdir/系统.WIM" WIM
  check_image "$outdir/data.WIM" WIM
  expect "no output for the corrupt image" "an output for the corrupt image" [ ! -e "$outdir/bad.WIM" ]
  if cli_log_text | tail -n 40 | grep -qF "未转换: $(win "$dir/bad.GHO")"; then
    ok "the log names the image that failed"
  else
    fail "the log does not name the image that failed"
  fi
}

# A /quiet run with its output in a file: every stage a line with its time,
# the tools' percentages by tenths, the same in the log. Then a close request
# (taskkill without /f) to a /quiet run: nobody can answer a question, so it
# cancels at once with exit code 5 and leaves nothing behind.
case_cli_quiet() {
  local out=$work/quiet.WIM gho_w stage lines first rc
  gho_w=$(win "$sample_gho")
  export G2W_SIM_PACE_MS=3000 G2W_SIM_IMAGEX_PACE_MS=3000
  lines=$(cli_log_text | wc -l)
  run_cli quiet /gho "$gho_w" /out "$(win "$out")" /quiet
  expect_cli quiet 0 "转换GHO执行完成！"
  for stage in "正在一键转换Ghost镜像...." "正在创建缓存分区,请稍后..." "正在恢复Ghost镜像,请稍候...." \
    "正在恢复镜像,已完成 " "恢复镜像完成,正在转换..." "正在转换Ghost镜像,请稍候...." "正在转换GHO,已完成 " \
    "转换GHO执行完成,正在处理..." "正在卸载VHD虚拟磁盘,请稍后...."; do
    expect "quiet: '$stage' with its time" "quiet: no line '[hh:mm:ss] $stage'" \
      grep -qE "^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\] $stage" "$work/quiet.txt"
    expect "the log has '$stage'" "the log lacks '$stage'" logged_after "$lines" "$stage"
  done
  check_image "$out" WIM
  check_prefix_clean

  export G2W_SIM_PACE_MS=8000
  out=$work/closed.WIM
  lines=$(cli_log_text | wc -l)
  start_cli closed /gho "$gho_w" /out "$(win "$out")" /quiet
  first=$cli_pid
  wait_logged "$lines" "正在恢复镜像,已完成" "the /quiet run is restoring"
  local asked=$SECONDS
  "${emulator[@]}" taskkill /im ghost2wim.exe >"$work/taskkill.log" 2>&1
  if wait_for 30 ended "$first"; then
    ok "the /quiet run ended $((SECONDS - asked)) s after the close request"
  else
    fail "the /quiet run still runs 30 s after the close request"
    kill "$first" 2>/dev/null
  fi
  wait "$first"
  rc=$?
  expect "the closed run's exit code is 5" "the closed run's exit code is $rc, expected 5" [ "$rc" = 5 ]
  expect "the closed run left no output" "the closed run left $out" [ ! -e "$out" ]
  expect "the closed run logged the cancel" "the closed run did not log the cancel" \
    logged_after "$lines" "本次转换已取消"
}

# A path with '/' as its separator.
slashed() {
  local p
  p=$(win "$1")
  printf '%s' "${p//\\//}"
}

# Paths as users type them: relative to the folder a batch file moved to,
# '/' as separator; what Windows would not make as typed is refused with
# exit code 2 before anything is made.
case_cli_paths() {
  local dir=$work/批处理 bat rc
  export G2W_SIM_PACE_MS=0
  mkdir -p "$dir/sub"
  cp "$sample_gho" "$dir/系统.GHO"
  bat=$work/relative.bat
  printf 'cd /d %s\r\n"%s" /gho ../系统.GHO /out rel.WIM /quiet\r\nexit /b %%ERRORLEVEL%%\r\n' \
    "$(win "$dir/sub")" "$(win "$app")" | iconv -f UTF-8 -t GBK >"$bat"
  "${emulator[@]}" cmd /c "$(win "$bat")" >"$work/relative.out" 2>&1
  rc=$?
  expect "relative: exit code 0" "relative: exit code $rc" [ "$rc" = 0 ]
  check_image "$dir/sub/rel.WIM" WIM
  run_cli slashes /gho "$(slashed "$dir/系统.GHO")" /out "$(slashed "$work/slash.WIM")" /quiet
  expect_cli slashes 0 "保存路径: $(win "$work/slash.WIM")"
  check_image "$work/slash.WIM" WIM

  # Each row: the run's name, what it says, the image and the output.
  local name says gho out before long_esd
  # 255 bytes: the run's own names beside it would pass 259.
  long_esd="C:\\$(printf 'o%.0s' $(seq 248)).esd"
  before=$(work_listing | md5sum)
  while IFS='|' read -r -u 3 name says gho out; do
    run_cli "$name" /gho "$(win "$gho")" /out "$out" /quiet
    expect_cli "$name" 2 "$says"
  done 3<<ROWS
folder-out|保存路径是一个文件夹,请给出文件名！|$sample_gho|$(win "$work")\\
folder-gho|Ghost镜像文件路径是一个文件夹,请选择.GHO文件！|$dir|$(win "$work/x.WIM")
trailing-dot|的名称"sub."不能以空格或点结尾！|$sample_gho|$(win "$work")\\sub.\\x.WIM
trailing-space|的名称"sub "不能以空格或点结尾！|$sample_gho|$(win "$work")\\sub \\x.WIM
device|的名称"NUL.WIM"是设备名,不能使用！|$sample_gho|$(win "$work")\\NUL.WIM
long-esd|保存路径过长,不能超过243个字节！|$sample_gho|$long_esd
ROWS
  expect "the refused paths made nothing" "the refused paths made: $(work_listing | tr '\n' ' ')" \
    [ "$(work_listing | md5sum)" = "$before" ]
}

# The windows started while a command-line conversion runs tell the user so
# and end; the conversion goes on to its end.
case_cli_then_window() {
  local out=$work/batch.WIM first rc lines
  export G2W_SIM_PACE_MS=6000
  lines=$(cli_log_text | wc -l)
  start_cli batch /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet
  first=$cli_pid
  wait_logged "$lines" "正在恢复镜像,已完成" "the command-line run is restoring"
  run_driver start-during-cli
  if wait_for 120 ended "$first"; then ok "the command-line run ended"; else fail "the command-line run still runs"; fi
  wait "$first"
  rc=$?
  expect "the command-line run's exit code is 0" "its exit code is $rc" [ "$rc" = 0 ]
  check_image "$out" WIM
  check_prefix_clean
}
