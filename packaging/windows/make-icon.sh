#!/usr/bin/env bash
# Turns greeting.svg into greeting.ico, the icon of greeting.exe, at the sizes
# Windows shows: 16 to 48 pixels for lists and the taskbar, 256 for tiles.
#
# Needs rsvg-convert (Debian package librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pngs=()
for size in 16 24 32 48 64 256; do
    rsvg-convert --width "$size" --height "$size" greeting.svg --output "$work/$size.png"
    pngs+=("$work/$size.png")
done
# The largest is kept as PNG inside the .ico, as Windows expects at 256.
icotool --create --output greeting.ico "${pngs[@]:0:5}" --raw "${pngs[5]}"
echo "greeting.ico: $(wc -c < greeting.ico) bytes"
