# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Images added to an output that exists, from the command line: /append into
# a WIM and into an ESD, several /gho into one /out; a failed and a cancelled
# append leave the file as it was and nothing beside it; without /append the
# file is refused.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The names in a folder, one line.
listing() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }

# check_images OUT COUNT: wimlib reads COUNT images, each name once, the last
# image the sample tree.
check_images() {
  local out=$1 count=$2 tag names
  tag=$(basename "$out")
  local got
  got=$(wiminfo "$out" 2>/dev/null | sed -n 's/^Image Count: *//p')
  expect "$tag: $count images" "$tag: '$got' images, expected $count" [ "$got" = "$count" ]
  wiminfo "$out" --extract-xml "$work/$tag-all.xml" >/dev/null 2>&1
  names=$(iconv -f UTF-16LE -t UTF-8 "$work/$tag-all.xml" 2>/dev/null |
    grep -o '<IMAGE INDEX="[0-9]*">.*' | grep -o '<NAME>[^<]*</NAME>' | sort)
  if [ "$(printf '%s\n' "$names" | grep -c .)" = "$count" ] &&
    [ -z "$(printf '%s\n' "$names" | uniq -d)" ]; then
    ok "$tag: $count different names"
  else
    fail "$tag: names are not $count different ones: $names"
  fi
  expect "$tag: wimverify" "$tag: wimverify failed" wimverify "$out"
  local applied=$work/applied-$tag-$count
  rm -rf "$applied"
  if wimapply "$out" "$count" "$applied" >"$work/wimapply-$tag-$count.log" 2>&1 &&
    diff -r "$sample_tree" "$applied" >"$work/diff-$tag-$count.log" 2>&1; then
    ok "$tag: image $count is the sample tree"
  else
    fail "$tag: image $count differs from the sample tree (see $work/diff-$tag-$count.log)"
  fi
}

# append_twice FORMAT EXT KIND: a conversion, then one with /append into the
# same file; nothing else beside it.
append_twice() {
  local format=$1 ext=$2 kind=$3 dir out gho_w
  dir=$work/$format
  out=$dir/two.$ext
  gho_w=$(win "$sample_gho")
  mkdir -p "$dir"
  run_cli "$format-first" /gho "$gho_w" /out "$(win "$out")" /quiet
  expect_cli "$format-first" 0 "转换GHO执行完成！"
  check_image "$out" "$kind"
  run_cli "$format-append" /gho "$gho_w" /out "$(win "$out")" /append /quiet
  expect_cli "$format-append" 0 "保存路径已存在,镜像将追加到其中" "已追加为第2个镜像"
  check_cli_sizes "$format-append" "$sample_gho" "$out"
  check_images "$out" 2
  if [ "$kind" = ESD ]; then
    local version
    version=$(wiminfo "$out" | sed -n 's/^Version: *//p' | head -n 1)
    expect "$format: still solid (version 3584)" "$format: version '$version'" [ "$version" = 3584 ]
  fi
  expect "$format: nothing but the output in its folder" "$format: beside it: $(listing "$dir")" \
    [ "$(listing "$dir")" = "two.$ext " ]
  check_prefix_clean
}

case_append_wim() {
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0
  append_twice wim WIM WIM

  # Two images into one new file: the first makes it, the second is added.
  local dir=$work/pair
  mkdir -p "$dir"
  run_cli pair /gho "$(win "$sample_gho")" /gho "$(win "$sample_gho")" /out "$(win "$dir/pair.WIM")" \
    /append /quiet
  expect_cli pair 0 "[2/2]" "已追加为第2个镜像" "完成: 2/2 个镜像已转换,退出代码 0"
  check_images "$dir/pair.WIM" 2
  expect "pair: nothing but the output in its folder" "pair: beside it: $(listing "$dir")" \
    [ "$(listing "$dir")" = "pair.WIM " ]
  check_prefix_clean

  # With /outdir each output that exists is appended to.
  local outdir=$work/outdir
  run_cli outdir-first /gho "$(win "$sample_gho")" /outdir "$(win "$outdir")" /append /quiet
  expect_cli outdir-first 0 "转换GHO执行完成！"
  run_cli outdir-again /gho "$(win "$sample_gho")" /outdir "$(win "$outdir")" /append /quiet
  expect_cli outdir-again 0 "已追加为第2个镜像"
  check_images "$outdir/sample.WIM" 2
  expect "outdir: nothing but the output in its folder" "outdir: beside it: $(listing "$outdir")" \
    [ "$(listing "$outdir")" = "sample.WIM " ]
  check_prefix_clean
}

case_append_esd() {
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
  append_twice esd ESD ESD
}

# A failed and a cancelled append, and one not asked for: the file's checksum
# as before, nothing else beside it.
case_append_fail() {
  local dir=$work/kept out gho_w sum lines first rc
  dir=$work/kept
  out=$dir/kept.WIM
  gho_w=$(win "$sample_gho")
  mkdir -p "$dir"
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=0
  run_cli made /gho "$gho_w" /out "$(win "$out")" /quiet
  expect_cli made 0 "转换GHO执行完成！"
  sum=$(md5sum <"$out")
  unchanged() {
    expect "$1: the file is as it was" "$1: the file changed" [ "$(md5sum <"$out")" = "$sum" ]
    expect "$1: nothing beside it" "$1: beside it: $(listing "$dir")" [ "$(listing "$dir")" = "kept.WIM " ]
  }

  run_cli refused /gho "$gho_w" /out "$(win "$out")" /quiet
  expect_cli refused 2 "文件已存在,无法覆盖！"
  unchanged refused

  # A WIM under an .esd name takes no image from DISM's export, and no WIM
  # image goes into a solid file under a .wim name: refused before the
  # restore, nothing made.
  local other=$work/other
  mkdir -p "$other"
  cp "$out" "$other/lzx.esd"
  wimexport "$out" 1 "$other/solid.wim" --solid >/dev/null 2>&1 || fail "wimexport made solid.wim"
  local sums
  sums=$(md5sum "$other"/*)
  run_cli wim-as-esd /gho "$gho_w" /out "$(win "$other/lzx.esd")" /append /quiet
  expect_cli wim-as-esd 2 "该.esd文件不是ESD格式(LZMS固实压缩),无法向其追加镜像！"
  run_cli esd-as-wim /gho "$gho_w" /out "$(win "$other/solid.wim")" /append /quiet
  expect_cli esd-as-wim 2 "该文件是ESD格式(LZMS固实压缩),无法以WIM格式向其追加镜像"
  expect "forms that do not fit: the files as they were" "forms that do not fit: a file changed" \
    [ "$(md5sum "$other"/*)" = "$sums" ]
  expect "forms that do not fit: nothing beside them" "forms that do not fit: $(listing "$other")" \
    [ "$(listing "$other")" = "lzx.esd solid.wim " ]

  G2W_SIM_IMAGEX_FAIL=after100 run_cli failed /gho "$gho_w" /out "$(win "$out")" /append /quiet
  expect_cli failed 4 "操作执行错误,请重试！"
  unchanged "ImageX failing after 100 %"
  check_prefix_clean

  # A close request to a /quiet run during the capture cancels it.
  export G2W_SIM_IMAGEX_PACE_MS=8000
  lines=$(cli_log_text | wc -l)
  start_cli closed /gho "$gho_w" /out "$(win "$out")" /append /quiet
  first=$cli_pid
  wait_logged "$lines" "正在转换GHO,已完成" "the append is capturing"
  "${emulator[@]}" taskkill /im ghost2wim.exe >"$work/taskkill.log" 2>&1
  if wait_for 30 ended "$first"; then
    ok "the cancelled append ended"
  else
    fail "the cancelled append still runs 30 s after the close request"
    kill "$first" 2>/dev/null
  fi
  wait "$first"
  rc=$?
  expect "the cancelled append's exit code is 5" "its exit code is $rc, expected 5" [ "$rc" = 5 ]
  unchanged cancelled
  check_prefix_clean

  # Killed during the capture: the copy stays until the next start, which
  # removes it by the run's record; the original is as it was throughout.
  lines=$(cli_log_text | wc -l)
  start_cli killed /gho "$gho_w" /out "$(win "$out")" /append /quiet
  first=$cli_pid
  wait_logged "$lines" "正在转换GHO,已完成" "the append to be killed is capturing"
  "${emulator[@]}" taskkill /f /im ghost2wim.exe >"$work/taskkill-f.log" 2>&1
  wait_for 30 ended "$first" || fail "the killed append still runs"
  wait "$first"
  expect "killed: the file is as it was" "killed: the file changed" [ "$(md5sum <"$out")" = "$sum" ]
  expect "killed: its copy is left for the next start" "killed: beside it: $(listing "$dir")" \
    [ "$(listing "$dir" | wc -w)" = 2 ]
  # The killed run's volume stays too; the next start removes both.
  export G2W_SIM_IMAGEX_PACE_MS=0
  run_cli after-kill /gho "$gho_w" /out "$(win "$work/after.WIM")" /quiet
  expect_cli after-kill 0 "转换GHO执行完成！"
  unchanged "the next start"
  check_prefix_clean
}

# Through the windows: the question for an output that exists, No refused as
# before, Yes gives two images.
case_append_window() {
  local dir=$work/window out
  out=$dir/window.WIM
  mkdir -p "$dir"
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=1500
  run_driver append-window gho="$(win "$sample_gho")" out="$(win "$out")"
  check_images "$out" 2
  # The second report's sizes: the file with both images.
  local after
  after=$(result after_mb | tail -n 1)
  expect "window: the report gives the file's $after MB" "window: report '$after' MB, the file $(mb "$out") MB" \
    [ "$after" = "$(mb "$out")" ]
  expect "window: nothing but the output in its folder" "window: beside it: $(listing "$dir")" \
    [ "$(listing "$dir")" = "window.WIM " ]
  check_prefix_clean
}
