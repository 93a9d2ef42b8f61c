#!/usr/bin/env bash
# Proves that the shipped program builds reproducibly: the win32 preset,
# built from two copies of this tree in folders of different names and
# lengths, one after the other, gives byte-identical executables; with our
# name and icon, with a maker's (PAGEWELL_COMPANY_NAME, PAGEWELL_COPYRIGHT,
# PAGEWELL_ICON), and sealed for a package (PAGEWELL_SEAL, the seal the
# release's pagewell-seal writes of the sample, here in a folder outside
# the trees, as release.sh keeps it). Also that src/res/Pagewell.ico is what scripts/make-icon.sh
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

# The seal of the sample package, as a release makes it.
cmake -S . -B build/release-tools -DCMAKE_BUILD_TYPE=Release -DPAGEWELL_TESTS=OFF >/dev/null &&
  cmake --build build/release-tools --target pagewell-seal -j 4 >/dev/null &&
  build/release-tools/pagewell-seal sample/package "$work/seal.txt" 2>/dev/null || {
  echo "NOT reproducible: cannot seal sample/package" >&2
  exit 1
}

for setting in ours maker sealed; do
  case "$setting" in
    ours) label="our name and icon" ;;
    maker) label="a maker's name and icon" ;;
    sealed) label="a seal of the sample package" ;;
  esac
  exes=()
  for tree in "$work/$setting-a" "$work/$setting-second-copy-of-the-tree"; do
    mkdir -p "$tree"
    tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"
    case "$setting" in
      ours) (cd "$tree" && build_win32) ;;
      maker)
        (cd "$tree" && PAGEWELL_COMPANY_NAME='Maker "Ünïcode" K.K.' PAGEWELL_COPYRIGHT='(C) 2027 Maker' \
          PAGEWELL_ICON=$work/maker.ico build_win32)
        ;;
      sealed) (cd "$tree" && PAGEWELL_SEAL=$work/seal.txt build_win32) ;;
    esac
    exes+=("$tree/build/win32/Pagewell.exe")
  done
  sha256sum "${exes[@]}" | sed "s|$work/||"
  if [ "$setting" = sealed ] && ! wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "${exes[0]}" | cmp -s - "$work/seal.txt"; then
    echo "NOT reproducible: the sealed build does not carry the seal" >&2
    failed=1
  elif cmp "${exes[@]}"; then
    echo "reproducible: both builds with $label are byte-identical"
  else
    echo "NOT reproducible: the two builds with $label differ" >&2
    failed=1
  fi
done
exit "$failed"
