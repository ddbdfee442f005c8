#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the desktop layout.
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/vellora-install.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vellora share/applications/vellora.desktop \
  share/icons/hicolor/32x32/apps/com.quintfold.vellora.png \
  share/icons/hicolor/128x128/apps/com.quintfold.vellora.png \
  share/icons/hicolor/256x256/apps/com.quintfold.vellora.png \
  share/icons/hicolor/scalable/apps/com.quintfold.vellora.svg; do
  [ -f "$prefix/$f" ] || { echo "FAIL missing $f"; exit 1; }
done
[ -x "$prefix/bin/vellora" ] || { echo "FAIL bin/vellora is not executable"; exit 1; }
grep -qx 'Exec=vellora' "$prefix/share/applications/vellora.desktop"
grep -qx 'Icon=com.quintfold.vellora' "$prefix/share/applications/vellora.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/vellora.desktop"
fi
echo "PASS install layout"
