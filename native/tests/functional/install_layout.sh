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
# The validator exits 0 on hints (such as two main categories, which lists the
# application twice in a menu), so any line it prints fails the check.
report=$(desktop-file-validate "$prefix/share/applications/vellora.desktop" 2>&1) || {
  echo "FAIL desktop-file-validate: $report"
  exit 1
}
[ -z "$report" ] || { echo "FAIL desktop-file-validate: $report"; exit 1; }
echo "PASS install layout"
