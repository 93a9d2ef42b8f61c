#!/usr/bin/env bash
# Proves that the shipped program builds reproducibly: the win32 preset,
# built from two copies of this tree in folders of different names and
# lengths, one after the other, gives byte-identical executables.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

exes=()
for tree in "$work/a" "$work/second-copy-of-the-tree"; do
  mkdir -p "$tree"
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$tree"
  (cd "$tree" && cmake --preset win32 >/dev/null && cmake --build --preset win32 --target Pagewell >/dev/null)
  exes+=("$tree/build/win32/Pagewell.exe")
done

sha256sum "${exes[@]}" | sed "s|$work/||"
if cmp "${exes[@]}"; then
  echo "reproducible: both builds are byte-identical"
else
  echo "NOT reproducible: the two builds differ" >&2
  exit 1
fi
