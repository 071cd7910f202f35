#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR/../..
# Cost of waiting for a child under Wine: a child runs 10 s printing a line each
# second while a 100 ms window timer runs. Prints the waiting program's CPU
# share (GetProcessTimes), wineserver's share (from /proc) and the timer ticks,
# for runCaptured and for a wait that polls without sleeping. Goals, not
# assertions: runCaptured under 2% of a core, 95 to 105 ticks. Fails only when
# the benchmark cannot run or loses output.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
exe=$root/build/windows/proc/proc_bench.exe
# shellcheck source=e2e/wine_procs.sh
. "$root/e2e/wine_procs.sh"
use_prefix "$root/build/windows/wineprefix"
[ -f "$exe" ] || { echo "bench-proc: $exe is missing (build the windows tree first)"; exit 1; }

status=0
for mode in "" --spin; do
  summary=""
  ws_pid="" ws0="" ws1="" t0="" t1=""
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      BEGIN)
        ws_pid=$(wineserver_pid)
        ws0=$(cpu_ticks "$ws_pid")
        t0=$(date +%s.%N)
        ;;
      END)
        ws1=$(cpu_ticks "$ws_pid")
        t1=$(date +%s.%N)
        ;;
      wait=*) summary=$line ;;
    esac
  done < <("$root/scripts/with-xvfb" "$root/scripts/wine-run" "$prefix" "$exe" $mode 2>/dev/null)
  if [ -z "$summary" ]; then
    echo "bench-proc: no result from proc_bench $mode"
    status=1
    continue
  fi
  ws="wineserver_share=unknown"
  if [ -n "$ws0" ] && [ -n "$ws1" ]; then
    ws="wineserver_share=$(cpu_share "$ws0" "$ws1" "$t0" "$t1")%"
  fi
  echo "$summary $ws"
  case $summary in *" lines=10"*) ;; *) status=1 ;; esac
done
exit $status
