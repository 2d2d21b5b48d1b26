#!/usr/bin/env bash
# Regenerates the PNG icons from wardkeep.svg. The PNGs are kept in the tree so a
# build never needs librsvg; run this after changing the drawing and commit all three.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 32; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
    --output "$here/wardkeep-$size.png" "$here/wardkeep.svg"
done
