#!/bin/sh
# Renders the program's icon (packaging/icons/kestra.svg) into the PNG sizes
# that the window icon and the desktop's icon theme use. The PNGs are committed,
# so building needs no SVG renderer; run this after changing the drawing.
#   tools/render-icons.sh          (needs rsvg-convert: apt-get install librsvg2-bin)
set -eu
icons=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "render-icons: rsvg-convert is missing: apt-get install librsvg2-bin" >&2
    exit 1
fi
for size in 16 32 48 64 128 256; do
    mkdir -p "$icons/$size"
    rsvg-convert --width "$size" --height "$size" "$icons/kestra.svg" --output "$icons/$size/kestra.png"
    echo "rendered $icons/$size/kestra.png"
done
