#!/usr/bin/env bash
# Checks that a signed Pagewell.exe was built from this checkout: builds the
# win32 preset (reproducible: the same commit gives the same bytes on any
# machine set up by scripts/setup.sh) and compares.
#
#   bash scripts/verify-release.sh path/to/Pagewell.exe
#
# Two checks, either of them enough: the Authenticode digest of the signed
# file (what the signature covers) equals that of the fresh build, and the
# signed file with its signature removed is the fresh build, byte for byte.
# A release made with PAGEWELL_COMPANY_NAME, PAGEWELL_COPYRIGHT or
# PAGEWELL_ICON is checked with the same set. Says nothing about who signed
# it: `osslsigncode verify -CAfile ROOTS -in FILE` shows the signer. Exits
# non-zero when the file does not match.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bash scripts/verify-release.sh <signed Pagewell.exe>" >&2; exit 2; }
release=$(realpath "$1")
[ -z "${PAGEWELL_ICON:-}" ] || PAGEWELL_ICON=$(realpath "$PAGEWELL_ICON")
cd "$(dirname "$0")/.."
source scripts/authenticode.sh
source scripts/build-win32.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_win32
built=build/win32/Pagewell.exe

release_digest=$(authenticode_digest "$release" "$work")
built_digest=$(authenticode_digest "$built" "$work")
echo "release:   $release_digest  $release"
echo "this tree: $built_digest  $built ($(git rev-parse --short HEAD 2>/dev/null || echo 'no git'))"

osslsigncode remove-signature -in "$release" -out "$work/unsigned.exe" >/dev/null
if [ -n "$built_digest" ] && [ "$release_digest" = "$built_digest" ] && cmp -s "$work/unsigned.exe" "$built"; then
  echo "verify-release: MATCH: the release is this source's build plus a signature"
else
  echo "verify-release: NO MATCH: the release was not built from this source" >&2
  exit 1
fi
