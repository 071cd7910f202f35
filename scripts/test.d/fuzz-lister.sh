#!/usr/bin/env bash
# fuzz-lister.sh ROOT: builds the partition-table fuzz target with clang
# (libFuzzer, ASan, UBSan) into build/fuzz and runs it for a bounded time.
# Fails on a crash, a hang, a read past the image or a disk listed with more
# than 32 records. New inputs go to build/fuzz/corpus; the checked-in corpus
# in lister/fuzz_corpus is only read.
set -euo pipefail
root=$1
out=$root/build/fuzz
seconds=${FUZZ_SECONDS:-30}
mkdir -p "$out/corpus"

sources=(lister/fuzz_lister.cpp lister/partition_table.cpp lister/lister.cpp)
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
echo "fuzz-lister: ${runs:-?} executions in ${seconds} s, no failure ($(ls "$out/corpus" | wc -l) inputs in build/fuzz/corpus)"
