#!/usr/bin/env bash
# Cost of waiting for a child under Wine: a child runs 10 s printing a line each
# second while a 100 ms window timer runs. Prints the waiting program's CPU
# share (GetProcessTimes), wineserver's share (from /proc) and the timer ticks,
# for runCaptured and for a wait that polls without sleeping. Goals, not
# assertions: runCaptured under 2% of a core, 95 to 105 ticks. Fails only when
# the benchmark cannot run or loses output.
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
exe=$root/build/windows/proc/proc_bench.exe
prefix=$root/build/windows/wineprefix
[ -f "$exe" ] || { echo "bench-proc: $exe is missing (build the windows tree first)"; exit 1; }
ticks_per_s=$(getconf CLK_TCK)

# The wineserver of this tree's prefix, told apart from other prefixes' by its
# environment.
wineserver_pid() {
  local p
  for p in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
      echo "$p"
      return
    fi
  done
}

# utime + stime of a process, in clock ticks.
cpu_ticks() {
  [ -n "$1" ] && awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo ""
}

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
    ws=$(awk -v a="$ws0" -v b="$ws1" -v t0="$t0" -v t1="$t1" -v hz="$ticks_per_s" \
      'BEGIN { printf "wineserver_share=%.2f%%", 100 * (b - a) / hz / (t1 - t0) }')
  fi
  echo "$summary $ws"
  case $summary in *" lines=10"*) ;; *) status=1 ;; esac
done
exit $status
