#!/bin/sh
# check_install.sh BUILD_DIR: installs into a temporary prefix and checks the
# layout: the executable, the desktop entry named after the identifier and the
# theme icons.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/dorv-Wembrick"
ls "$prefix"/lib/dorv-Wembrick/webext/*.so >/dev/null
entry="$prefix/share/applications/com.dorv.a14e09e.desktop"
grep -qx 'Exec=dorv-Wembrick' "$entry"
grep -qx 'Icon=com.dorv.a14e09e' "$entry"
for size in 16 24 32 48 64 128 256; do
  test -s "$prefix/share/icons/hicolor/${size}x${size}/apps/com.dorv.a14e09e.png"
done
