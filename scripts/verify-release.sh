#!/usr/bin/env bash
# Checks that a signed Pagewell.exe was built from this checkout: builds the
# win32 preset (reproducible: the same commit gives the same bytes on any
# machine set up by scripts/setup.sh) and compares.
#
#   bash scripts/verify-release.sh path/to/Pagewell.exe
#
# Three checks: the Authenticode digest of the signed file equals that of
# the fresh build, so does the digest its signature holds (what the signer
# signed), and the signed file with its signature removed is the fresh
# build, byte for byte. A sealed release is built again with its own seal,
# taken from its resources (wrestool), so no package is needed; a seal
# edited after signing changes the digest, and the signature no longer holds
# it. A release made with PAGEWELL_COMPANY_NAME, PAGEWELL_COPYRIGHT or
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

# The seal the release carries, if any, goes into the fresh build.
PAGEWELL_SEAL=
if wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "$release" >"$work/seal.txt" 2>/dev/null &&
  [ -s "$work/seal.txt" ]; then
  PAGEWELL_SEAL=$work/seal.txt
  echo "seal:      $(($(wc -l <"$work/seal.txt") - 1)) files, taken from the release"
else
  echo "seal:      none (an unsealed release)"
fi
export PAGEWELL_SEAL
build_win32
built=build/win32/Pagewell.exe

release_digest=$(authenticode_digest "$release" "$work")
built_digest=$(authenticode_digest "$built" "$work")
echo "release:   $release_digest  $release"
echo "this tree: $built_digest  $built ($(git rev-parse --short HEAD 2>/dev/null || echo 'no git'))"

# What the signature holds, whoever signed it (its chain is not judged here).
signed_digest=$({ osslsigncode verify -in "$release" 2>/dev/null || true; } |
  sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' | head -n 1)
echo "signed:    ${signed_digest:-none}  (the digest in its signature)"

osslsigncode remove-signature -in "$release" -out "$work/unsigned.exe" >/dev/null 2>&1 || rm -f "$work/unsigned.exe"
if [ -n "$built_digest" ] && [ "$release_digest" = "$built_digest" ] && [ "$signed_digest" = "$built_digest" ] &&
  cmp -s "$work/unsigned.exe" "$built"; then
  echo "verify-release: MATCH: the release is this source's build plus a signature"
elif [ -n "$built_digest" ] && [ "$release_digest" = "$built_digest" ] && [ -n "$signed_digest" ]; then
  echo "verify-release: NO MATCH: the file was changed after it was signed: its signature holds another digest" >&2
  exit 1
else
  echo "verify-release: NO MATCH: the release was not built from this source" >&2
  exit 1
fi
