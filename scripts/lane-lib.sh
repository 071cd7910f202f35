# shellcheck shell=bash
# Sourced: the test lanes' displays and prefixes (see scripts/lanes).

# start_xvfb DIR: a private Xvfb that picks its own free display (-displayfd:
# lanes started side by side never race for one number); its process id goes
# to DIR/xvfb.pid and ":N" to DIR/display.
start_xvfb() {
  local dir=$1 deadline=$((SECONDS + 10))
  rm -f "$dir/display.fd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display.fd" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  until [ -s "$dir/display.fd" ] && [ -e "/tmp/.X11-unix/X$(tr -d '\n' <"$dir/display.fd")" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
  echo ":$(tr -d '\n' <"$dir/display.fd")" >"$dir/display"
}

# The lane this test runs in (G2W_LANE, set by ./test for the ctest of each
# lane), or nothing outside the lanes.
current_lane() { echo "${G2W_LANE:-}"; }

# resolve_prefix WHERE: a prefix path as it is, or "lane:BUILD" for the
# current lane's prefix (BUILD/wineprefix outside a lane).
resolve_prefix() {
  local where=$1 lane
  case $where in
    lane:*)
      lane=$(current_lane)
      if [ -n "$lane" ]; then
        realpath -m "${where#lane:}/lanes/$lane/wineprefix"
      else
        realpath -m "${where#lane:}/wineprefix"
      fi
      ;;
    *) realpath -m "$where" ;;
  esac
}

# busy_seconds FILE: the time covered by the "start end" intervals in FILE
# (runs of one test overlap; each moment counts once).
busy_seconds() {
  sort -n "$1" 2>/dev/null | awk '
    { if (n == 0 || $1 > e) { if (n) t += e - s; s = $1; e = $2; n = 1 } else if ($2 > e) e = $2 }
    END { if (n) t += e - s; printf "%.0f", t }'
}
