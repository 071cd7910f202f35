# shellcheck shell=bash
# What the fuzz steps of scripts/test.d share: building a libFuzzer target
# with clang (ASan, UBSan) when a source is newer than it, and running it for
# a bounded time with a one-line verdict. Sourced, never run.

# fuzz_build ROOT BINARY SOURCES... -- DEPENDENCIES...: builds BINARY from the
# sources (paths relative to ROOT) unless it is newer than each of them and
# of the dependencies (headers).
fuzz_build() {
  local root=$1 binary=$2 sources=() stale=0 s
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    sources+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  for s in "${sources[@]}" "$@"; do
    [ "$binary" -nt "$root/$s" ] || stale=1
  done
  if [ $stale = 1 ]; then
    (cd "$root" && clang++ -std=c++17 -g -O1 -I. \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      "${sources[@]}" -o "$binary")
  fi
}

# fuzz_run NAME BINARY OUT SECONDS MAX_LEN CORPUS...: runs the target; new
# inputs go to OUT/corpus, the other corpora are only read. Fails with the
# log's tail on a crash, a hang or a sanitizer's report.
fuzz_run() {
  local name=$1 binary=$2 out=$3 seconds=$4 max_len=$5 status=0 runs
  shift 5
  mkdir -p "$out/corpus"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len="$max_len" \
    -artifact_prefix="$out/" -print_final_stats=1 \
    "$out/corpus" "$@" >"$out/fuzz.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log" | tail -n 1)
  if [ $status != 0 ]; then
    tail -n 40 "$out/fuzz.log"
    echo "$name: FAILED (exit $status) after ${runs:-?} executions; see $out/fuzz.log"
    return 1
  fi
  echo "$name: ${runs:-?} executions in ${seconds} s, no failure ($(find "$out/corpus" -type f | wc -l) inputs in $out/corpus)"
}
