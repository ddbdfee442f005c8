#!/usr/bin/env bash
# Regenerates every icon file the manifest names from native/icons/icon.svg.
# Needs rsvg-convert (librsvg2-bin), icotool (icoutils) and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")/../native/icons"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" --format png --output "$2" icon.svg; }

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

for size in 16 24 32 48 64 256; do render "$size" "$work/ico-$size.png"; done
# Every image is stored as PNG with its alpha channel.
icotool --create --output icon.ico \
  $(for size in 16 24 32 48 64 256; do printf -- "--raw=%s " "$work/ico-$size.png"; done)

for size in 16 32 48 128 256 512; do render "$size" "$work/icns-$size.png"; done
png2icns icon.icns "$work"/icns-{16,32,48,128,256,512}.png >/dev/null
