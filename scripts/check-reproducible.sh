#!/usr/bin/env bash
# Proves that the shipped program builds reproducibly: the win32 preset,
# built from two copies of this tree in folders of different names and
# lengths, one after the other, gives byte-identical executables; with our
# name and icon, and with a maker's (PAGEWELL_COMPANY_NAME, PAGEWELL_COPYRIGHT,
# PAGEWELL_ICON). Also that src/res/Pagewell.ico is what scripts/make-icon.sh
# draws from src/res/Pagewell.svg, with every size from 16 to 256 pixels.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-win32.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

bash scripts/make-icon.sh "$work/drawn.ico"
sizes=$(icotool --list src/res/Pagewell.ico | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
echo "src/res/Pagewell.ico: sizes $sizes"
if cmp -s "$work/drawn.ico" src/res/Pagewell.ico && [ "$sizes" = "16 20 24 32 40 48 64 96 128 256 " ]; then
  echo "reproducible: src/res/Pagewell.ico is drawn from src/res/Pagewell.svg, 16 to 256 pixels"
else
  echo "NOT reproducible: src/res/Pagewell.ico is not what scripts/make-icon.sh draws (or lacks a size)" >&2
  failed=1
fi

# A maker's icon: one size, in a folder outside the tree.
rsvg-convert --width 48 --height 48 --format png tests/release/maker-icon.svg >"$work/maker.png"
icotool --create --output="$work/maker.ico" "$work/maker.png"

for setting in ours maker; do
  label="our name and icon"
  [ "$setting" = ours ] || label="a maker's name and icon"
  exes=()
  for tree in "$work/$setting-a" "$work/$setting-second-copy-of-the-tree"; do
    mkdir -p "$tree"
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"
    if [ "$setting" = ours ]; then
      (cd "$tree" && build_win32)
    else
      (cd "$tree" && PAGEWELL_COMPANY_NAME='Maker "Ünïcode" K.K.' PAGEWELL_COPYRIGHT='(C) 2027 Maker' \
        PAGEWELL_ICON=$work/maker.ico build_win32)
    fi
    exes+=("$tree/build/win32/Pagewell.exe")
  done
  sha256sum "${exes[@]}" | sed "s|$work/||"
  if cmp "${exes[@]}"; then
    echo "reproducible: both builds with $label are byte-identical"
  else
    echo "NOT reproducible: the two builds with $label differ" >&2
    failed=1
  fi
done
exit "$failed"
