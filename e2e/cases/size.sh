# shellcheck shell=bash
# shellcheck source-path=SCRIPTDIR/..
# Sizes (driver scenarios big-image and host-full, in
# e2e/scenarios/size_win.cpp): an image of 30 GiB used data, and one larger
# than the host's free space.
# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# 30 GiB of used data declared: Ghost needs a partition that large.
case_big_image() {
  local big_gho=$build/sim/sample30g.gho out=$work/big.WIM files count
  export G2W_SIM_PACE_MS=1000 G2W_SIM_IMAGEX_PACE_MS=3000
  run_driver big-image gho="$(win "$big_gho")" out="$(win "$out")" \
    world="$(win "$world")" need_bytes=32212254720
  check_image "$out" WIM
  check_sizes "$big_gho" "$out"
  files=$(find "$sample_tree" -type f | wc -l)
  count=$(sed -n 's/^File Count: *//p' "$work/wiminfo-big.WIM.log")
  expect "big.WIM: File Count $count = the sample's files" \
    "big.WIM: File Count '$count', the sample has $files files" [ "$count" = "$files" ]
  expect "the VHD's size was read during the capture" "the VHD's size was not read during the capture" \
    [ -n "$(result vhd_file_bytes)" ]
}

# An image larger than the free space of the filesystem that holds Y:, made
# without writing its bytes.
case_host_full() {
  local big_gho=$work/huge.GHO out=$work/fits.WIM free
  free=$(df -B1 --output=avail "$prefix.vhdhost" | tail -n 1 | tr -d ' ')
  truncate -s $((free + 16 * 1073741824)) "$big_gho"
  export G2W_SIM_PACE_MS=0
  run_driver host-full big="$(win "$big_gho")" need_mb="$(mb "$big_gho")" \
    gho="$(win "$sample_gho")" out="$(win "$out")" vhd="$(win "$vhd")" world="$(win "$world")"
  rm -f "$big_gho"
  check_image "$out" WIM
  check_sizes "$sample_gho" "$out"
}
