#!/usr/bin/env bash
# Prints how long one progress tick of the capture takes on a full captured
# text whose last 15 bytes miss (the whole text is split).
set -euo pipefail
root=$1
"$root/build/host/job/capture_bench" --benchmark_min_time=0.5 2>&1 | grep -E 'CaptureProgress|Benchmark|ERROR'
