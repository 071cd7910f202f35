# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# The image's name, description and edition, read from the restored system's
# SOFTWARE hive, from the command line: Windows 10 Pro x64 to WIM and ESD,
# Windows 11 (still "Windows 10" in its hive), a hostile ProductName, an image
# without Windows, and the command line's own /name and /flags. The edition
# samples are small trees with a hive hivexsh wrote (sim/edition_sample.sh).
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# image_field FILE FIELD: a field of wiminfo's first image ("Name", "Flags"),
# empty when wiminfo does not list it. Values start in column 25 (the fixed
# name starts with a space).
image_field() { wiminfo "$1" 1 2>/dev/null | grep "^$2:" | head -n 1 | cut -c 25-; }

# check_edition TAG FILE NAME DESCRIPTION_PART FLAGS: the image's name, a part
# of its description (empty: none), its FLAGS (empty: none), and no display name or
# description (which the real ImageX never writes).
check_edition() {
  local tag=$1 file=$2 name=$3 part=$4 flags=$5 got
  if [ ! -f "$file" ]; then
    fail "$tag: $(basename "$file") was written"
    return
  fi
  got=$(image_field "$file" Name)
  expect "$tag: name '$name'" "$tag: name '$got', expected '$name'" [ "$got" = "$name" ]
  got=$(image_field "$file" Description)
  if [ -z "$part" ]; then
    expect "$tag: no description" "$tag: description '$got'" [ -z "$got" ]
  else
    expect "$tag: description holds '$part'" "$tag: description '$got' lacks '$part'" \
      grep -qF -- "$part" <<<"$got"
  fi
  got=$(image_field "$file" Flags)
  expect "$tag: flags '$flags'" "$tag: flags '$got', expected '$flags'" [ "$got" = "$flags" ]
  got=$(wiminfo "$file" 1 2>/dev/null | grep -c '^Display')
  expect "$tag: no display name or description" "$tag: $got display lines" [ "$got" = 0 ]
  if wimverify "$file" >"$work/wimverify-$tag.log" 2>&1; then ok "$tag: wimverify"; else fail "$tag: wimverify"; fi
}

no_command_signs() { ! grep -q '["%&<>|^]' <<<"$1"; }

# Windows 10 Pro x64 to a WIM and an ESD (DISM's export keeps the three);
# Windows 11.
case_edition() {
  local sim=$build/sim
  export G2W_SIM_PACE_MS=0 G2W_SIM_DISM_PACE_MS=0
  run_cli win10 /gho "$(win "$sim/edition_win10.gho")" /out "$(win "$work/w10.WIM")" /quiet
  expect_cli win10 0 "转换GHO执行完成！" "镜像版本:Windows 10 Pro, Professional, x64"
  check_edition win10 "$work/w10.WIM" "Windows 10 Pro" "10.0.19045.3693 x64 - edition_win10.gho" Professional
  local applied=$work/applied-w10
  if wimapply "$work/w10.WIM" 1 "$applied" >"$work/wimapply-w10.log" 2>&1 &&
    diff -r "$sim/edition_win10" "$applied" >"$work/diff-w10.log" 2>&1; then
    ok "win10: wimapply + diff -r against the tree"
  else
    fail "win10: the applied image differs from the tree (see $work/diff-w10.log)"
  fi

  run_cli win10-esd /gho "$(win "$sim/edition_win10.gho")" /out "$(win "$work/w10.ESD")" /quiet
  expect_cli win10-esd 0 "转换GHO执行完成！" "镜像版本:Windows 10 Pro, Professional, x64"
  check_edition win10-esd "$work/w10.ESD" "Windows 10 Pro" "x64" Professional
  local compression
  compression=$(wiminfo "$work/w10.ESD" 2>/dev/null | sed -n 's/^Compression: *//p')
  expect "win10-esd: LZMS" "win10-esd: compression '$compression'" [ "$compression" = LZMS ]

  run_cli win11 /gho "$(win "$sim/edition_win11.gho")" /out "$(win "$work/w11.WIM")" /quiet
  expect_cli win11 0 "镜像版本:Windows 11 Pro, Professional, x64"
  check_edition win11 "$work/w11.WIM" "Windows 11 Pro" "10.0.22621.2635 x64" Professional
  check_prefix_clean
}

# A hostile ProductName runs nothing and leaves no quote or % in the name;
# an image without Windows keeps the fixed name and gets no FLAGS; /name,
# /description and /flags replace what was read.
case_edition_other() {
  local sim=$build/sim pwned=$prefix/drive_c/pwned.txt got
  export G2W_SIM_PACE_MS=0
  rm -f "$pwned"
  run_cli hostile /gho "$(win "$sim/edition_hostile.gho")" /out "$(win "$work/h.WIM")" /quiet
  expect_cli hostile 0 "转换GHO执行完成！" "镜像版本:echo x C:pwned.txt, ProPATHfessional, x86"
  check_edition hostile "$work/h.WIM" "echo x C:pwned.txt" "19045 x86" ProPATHfessional
  expect "hostile: nothing ran (no C:\\pwned.txt)" "hostile: C:\\pwned.txt was written" [ ! -e "$pwned" ]
  got=$(image_field "$work/h.WIM" Name)
  expect "hostile: no quote, % or & in the name" "hostile: name '$got'" no_command_signs "$got"

  run_cli plain /gho "$(win "$sample_gho")" /out "$(win "$work/plain.WIM")" /quiet
  expect_cli plain 0 "转换GHO执行完成！" "镜像版本:未找到Windows版本信息"
  check_edition plain "$work/plain.WIM" "$image_name" "" ""

  run_cli own /gho "$(win "$sim/edition_win10.gho")" /out "$(win "$work/own.WIM")" /quiet \
    /name "My Image" /description "mine & yours" /flags Core
  expect_cli own 0 "转换GHO执行完成！"
  check_edition own "$work/own.WIM" "My Image" "mine yours" Core
  check_prefix_clean
}
