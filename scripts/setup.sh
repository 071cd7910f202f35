#!/usr/bin/env bash
# Installs what the two builds need on a fresh Debian machine of this kind, and
# builds libpng for mingw once. Safe to call again: it skips what is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 libz-mingw-w64-dev
  wine wine32:i386 wine64
  xvfb xauth xdotool imagemagick fonts-wqy-microhei
  wimtools libhivex-bin python3-fonttools python3-pil fdisk dpkg-dev clang-format shellcheck locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes code page 936 from LC_ALL=zh_CN.UTF-8 even when the C library
# lacks that locale, but then cannot map non-ASCII file names to Unix ones:
# opening such a file fails (not found). With the locale they map to UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  echo "setup: generating the zh_CN.UTF-8 locale"
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# libpng for mingw: Debian ships no mingw build, so build its source package.
png_prefix="$here/build/deps/mingw"
if [ ! -f "$png_prefix/lib/libpng16.a" ] && [ ! -f "$png_prefix/lib/libpng.a" ]; then
  echo "setup: building libpng for i686-w64-mingw32"
  src_root="$here/build/deps/src"
  mkdir -p "$src_root"
  if ! ls -d "$src_root"/libpng1.6-*/ >/dev/null 2>&1; then
    # Only the main suite: the security suite's pool has no .dsc for it.
    if ! grep -rqs -e '^deb-src' -e '^Types:.*deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      "$here/scripts/deb-src-entry" >/etc/apt/sources.list.d/g2w-src.sources
      apt-get update -qq
    fi
    (cd "$src_root" && apt-get source -qq libpng1.6 >/dev/null 2>&1)
  fi
  src=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d -name 'libpng1.6-*' | sort | head -n 1)
  cmake -S "$src" -B "$here/build/deps/libpng-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DCMAKE_INSTALL_PREFIX="$png_prefix" >/dev/null
  cmake --build "$here/build/deps/libpng-build" --target install >/dev/null
fi
