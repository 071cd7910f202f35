# shellcheck shell=bash
# Wine processes of one prefix, seen from Linux. Sourced by e2e/lib.sh and
# scripts/test.d/bench-*.sh. The functions look at the prefix in $prefix:
# use_prefix sets it, or the caller does, as realpath -m gives it.

# use_prefix PATH: the prefix as scripts/wine-run hands it to Wine (absolute,
# links resolved), the form its processes carry in their WINEPREFIX.
use_prefix() { prefix=$(realpath -m "$1"); }

# in_prefix PID: the process runs in this prefix. A process may end between
# the look for it and the look at its environment.
in_prefix() {
  { tr '\0' '\n' <"/proc/$1/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$prefix"
}

# prefix_pids PATTERN: this prefix's processes whose command line matches the
# extended regular expression (pgrep -f), one id a line.
prefix_pids() {
  local p
  for p in $(pgrep -f "$1"); do
    if in_prefix "$p"; then echo "$p"; fi
  done
}

# The wineserver of this prefix, told apart from other prefixes' by its
# environment.
wineserver_pid() {
  local p
  for p in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    if in_prefix "$p"; then
      echo "$p"
      return
    fi
  done
}

# The Linux process of this prefix's ghost2wim.exe.
program_pid() {
  local p
  for p in $(prefix_pids 'ghost2wim\.exe'); do
    echo "$p"
    return
  done
}

# cpu_ticks PID: its user and system time in clock ticks; nothing when PID is
# empty or gone.
cpu_ticks() {
  if [ -n "$1" ]; then awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; fi
}

# cpu_share TICKS0 TICKS1 T0 T1: the ticks between two looks as a percentage
# of the wall time between them (T in seconds, date +%s.%N).
cpu_share() {
  awk -v a="$1" -v b="$2" -v t0="$3" -v t1="$4" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f", 100 * (b - a) / hz / (t1 - t0) }'
}
