#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG, for desktops that
# do not draw SVG icons. Run again after every change to the SVG and commit
# the PNGs with it (needs rsvg-convert: apt-get install librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
id=io.kestrova.Kestrova
for size in 16 32 48 64 128 256; do
    mkdir -p "${size}x${size}"
    rsvg-convert --width "$size" --height "$size" --output "${size}x${size}/$id.png" "$id.svg"
done
