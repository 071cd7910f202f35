# shellcheck shell=bash
# Sourced: the test lanes' displays and prefixes (see scripts/lanes).

# The first display number from 90 on with neither a socket nor a lock.
free_display() {
  local num=$((90 + RANDOM % 400))
  while [ -e "/tmp/.X11-unix/X$num" ] || [ -e "/tmp/.X$num-lock" ]; do num=$((num + 1)); done
  echo "$num"
}

# Waits up to 10 s for display NUM's socket.
wait_for_display() {
  local deadline=$((SECONDS + 10))
  while [ ! -e "/tmp/.X11-unix/X$1" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# The lane ctest gave this test ("id:2,slots:1" in CTEST_RESOURCE_GROUP_0_LANES),
# or nothing outside ctest's resource allocation.
current_lane() {
  local spec=${CTEST_RESOURCE_GROUP_0_LANES:-}
  spec=${spec#id:}
  echo "${spec%%,*}"
}

# resolve_prefix SPEC: a prefix path as it is, or "lane:BUILD" for the
# current lane's prefix (BUILD/wineprefix outside a lane).
resolve_prefix() {
  local spec=$1 lane
  case $spec in
    lane:*)
      lane=$(current_lane)
      if [ -n "$lane" ]; then
        realpath -m "${spec#lane:}/lanes/$lane/wineprefix"
      else
        realpath -m "${spec#lane:}/wineprefix"
      fi
      ;;
    *) realpath -m "$spec" ;;
  esac
}

# wine_in_prefix PREFIX CMD...: a Wine command in PREFIX, quietly.
wine_in_prefix() {
  local prefix=$1
  shift
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@"
}

# busy_seconds FILE: the time covered by the "start end" intervals in FILE
# (runs of one test overlap; each moment counts once).
busy_seconds() {
  sort -n "$1" 2>/dev/null | awk '
    { if (n == 0 || $1 > e) { if (n) t += e - s; s = $1; e = $2; n = 1 } else if ($2 > e) e = $2 }
    END { if (n) t += e - s; printf "%.0f", t }'
}
