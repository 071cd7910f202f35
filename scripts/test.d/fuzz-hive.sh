#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../..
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
# shellcheck source=scripts/fuzz-lib.sh
. "$root/scripts/fuzz-lib.sh"
mkdir -p "$out/seeds"
fuzz_build "$root" "$out/fuzz_hive" util/fuzz_hive.cpp util/hive.cpp util/text.cpp \
  -- util/hive.h util/text.h
bash "$root/util/hive_test/make_hives.sh" "$out/seeds" "$root"/util/hive_test/*.hsh
rm -f "$out"/seeds/*.reg
fuzz_run fuzz-hive "$out/fuzz_hive" "$out" "${FUZZ_SECONDS:-30}" 65536 "$out/seeds"
