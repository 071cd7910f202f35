#!/usr/bin/env bash
# Generated assets: builds the spinner font (twice: it must come out the same)
# and checks it, the committed button images (and that the image script still
# draws the same pixels) and the application icon.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
assets="$root/payload/assets"
out="$root/build/assets"
py=/usr/bin/python3  # Debian's interpreter: it sees python3-fonttools and python3-pil
mkdir -p "$out"

start=$(date +%s%N)
"$py" "$assets/make_font.py" "$out/setup.ttf"
end=$(date +%s%N)
echo "make_font.py: $(( (end - start) / 1000000 )) ms, $(stat -c %s "$out/setup.ttf") bytes"
"$py" "$assets/make_font.py" "$out/setup-again.ttf"
if ! cmp -s "$out/setup.ttf" "$out/setup-again.ttf"; then
  echo "FAIL: make_font.py gave different bytes on a second run"
  exit 1
fi

rm -rf "$out/images"
"$py" "$assets/make_images.py" "$out/images"
"$py" "$assets/check_assets.py" --font "$out/setup.ttf" --images "$assets/images" \
  --same-as "$out/images" --icon "$assets/app.ico"

"$py" "$assets/make_icon.py" "$out/app.ico"
if ! cmp -s "$out/app.ico" "$assets/app.ico"; then
  echo "FAIL: payload/assets/app.ico is not what make_icon.py draws (regenerate it)"
  exit 1
fi
