#!/usr/bin/env bash
# fuzz-lister.sh ROOT: builds the partition-table fuzz target with clang
# (libFuzzer, ASan, UBSan) into build/fuzz (FUZZ_OUT to build elsewhere) and
# runs it for a bounded time (FUZZ_SECONDS, 30). Fails on a crash, a hang, a
# read past the image, a disk listed with more than 32 records, a position
# that is not the partition's place by start, or an image file that lists
# otherwise than the same bytes in memory. New inputs go to the build's
# corpus; the checked-in corpus in lister/fuzz_corpus is only read.
# test.d: beside-wine
set -euo pipefail
root=$1
out=${FUZZ_OUT:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-30}
mkdir -p "$out/corpus"

sources=(lister/fuzz_lister.cpp lister/partition_table.cpp lister/lister.cpp lister/image_view.cpp)
binary=$out/fuzz_lister
stale=0
for s in "${sources[@]}" lister/*.h; do
  [ "$binary" -nt "$root/$s" ] || stale=1
done
if [ $stale = 1 ]; then
  (cd "$root" && clang++ -std=c++17 -g -O1 -I. \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${sources[@]}" -o "$binary")
fi

status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=20000 \
  -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" "$root/lister/fuzz_corpus" >"$out/fuzz.log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log" | tail -n 1)
if [ $status != 0 ]; then
  tail -n 40 "$out/fuzz.log"
  echo "fuzz-lister: FAILED (exit $status) after ${runs:-?} executions; see $out/fuzz.log"
  exit 1
fi
echo "fuzz-lister: ${runs:-?} executions in ${seconds} s, no failure ($(find "$out/corpus" -type f | wc -l) inputs in $out/corpus)"
