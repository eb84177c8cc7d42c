#!/usr/bin/env bash
# Renders the application icon's PNGs, embedded in the program, from the SVG
# beside this script. Run it after changing the SVG (needs librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 256; do
    rsvg-convert -w "$size" -h "$size" io.kestrova.Kestrova.svg -o "io.kestrova.Kestrova-$size.png"
done
