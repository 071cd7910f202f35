#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../..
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
# shellcheck source=scripts/fuzz-lib.sh
. "$root/scripts/fuzz-lib.sh"
mkdir -p "$out"
fuzz_build "$root" "$out/fuzz_lister" lister/fuzz_lister.cpp lister/partition_table.cpp \
  lister/lister.cpp lister/image_view.cpp -- lister/*.h
fuzz_run fuzz-lister "$out/fuzz_lister" "$out" "${FUZZ_SECONDS:-30}" 20000 "$root/lister/fuzz_corpus"
