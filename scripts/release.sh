#!/usr/bin/env bash
# Builds the shipped program (the win32 preset) and signs it with
# Authenticode (SHA-256). Writes two files:
#
#   dist/Pagewell.exe   the signed program
#   dist/SHA256SUMS     its hash, in the format of sha256sum
#
# The certificate comes from the environment:
#   PAGEWELL_SIGN_PFX            a PKCS#12 file (.pfx/.p12): the code-signing
#                                certificate, its private key and, best, its chain
#   PAGEWELL_SIGN_PASSWORD       the password of that file; read from the
#                                environment only, never put on a command line
#   PAGEWELL_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional): the
#                                signature then stays valid after the
#                                certificate expires
#   PAGEWELL_SIGN_CAFILE         the root certificates to verify the chain
#                                against, when the .pfx lacks its root
#                                (default: the system's, /etc/ssl/certs)
#   PAGEWELL_DIST                the output folder (default: dist)
# Without PAGEWELL_SIGN_PFX it signs with a throwaway self-signed
# certificate and says that the result is test-signed, not for shipping.
#
# Before it ends, it checks that the signature verifies against the
# certificate used, and that the Authenticode digest of the signed file is
# the digest of the unsigned build: whoever rebuilds this commit gets an
# executable with the same digest (scripts/verify-release.sh does that).
# On any failure it exits non-zero and leaves no Pagewell.exe in the output.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
# Paths given relative to where the script was called from, as a maker
# would expect, not to the checkout it changes into.
absolute() { case "$1" in /*|"") echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
PAGEWELL_SIGN_PFX=$(absolute "${PAGEWELL_SIGN_PFX:-}")
PAGEWELL_SIGN_CAFILE=$(absolute "${PAGEWELL_SIGN_CAFILE:-}")
dist=$(absolute "${PAGEWELL_DIST:-$repo/dist}")
cd "$repo"
source scripts/authenticode.sh

fail() {
  echo "release: $*" >&2
  exit 1
}

bash scripts/setup.sh

work=$(mktemp -d)
# A copy that stopped half way (a full disk) leaves no .partial behind.
trap 'rm -rf "$work" "$dist/Pagewell.exe.partial" "$dist/SHA256SUMS.partial"' EXIT
# Nothing in the output folder may look like a release that this run did
# not finish.
mkdir -p "$dist"
rm -f "$dist/Pagewell.exe" "$dist/SHA256SUMS"

echo "release: building the win32 preset"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Pagewell >/dev/null
unsigned=$repo/build/win32/Pagewell.exe
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build/win32/CMakeCache.txt"
if commit=$(git rev-parse --short HEAD 2>/dev/null); then
  if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "release: WARNING: the tree has uncommitted changes; a rebuild of $commit will not match" >&2
    commit="$commit with uncommitted changes"
  fi
else
  commit="no git checkout"
fi
echo "release: Pagewell $version ($commit)"

# The password travels in this unexported variable only: into openssl
# through the environment of that one command (env:), into osslsigncode on
# standard input. No other program inherits it.
PAGEWELL_RELEASE_PASSWORD=
test_signed=0
if [ -n "${PAGEWELL_SIGN_PFX:-}" ]; then
  pfx=$PAGEWELL_SIGN_PFX
  [ -f "$pfx" ] && [ -r "$pfx" ] || fail "cannot read the certificate file $pfx (PAGEWELL_SIGN_PFX)"
  PAGEWELL_RELEASE_PASSWORD=${PAGEWELL_SIGN_PASSWORD:-}
  export -n PAGEWELL_SIGN_PASSWORD 2>/dev/null || true
else
  test_signed=1
  pfx=$work/test-signing.pfx
  PAGEWELL_RELEASE_PASSWORD=$(openssl rand -hex 16)
  openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=Pagewell test signing, not for shipping" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$work/test-key.pem" -out "$work/test-cert.pem" 2>"$work/openssl.log" ||
    fail "cannot make a test certificate: $(cat "$work/openssl.log")"
  PAGEWELL_RELEASE_PASSWORD=$PAGEWELL_RELEASE_PASSWORD openssl pkcs12 -export -inkey "$work/test-key.pem" -in "$work/test-cert.pem" -out "$pfx" \
    -passout env:PAGEWELL_RELEASE_PASSWORD 2>"$work/openssl.log" ||
    fail "cannot make a test certificate: $(cat "$work/openssl.log")"
fi

# Opening the file proves the password; its certificates are what the
# signature must verify against. OpenSSL 3 reads the old RC2-encrypted
# files of some Windows exports only with its legacy provider.
read_pfx() {  # read_pfx <output> <openssl pkcs12 options...>
  local out=$1
  shift
  PAGEWELL_RELEASE_PASSWORD=$PAGEWELL_RELEASE_PASSWORD \
    openssl pkcs12 -in "$pfx" -passin env:PAGEWELL_RELEASE_PASSWORD -out "$out" "$@" 2>/dev/null ||
    PAGEWELL_RELEASE_PASSWORD=$PAGEWELL_RELEASE_PASSWORD openssl pkcs12 -legacy -in "$pfx" -passin env:PAGEWELL_RELEASE_PASSWORD -out "$out" "$@" 2>/dev/null
}
read_pfx "$work/signer.pem" -nokeys -clcerts ||
  fail "cannot open $pfx: wrong password (PAGEWELL_SIGN_PASSWORD), or not a PKCS#12 file"
read_pfx "$work/chain.pem" -nokeys || fail "cannot read the certificates of $pfx"
# The key stays inside openssl: only its count is looked at.
keys=$(read_pfx /dev/stdout -nocerts -nodes | grep -c 'BEGIN .*PRIVATE KEY' || true)
[ "$keys" -ge 1 ] || fail "$pfx holds no private key: it cannot sign"
grep -q 'BEGIN CERTIFICATE' "$work/signer.pem" || fail "$pfx holds no certificate of its own key"
openssl x509 -in "$work/signer.pem" -noout -checkend 0 >/dev/null ||
  fail "the certificate in $pfx has expired ($(openssl x509 -in "$work/signer.pem" -noout -enddate))"
usage=$(openssl x509 -in "$work/signer.pem" -noout -ext extendedKeyUsage 2>/dev/null || true)
if [ -n "$usage" ] && ! grep -q 'Code Signing' <<<"$usage"; then
  fail "the certificate in $pfx is not for code signing (extended key usage:$(tail -n +2 <<<"$usage" | tr -s ' \n' ' '))"
fi
subject=$(openssl x509 -in "$work/signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
serial=$(openssl x509 -in "$work/signer.pem" -noout -serial | sed 's/^serial=//')
echo "release: signing with \"$subject\" (serial $serial)"

sign=(osslsigncode sign -pkcs12 "$pfx" -h sha256 -n "Pagewell $version")
# osslsigncode reads a password from standard input with "-readpass -";
# an empty one it cannot read there, and needs none.
[ -z "$PAGEWELL_RELEASE_PASSWORD" ] || sign+=(-readpass -)
[ -z "${PAGEWELL_SIGN_TIMESTAMP_URL:-}" ] || sign+=(-ts "$PAGEWELL_SIGN_TIMESTAMP_URL")
signed=$work/Pagewell.exe
printf '%s' "$PAGEWELL_RELEASE_PASSWORD" |
  "${sign[@]}" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1 ||
  fail "signing failed: $(grep -v '^Succeeded' "$work/sign.log" | tr '\n' ' ')"

# The signature verifies against the certificates of the .pfx (and the
# roots given or the system's, for a chain that ends outside it), and its
# signer is the certificate of the key.
roots=${PAGEWELL_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
if [ -n "${PAGEWELL_SIGN_CAFILE:-}" ] && [ ! -r "$roots" ]; then
  fail "cannot read the root certificates $roots (PAGEWELL_SIGN_CAFILE)"
fi
cat "$work/chain.pem" >"$work/trusted.pem"
[ ! -r "$roots" ] || cat "$roots" >>"$work/trusted.pem"
osslsigncode verify -CAfile "$work/trusted.pem" -in "$signed" >"$work/verify.log" 2>&1 ||
  fail "the signature does not verify: $(grep -iE 'error|fail|verif' "$work/verify.log" | tr '\n' ' ')"
signer_serial=$(awk '/Signer #0:/ { found = 1 } found && /Serial :/ { print $3; exit }' "$work/verify.log")
[ "$signer_serial" = "$serial" ] ||
  fail "the file is signed by serial $signer_serial, not by the certificate used ($serial)"

# The signed file has the digest of the unsigned build.
unsigned_digest=$(authenticode_digest "$unsigned" "$work") || fail "cannot compute the Authenticode digest of $unsigned"
signed_digest=$(authenticode_digest "$signed" "$work") || fail "cannot compute the Authenticode digest of the signed file"
in_signature=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$work/verify.log")
[ -n "$unsigned_digest" ] && [ "$signed_digest" = "$unsigned_digest" ] && [ "$in_signature" = "$unsigned_digest" ] ||
  fail "Authenticode digests differ: unsigned build $unsigned_digest, signed file $signed_digest, signature $in_signature"

cp "$signed" "$dist/Pagewell.exe.partial"
(cd "$dist" && sha256sum Pagewell.exe.partial | sed 's/\.partial$//' >SHA256SUMS.partial)
mv "$dist/SHA256SUMS.partial" "$dist/SHA256SUMS"
mv "$dist/Pagewell.exe.partial" "$dist/Pagewell.exe"

echo "release: wrote $dist/Pagewell.exe and $dist/SHA256SUMS"
echo "release: Authenticode digest (SHA-256) $unsigned_digest, the same as the unsigned build's"
sed 's/^/release: /' "$dist/SHA256SUMS"
if [ -n "${PAGEWELL_SIGN_TIMESTAMP_URL:-}" ]; then
  echo "release: timestamped by $PAGEWELL_SIGN_TIMESTAMP_URL"
fi
if [ "$test_signed" -eq 1 ]; then
  echo "release: TEST-SIGNED, NOT FOR SHIPPING: no certificate was given (PAGEWELL_SIGN_PFX), so a"
  echo "release: throwaway self-signed one was used; Windows will not trust it."
fi
