#!/usr/bin/env bash
# Draws the icon of Pagewell.exe, src/res/Pagewell.ico, from its source
# src/res/Pagewell.svg: every size Windows shows, 16 to 256 pixels, the
# small ones as 32-bit bitmaps and the large ones as PNG (Windows Vista and
# later). rsvg-convert and icotool (librsvg2-bin, icoutils; scripts/setup.sh)
# give the same bytes on every run, so the committed .ico is checked against
# a fresh drawing (scripts/check-reproducible.sh) rather than drawn at build
# time, and a release machine needs neither tool.
#
#   bash scripts/make-icon.sh [OUTPUT]     default: src/res/Pagewell.ico
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
output=${1:-$repo/src/res/Pagewell.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=()
for size in 16 20 24 32 40 48 64 96 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png "$repo/src/res/Pagewell.svg" >"$work/$size.png"
  if [ "$size" -le 48 ]; then args+=("$work/$size.png"); else args+=(--raw="$work/$size.png"); fi
done
icotool --create --output="$work/Pagewell.ico" "${args[@]}"
mv "$work/Pagewell.ico" "$output"
