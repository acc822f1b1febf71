#!/bin/sh
# Regenerates the bundle icons from icons/icon.svg.
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and png2icns (icnsutils).
set -eu
cd "$(dirname "$0")/../icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for s in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$s" -h "$s" icon.svg -o "$tmp/$s.png"
done

# Strip time stamps so a rerun on the same drawing gives the same bytes.
strip() { convert "$1" -define png:exclude-chunks=date,time -strip "PNG32:$2"; }
strip "$tmp/32.png" 32x32.png
strip "$tmp/128.png" 128x128.png
strip "$tmp/256.png" 128x128@2x.png

convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" \
  -define png:exclude-chunks=date,time icon.ico
png2icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/128.png" "$tmp/256.png" "$tmp/512.png" >/dev/null

# Development builds install with icons of their own, amber, so their menu entry never
# passes for the release's.
mkdir -p dev
sed 's/fill="#7765ff"/fill="#e8912d"/' icon.svg >dev/icon.svg
for s in 32 128 256; do rsvg-convert -w "$s" -h "$s" dev/icon.svg -o "$tmp/dev-$s.png"; done
strip "$tmp/dev-32.png" dev/32x32.png
strip "$tmp/dev-128.png" dev/128x128.png
strip "$tmp/dev-256.png" dev/128x128@2x.png
echo "icons written to $(pwd)"
