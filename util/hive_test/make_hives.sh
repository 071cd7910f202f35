#!/usr/bin/env bash
# make_hives.sh OUT_DIR SCRIPT.hsh...: for each hivexsh script NAME.hsh writes
# OUT_DIR/NAME.hive (an empty hive from empty_hive.py, then the script run by
# hivexsh) and OUT_DIR/NAME.reg, what hivexget reads back from the key
# "Microsoft\Windows NT\CurrentVersion" (empty when the hive has none).
set -euo pipefail
out=$1
shift
here=$(dirname "$0")
mkdir -p "$out"
for script in "$@"; do
  name=$(basename "$script" .hsh)
  hive=$out/$name.hive
  /usr/bin/python3 "$here/empty_hive.py" "$hive.new"
  hivexsh -w "$hive.new" <"$script"
  mv "$hive.new" "$hive"
  hivexget "$hive" 'Microsoft\Windows NT\CurrentVersion' >"$out/$name.reg" 2>/dev/null || : >"$out/$name.reg"
done
