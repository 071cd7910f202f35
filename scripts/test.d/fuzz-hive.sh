#!/usr/bin/env bash
# fuzz-hive.sh ROOT: builds the hive reader's fuzz target with clang
# (libFuzzer, ASan, UBSan) into build/fuzz-hive (FUZZ_OUT to build elsewhere)
# and runs it for a bounded time (FUZZ_SECONDS, 30). Fails on a crash, a hang,
# a read past the hive or a value over the cap. The seeds are hives written by
# hivexsh from the reader's test scripts, made here; new inputs go to the
# build's corpus.
# test.d: beside-wine
set -euo pipefail
root=$1
out=${FUZZ_OUT:-$root/build/fuzz-hive}
seconds=${FUZZ_SECONDS:-30}
mkdir -p "$out/corpus" "$out/seeds"

sources=(util/fuzz_hive.cpp util/hive.cpp util/text.cpp)
binary=$out/fuzz_hive
stale=0
for s in "${sources[@]}" util/hive.h util/text.h; do
  [ "$binary" -nt "$root/$s" ] || stale=1
done
if [ $stale = 1 ]; then
  (cd "$root" && clang++ -std=c++17 -g -O1 -I. \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "${sources[@]}" -o "$binary")
fi
bash "$root/util/hive_test/make_hives.sh" "$out/seeds" "$root"/util/hive_test/*.hsh
rm -f "$out"/seeds/*.reg

status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=65536 \
  -artifact_prefix="$out/" -print_final_stats=1 \
  "$out/corpus" "$out/seeds" >"$out/fuzz.log" 2>&1 || status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log" | tail -n 1)
if [ $status != 0 ]; then
  tail -n 40 "$out/fuzz.log"
  echo "fuzz-hive: FAILED (exit $status) after ${runs:-?} executions; see $out/fuzz.log"
  exit 1
fi
echo "fuzz-hive: ${runs:-?} executions in ${seconds} s, no failure ($(find "$out/corpus" -type f | wc -l) inputs in $out/corpus)"
