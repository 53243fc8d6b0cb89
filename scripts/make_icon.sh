#!/usr/bin/env bash
# Renders scripts/icon/icon.mvg into static/assets/images/icon.ico with 16, 32, 48 and 256 px
# images. Run it after changing the drawing and commit both files.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's ImageMagick 6; another `convert` earlier on PATH may not be ImageMagick.
CONVERT=/usr/bin/convert
out=static/assets/images/icon.ico
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")"
"$CONVERT" -background none -density 96 mvg:scripts/icon/icon.mvg -resize 256x256 -depth 8 "$work/256.png"
for size in 16 32 48; do
  "$CONVERT" "$work/256.png" -filter Lanczos -resize ${size}x${size} "$work/$size.png"
done
# Every image uncompressed: gdk-pixbuf's ICO reader misreads files that hold a PNG image.
"$CONVERT" "$work/16.png" "$work/32.png" "$work/48.png" "$work/256.png" -compress none "$out"
echo "written $out"
