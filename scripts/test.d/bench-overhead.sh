#!/usr/bin/env bash
# bench-overhead.sh ROOT: the conversion's own overhead and the gap from
# ImageX's end to the next process (goals: under 0.3 s and 0.1 s), measured
# after the Wine tests, when nothing else loads the machine: bench-e2e.sh's
# overhead case alone, three times, in the build's prefix under a private
# Xvfb. bench-e2e.sh beside the Wine tests gives the same figures on a
# loaded machine.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
G2W_BENCH_ONLY=overhead exec bash "$root/scripts/test.d/bench-e2e.sh" "$root"
