# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# What the elevated program runs, loads and makes its own, from the command
# line: programs planted beside it and in its current folder never run, every
# cmd.exe is the system's with /d, a work folder someone prepared is moved
# aside with nothing of theirs lost, a user's own VHD folder keeps its files
# through a conversion, a failure and a cancel.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# Names, kinds and bytes of everything under a folder, one line each.
tree_state() {
  (cd "$1" 2>/dev/null && find . -mindepth 1 -printf '%y %p\n' | sort | while read -r kind path; do
    if [ "$kind" = f ]; then echo "$kind $path $(md5sum <"$path" | cut -d' ' -f1)"; else echo "$kind $path"; fi
  done)
}

# A cmd.exe, DiskPart.exe and Dism.exe of someone else's beside a copy of the
# program and in the folder it is started from, and a version.dll of junk in
# that folder: the conversion succeeds and none of them ran. (Not beside the
# program: Wine's user32 imports version.dll, so one there stops any program
# at its start, before its first line.) Planted.exe leaves
# "<its path>.ran" when run; it is shown to do so first, so that the absence
# of markers means something.
case_planted_programs() {
  local planted=$build/sim/Planted.exe dl=$work/下载 cwd=$work/cwd out=$work/planted.WIM d name rc
  export G2W_SIM_PACE_MS=0
  mkdir -p "$dl" "$cwd" "$work/probe"
  cp "$planted" "$work/probe/cmd.exe"
  "${emulator[@]}" "$work/probe/cmd.exe" /d /c probe >/dev/null 2>&1
  expect "a planted program leaves its marker when run" "Planted.exe left no marker when run" \
    [ -s "$work/probe/cmd.exe.ran" ]
  cp "$app" "$dl/ghost2wim.exe"
  for d in "$dl" "$cwd"; do
    for name in cmd.exe DiskPart.exe Dism.exe; do cp "$planted" "$d/$name"; done
  done
  head -c 4096 /dev/urandom >"$cwd/version.dll"
  (cd "$cwd" && "${emulator[@]}" "$dl/ghost2wim.exe" /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet \
    >"$work/planted.out" 2>"$work/planted.err")
  rc=$?
  expect "the copy beside the planted programs converts (exit code 0)" \
    "the copy beside the planted programs ended with $rc" [ "$rc" = 0 ]
  check_image "$out" WIM
  local ran
  ran=$(find "$dl" "$cwd" -name '*.ran' -printf '%P ')
  expect "no planted program ran" "planted programs ran: $ran" [ -z "$ran" ]
  check_prefix_clean
}

# Every cmd.exe a conversion starts is the system directory's, named by its
# full path, with /d. Wine's process channel traces every CreateProcess (the
# application name and the command line) of the program and its children;
# /proc gives the command lines of the prefix's cmd.exe processes while they
# run, as a second look.
case_cmd_by_path() {
  local out=$work/cmd.WIM trace=$work/trace.err seen=$work/proc-cmd.txt pid p rc
  export G2W_SIM_PACE_MS=2000 G2W_SIM_IMAGEX_PACE_MS=3000
  : >"$seen"
  (cd "$work" && WINEDEBUG=+process "${emulator[@]}" "$app" /gho "$(win "$sample_gho")" /out "$(win "$out")" \
    /quiet >"$work/cmd.out" 2>"$trace") &
  pid=$!
  while still_runs "$pid"; do
    for p in $(prefix_pids 'cmd\.exe'); do
      tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null >>"$seen" && echo >>"$seen"
    done
    sleep 0.05
  done
  wait "$pid"
  rc=$?
  expect "the conversion succeeded (exit code 0)" "the conversion ended with $rc" [ "$rc" = 0 ]
  check_image "$out" WIM
  # CreateProcessInternalW's trace, backslashes doubled:
  # app L"C:\\windows\\system32\\cmd.exe" cmdline L"\"C:\\...\\cmd.exe\" /d /c ...".
  grep -a 'CreateProcessInternal' "$trace" | grep -ai 'cmd\.exe' >"$work/cmd-starts.txt"
  local starts bad
  starts=$(wc -l <"$work/cmd-starts.txt")
  expect "the trace shows $starts cmd.exe starts" "the trace shows no cmd.exe start (see $trace)" [ "$starts" -gt 0 ]
  bad=$(grep -aviF 'app L"C:\\windows\\system32\\cmd.exe" cmdline' "$work/cmd-starts.txt")
  expect "each cmd.exe started by the system directory's full path" "cmd.exe started otherwise: $bad" [ -z "$bad" ]
  bad=$(grep -aviE 'cmdline L"\\"C:\\\\windows\\\\system32\\\\cmd\.exe\\" /d( |")' "$work/cmd-starts.txt")
  expect "each cmd.exe started with /d" "cmd.exe started without /d: $bad" [ -z "$bad" ]
  sort -u "$seen" -o "$seen"
  expect "/proc saw $(grep -c . "$seen") cmd.exe command lines" "/proc saw no cmd.exe of the prefix" grep -q . "$seen"
  bad=$(grep -v -e '^$' "$seen" | grep -viE "^c:\\\\windows\\\\system32\\\\cmd\\.exe /d " || true)
  expect "each cmd.exe in /proc runs the system's with /d" "cmd.exe in /proc otherwise: $bad" [ -z "$bad" ]
  check_prefix_clean
}

# A work folder someone prepared at C:\LnyZEB (a DLL of junk, a sub-folder
# with a file, a VHD.txt) is not the program's: it is moved aside to
# C:\LnyZEB.old<N>, and the conversion runs in a new folder holding only the
# program's own files. In the aside folder the program deletes the files
# bearing its own four names (VHD.txt here: it cannot tell theirs from its
# last run's) and leaves everything else as it was.
case_work_folder_taken() {
  local c=$prefix/drive_c folder out=$work/taken.WIM before kept asides_before aside rc left
  folder=$c/LnyZEB
  export G2W_SIM_PACE_MS=0
  rm -rf "$folder"
  mkdir -p "$folder/theirs"
  head -c 8192 /dev/urandom >"$folder/version.dll"
  printf 'their notes\r\n' >"$folder/theirs/notes.txt"
  printf 'select vdisk file="C:\\theirs.vhd"\r\n' >"$folder/VHD.txt"
  before=$(tree_state "$folder")
  asides_before=$(find "$c" -maxdepth 1 -name 'LnyZEB.old*' -printf '%f\n' | sort)
  run_cli taken /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet
  rc=$cli_rc
  expect "the conversion succeeded (exit code 0)" "the conversion ended with $rc" [ "$rc" = 0 ]
  check_image "$out" WIM
  left=$(find "$folder" -mindepth 1 -printf '%P\n' | grep -vxE 'Zeb32\.exe|WqImagex\.EXE|wqdir\.exe|VHD\.txt' | tr '\n' ' ')
  expect "C:\\LnyZEB holds only the program's own files" "C:\\LnyZEB also holds: $left" [ -z "$left" ]
  if [ -f "$folder/VHD.txt" ] && cmp -s "$folder/VHD.txt" <(printf 'select vdisk file="C:\\theirs.vhd"\r\n'); then
    fail "C:\\LnyZEB\\VHD.txt is still theirs"
  fi
  aside=$(comm -13 <(echo "$asides_before") <(find "$c" -maxdepth 1 -name 'LnyZEB.old*' -printf '%f\n' | sort))
  if [ "$(echo "$aside" | grep -c .)" = 1 ]; then
    ok "their folder was moved aside to C:\\$aside"
    kept=$(echo "$before" | grep -v '^f \./VHD\.txt ')
    expect "C:\\$aside holds their other files as they were, their VHD.txt deleted by its name" \
      "C:\\$aside is not their folder less VHD.txt: $(diff <(echo "$kept") <(tree_state "$c/$aside") | tr '\n' ' ')" \
      [ "$(tree_state "$c/$aside")" = "$kept" ]
    rm -rf "${c:?}/$aside"
  else
    fail "no one new C:\\LnyZEB.old<N> (new: $(echo "$aside" | tr '\n' ' '))"
  fi
  check_prefix_clean
}

# own_vhd_seen PID: the program's VHD stands in its own sub-folder of the
# user's VHD folder (vhd_seen=own), or the run PID has ended.
own_vhd_seen() {
  if [ -e "$user_vhd/LnyZEB/VIDIDERE.VHD" ]; then vhd_seen=own; fi
  [ -n "$vhd_seen" ] || ended "$1"
}

# A run of the program in the background with its VHD looked for meanwhile;
# for the kind "cancel" a close request (taskkill without /f) once the
# restore shows a percentage. Sets run_rc, and vhd_seen to "own" once the
# VHD was seen in <host>:\VHD\LnyZEB ($user_vhd is <host>:\VHD).
run_watched() {
  local name=$1 kind=$2 out=$3 pid lines
  lines=$(cli_log_text | wc -l)
  "${emulator[@]}" "$app" /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet \
    >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  vhd_seen=""
  wait_for 120 own_vhd_seen "$pid"
  if [ "$kind" = cancel ]; then
    if wait_for 60 logged_after "$lines" "正在恢复镜像,已完成"; then
      ok "$name: restoring"
      "${emulator[@]}" taskkill /im ghost2wim.exe >"$work/$name-taskkill.log" 2>&1
    else
      fail "$name: the restore never showed its percentage"
    fi
  fi
  wait_for 120 ended "$pid" || kill "$pid"
  wait "$pid"
  run_rc=$?
  iconv -f GBK -t UTF-8 "$work/$name.out" | tr -d '\r' >"$work/$name.txt"
}

# The user's own <host>:\VHD folder with files of theirs, one of them named
# VIDIDERE.VHD: a conversion, a failed capture and a cancelled restore each
# keep the program's VHD in its own sub-folder, and leave the user's folder
# as it was, names and bytes, with nothing of the program's in it.
case_vhd_folder_theirs() {
  local user_vhd=$prefix.vhdhost/VHD before run kind code out
  rm -rf "$user_vhd"
  mkdir -p "$user_vhd/照片"
  head -c 65536 /dev/urandom >"$user_vhd/VIDIDERE.VHD"
  printf 'mine\r\n' >"$user_vhd/readme.txt"
  head -c 1000 /dev/urandom >"$user_vhd/照片/a.bin"
  before=$(tree_state "$user_vhd")
  while IFS='|' read -r -u 3 run kind code; do
    out=$work/$run.WIM
    export G2W_SIM_PACE_MS=3000 G2W_SIM_IMAGEX_PACE_MS=0
    unset G2W_SIM_IMAGEX_FAIL
    [ "$kind" = fail ] && export G2W_SIM_IMAGEX_FAIL=1
    [ "$kind" = cancel ] && export G2W_SIM_PACE_MS=8000
    run_watched "$run" "$kind" "$out"
    expect "$run: exit code $code" "$run: exit code $run_rc, expected $code" [ "$run_rc" = "$code" ]
    expect "$run: the VHD was in <host>:\\VHD\\LnyZEB" "$run: the VHD was never seen in <host>:\\VHD\\LnyZEB" \
      [ "$vhd_seen" = own ]
    if [ "$kind" = convert ]; then check_image "$out" WIM; else
      expect "$run: no output" "$run: an output is left" [ ! -e "$out" ]
    fi
    expect "$run: the user's VHD folder is as it was" \
      "$run: the user's VHD folder changed: $(diff <(echo "$before") <(tree_state "$user_vhd") | tr '\n' ' ')" \
      [ "$(tree_state "$user_vhd")" = "$before" ]
    expect "$run: no virtual disk attached" "$run: a virtual disk is still attached" \
      bash -c "! grep -q '^\[disk' '$world'"
  done 3<<'ROWS'
converted|convert|0
capture-failed|fail|4
cancelled|cancel|5
ROWS
  unset G2W_SIM_IMAGEX_FAIL
  rm -rf "$user_vhd"
  check_prefix_clean
}

# drive_type LETTER TYPE: Wine's type of a drive (hd, network...), or none
# with TYPE "-"; read when the prefix's wineserver starts, so it is ended
# (nothing of the case runs then) for the next start to see the change.
drive_type() {
  if [ "$2" = - ]; then
    "${emulator[@]}" reg delete 'HKLM\Software\Wine\Drives' /v "$1" /f /reg:64 >/dev/null 2>&1
  else
    "${emulator[@]}" reg add 'HKLM\Software\Wine\Drives' /v "$1" /d "$2" /f /reg:64 >/dev/null 2>&1
  fi
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  WINEPREFIX=$prefix wineserver -w 2>/dev/null
}
vhd_at() { [ -e "$1" ]; }
attached_in_world() { grep -qiF "vhd=$1" "$world" 2>/dev/null; }

# A VHD a killed run left on a fixed drive that is not today's host: W:, a
# tmpfs of 16 TiB (more free space than Y:'s 8 TiB) while a run converts
# with its VHD there and is killed mid-restore (taskkill /f, as the
# killed-restore case's driver ends it), then made 20 GiB, so Y: is the host
# again. The next conversion, on Y:, detaches that VHD and deletes its file.
case_stale_vhd_elsewhere() {
  local wdir=$prefix.whost stale out=$work/killed.WIM out2=$work/after.WIM pid lines rc
  stale=$wdir/VHD/VIDIDERE.VHD
  mkdir -p "$wdir"
  if ! mount -t tmpfs -o size=16T,mode=0755 g2w-whost "$wdir"; then
    fail "no tmpfs for W: (not root?)"
    return
  fi
  ln -sfn "$wdir" "$prefix/dosdevices/w:"
  drive_type w: hd
  export G2W_SIM_PACE_MS=8000
  lines=$(cli_log_text | wc -l)
  "${emulator[@]}" "$app" /gho "$(win "$sample_gho")" /out "$(win "$out")" /quiet \
    >"$work/killed.out" 2>"$work/killed.err" &
  pid=$!
  if wait_for 60 vhd_at "$stale" && wait_for 60 logged_after "$lines" "正在恢复镜像,已完成"; then
    ok "the run restores with its VHD on W: (the drive with the most free space)"
  else
    fail "the run never restored with its VHD on W:"
  fi
  "${emulator[@]}" taskkill /f /im ghost2wim.exe >"$work/taskkill.log" 2>&1
  wait_for 30 ended "$pid" || kill "$pid"
  wait "$pid"
  wait_for 30 no_leftovers || fail "the killed run's helpers ended"
  expect "the killed run left its VHD on W:, attached" "the killed run left no attached VHD on W:" \
    attached_in_world 'W:\VHD\VIDIDERE.VHD'
  expect "the killed run left the VHD's file" "the killed run left no VHD file on W:" [ -e "$stale" ]

  mount -o remount,size=20G "$wdir" || fail "W: made 20 GiB"
  export G2W_SIM_PACE_MS=2000
  "${emulator[@]}" "$app" /gho "$(win "$sample_gho")" /out "$(win "$out2")" /quiet \
    >"$work/after.out" 2>"$work/after.err" &
  pid=$!
  expect "the next run's VHD is on Y:" "the next run's VHD never showed on Y:" wait_for 60 vhd_at "$vhd"
  wait_for 120 ended "$pid" || kill "$pid"
  wait "$pid"
  cli_rc=$?
  iconv -f GBK -t UTF-8 "$work/after.out" | tr -d '\r' >"$work/after.txt"
  expect_cli after 0 "转换GHO执行完成！"
  check_image "$out2" WIM
  expect "the stale VHD on W: is detached" "the stale VHD on W: is still attached" \
    bash -c "! grep -qiF 'vhd=W:\\VHD\\VIDIDERE.VHD' '$world'"
  expect "the stale VHD's file on W: is deleted" "the stale VHD's file is still on W:" [ ! -e "$stale" ]
  rm -f "$prefix/dosdevices/w:"
  drive_type w: -
  umount "$wdir" && rmdir "$wdir"
  check_prefix_clean
}

# Another program writes a file at the output's place while the tool runs:
# that file is left byte for byte as it was, the result stays under the run's
# own name beside it and the run says where (exit code 4: the output asked
# for was not made); nothing else of the run's is left.
case_output_taken() {
  local kind out name gho_w first rc kept lines
  gho_w=$(win "$sample_gho")
  export G2W_SIM_PACE_MS=0 G2W_SIM_IMAGEX_PACE_MS=3000 G2W_SIM_DISM_PACE_MS=3000
  for kind in WIM ESD; do
    name=taken-$kind
    out=$work/$name.${kind,,}
    [ "$kind" = WIM ] && out=$work/$name.WIM
    lines=$(cli_log_text | wc -l)
    start_cli "$name" /gho "$gho_w" /out "$(win "$out")" /quiet
    first=$cli_pid
    wait_logged "$lines" "正在转换GHO,已完成" "$name: the capture runs"
    printf 'theirs\r\n' >"$out"
    local theirs
    theirs=$(md5sum <"$out")
    if wait_for 120 ended "$first"; then ok "$name: the run ended"; else fail "$name: the run still runs"; fi
    wait "$first"
    rc=$?
    iconv -f GBK -t UTF-8 "$work/$name.out" | tr -d '\r' >"$work/$name.txt"
    sed 's/^/    | /' "$work/$name.txt"
    expect "$name: exit code 4" "$name: exit code $rc, expected 4" [ "$rc" = 4 ]
    expect "$name: the other program's file is unchanged" "$name: the file at the output's place changed" \
      [ "$(md5sum <"$out")" = "$theirs" ]
    kept=$(sed -n 's/.*转换结果保存在://p' "$work/$name.txt" | head -n 1)
    kept=${kept#Z:}
    kept=${kept//\\//}
    expect "$name: the run names where its result is" "$name: no kept result named" [ -n "$kept" ]
    check_image "$kept" "$kind"
    # Only the other program's file and the named result stand beside it.
    local beside
    beside=$(find "$work" -maxdepth 1 -name "$name.*" ! -name "$name.out" ! -name "$name.txt" ! -name '*.xml' | sort | tr '\n' ' ')
    expect "$name: nothing else of the run's beside the output" "$name: beside the output: $beside" \
      [ "$beside" = "$(printf '%s\n' "$out" "$kept" | sort | tr '\n' ' ')" ]
  done
  check_prefix_clean
}
