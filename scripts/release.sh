#!/usr/bin/env bash
# Builds the shipped program (the win32 preset), sealed for one package,
# and signs it with Authenticode (SHA-256). Writes two files:
#
#   dist/Pagewell.exe   the signed program
#   dist/SHA256SUMS     its hash, in the format of sha256sum
#
#   bash scripts/release.sh --package DIR               sign with the maker's
#                                                       key (below)
#   bash scripts/release.sh --package DIR --test-sign   sign with a throwaway
#                              certificate, for tests only: Windows trusts none
#   bash scripts/release.sh --package DIR --unsigned    to sign elsewhere:
#                              write only the build, dist/unsigned/Pagewell.exe;
#                              dist/Pagewell.exe and SHA256SUMS stay as they are
#   bash scripts/release.sh --package DIR --signed FILE take FILE, signed
#                              elsewhere, prove that it is this build (with the
#                              same package and maker's settings), release it
#
# The seal: --package DIR reads the package folder DIR as the program would
# (its ZA or ZBC payload) and puts into the program, before it is signed, the
# list of every file a run can install from it (each PDF a route copies and
# each Version.txt), with its size and SHA-256 (pagewell-seal). A file no
# run would install is not sealed, and is named. The signed program then
# goes into DIR, beside its payload. --unsealed instead of --package makes a
# program without a seal, which installs whatever lies beside it: for tests
# that run one program on many payloads, never for shipping. One of the two
# is always given.
#
# The key comes from the environment, in one of two forms:
#   a PKCS#12 file
#     PAGEWELL_SIGN_PFX            the file (.pfx/.p12): the code-signing
#                                  certificate, its private key and, best,
#                                  its chain
#     PAGEWELL_SIGN_PASSWORD       its password
#   a key on a PKCS#11 token or HSM
#     PAGEWELL_SIGN_KEY            a pkcs11: URI (RFC 7512) naming the key
#     PAGEWELL_SIGN_PKCS11_MODULE  the token's PKCS#11 module (.so)
#     PAGEWELL_SIGN_PIN            its PIN
#     PAGEWELL_SIGN_CERT           the code-signing certificate, then its
#                                  chain, PEM
# and for either:
#   PAGEWELL_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional): the
#                                signature then stays valid after the
#                                certificate expires
#   PAGEWELL_SIGN_CAFILE         the root certificates the signing chain must
#                                end at (default: the system's trusted roots,
#                                /etc/ssl/certs); a certificate passed with
#                                the key is never trusted for being passed
#   PAGEWELL_SIGN_DESCRIPTION    the description in the signature, which
#                                Windows shows (default: name and version)
#   PAGEWELL_DIST                the output folder (default: dist)
# and for the build (scripts/build-win32.sh): PAGEWELL_COMPANY_NAME,
# PAGEWELL_COPYRIGHT and PAGEWELL_ICON.
# The password and the PIN are read from the environment only; they reach
# osslsigncode through a file only this user can read, removed after
# signing, and openssl through its environment, never a command line.
#
# Before it ends, it checks that the signature verifies against the
# certificate used, and that the Authenticode digest of the signed file is
# the digest of the unsigned build: whoever rebuilds this commit gets an
# executable with the same digest (scripts/verify-release.sh does that).
# On any failure it exits non-zero and leaves no Pagewell.exe in the output.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  echo "usage: bash scripts/release.sh (--package PACKAGE_FOLDER | --unsealed) [--test-sign | --unsigned | --signed FILE]" >&2
  exit 2
}
fail() {
  echo "release: $*" >&2
  exit 1
}

# --- The command line: which mode (sign, unsigned, signed), and the seal ---

parse_arguments() {
  mode=sign
  test_sign=0
  signed_elsewhere=
  package=
  unsealed=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --test-sign) test_sign=1 ;;
      --package)
        [ $# -ge 2 ] && [ -z "$package" ] || usage
        package=$2
        shift
        ;;
      --unsealed) unsealed=1 ;;
      --unsigned) mode=unsigned ;;
      --signed)
        [ $# -ge 2 ] || usage
        mode=signed
        signed_elsewhere=$2
        shift
        ;;
      *) usage ;;
    esac
    shift
  done
  [ "$mode" = sign ] || [ "$test_sign" -eq 0 ] || usage
  [ -z "$package" ] || [ "$unsealed" -eq 0 ] || usage
}

# --- What every mode does first --------------------------------------------

# Paths made absolute, the secrets kept in this shell, a scratch folder.
prepare() {
  # Paths given relative to where the script was called from, as a maker
  # would expect, not to the checkout it changes into.
  absolute() { case "$1" in /* | "") echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
  local name
  for name in PAGEWELL_SIGN_PFX PAGEWELL_SIGN_CAFILE PAGEWELL_SIGN_CERT PAGEWELL_SIGN_PKCS11_MODULE PAGEWELL_ICON; do
    printf -v "$name" '%s' "$(absolute "${!name:-}")"
  done
  export PAGEWELL_ICON
  signed_elsewhere=$(absolute "$signed_elsewhere")
  package=$(absolute "$package")
  dist=$(absolute "${PAGEWELL_DIST:-$repo/dist}")
  cd "$repo"
  source scripts/authenticode.sh
  source scripts/build-win32.sh

  # The secrets stay in this shell: no program started from here inherits them.
  password=${PAGEWELL_SIGN_PASSWORD:-}
  pin=${PAGEWELL_SIGN_PIN:-}
  export -n PAGEWELL_SIGN_PASSWORD PAGEWELL_SIGN_PIN 2>/dev/null || true

  work=$(mktemp -d)
  # A copy that stopped half way (a full disk) leaves no .partial behind, and
  # the secret's file goes whatever happens.
  trap 'rm -rf "$work" "$dist/Pagewell.exe.partial" "$dist/SHA256SUMS.partial" "$dist/unsigned/Pagewell.exe.partial"' EXIT
}

# Nothing in the output folder may look like a release that this run did
# not finish. A build to sign elsewhere is no release: it leaves the last
# one as it is. Then the package (or --unsealed) is asked for.
clear_output() {
  mkdir -p "$dist"
  [ "$mode" = unsigned ] || rm -f "$dist/Pagewell.exe" "$dist/SHA256SUMS"
  if [ -z "$package" ] && [ "$unsealed" -eq 0 ]; then
    echo "release: which package is this program for? --package PACKAGE_FOLDER seals the files of that package into it (what a maker ships); --unsealed makes a program without a seal, which installs whatever lies beside it (for tests, never for shipping)" >&2
    exit 2
  fi
  [ -z "$package" ] || [ -d "$package" ] || fail "the package folder $package (--package) is not a folder"
}

# The seal, made by the program's own core as the package check models it,
# on this machine (a Release build of the tools alone); then the program.
seal_and_build() {
  bash scripts/setup-release.sh
  if [ -n "$package" ]; then
    echo "release: sealing the package $package"
    local tools=$repo/build/release-tools log=$work/tools.log
    { cmake -S "$repo" -B "$tools" -DCMAKE_BUILD_TYPE=Release -DPAGEWELL_TESTS=OFF &&
      cmake --build "$tools" --target pagewell-seal -j 4; } >"$log" 2>&1 ||
      fail "cannot build pagewell-seal: $(tail -n 20 "$log" | tr '\n' ' ')"
    "$tools/pagewell-seal" "$package" "$work/seal.txt" 2>"$work/seal.log" ||
      fail "cannot seal $package: $(sed 's/^pagewell-seal: //' "$work/seal.log" | tr '\n' ' ')"
    sed 's/^pagewell-seal: /release: /' "$work/seal.log"
    export PAGEWELL_SEAL=$work/seal.txt
  else
    echo "release: UNSEALED (--unsealed): the program installs whatever lies beside it; not for shipping"
    export PAGEWELL_SEAL=
  fi

  echo "release: building the win32 preset"
  build_win32 || fail "the build failed"
  unsigned=$repo/build/win32/Pagewell.exe
  cache() { sed -n "s/^$1:STATIC=//p" build/win32/CMakeCache.txt; }
  product=$(cache CMAKE_PROJECT_NAME)
  version=$(cache CMAKE_PROJECT_VERSION)
  [ -n "$product" ] && [ -n "$version" ] || fail "no project name or version in build/win32/CMakeCache.txt"
  local commit
  if commit=$(git rev-parse --short HEAD 2>/dev/null); then
    if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
      echo "release: WARNING: the tree has uncommitted changes; a rebuild of $commit will not match" >&2
      commit="$commit with uncommitted changes"
    fi
  else
    commit="no git checkout"
  fi
  echo "release: $product $version ($commit)"
  unsigned_digest=$(authenticode_digest "$unsigned" "$work") || fail "cannot compute the Authenticode digest of $unsigned"
  [ -n "$unsigned_digest" ] || fail "cannot compute the Authenticode digest of $unsigned"
}

# The roots the signing chain must end at: those given, or the system's.
# Never a certificate that came with the key or the signed file: a chain is
# trusted because the machine or the maker trusts its root, on every route.
trusted_roots() {
  local roots=${PAGEWELL_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
  if [ -n "${PAGEWELL_SIGN_CAFILE:-}" ] && { [ ! -f "$roots" ] || [ ! -r "$roots" ]; }; then
    fail "cannot read the root certificates $roots (PAGEWELL_SIGN_CAFILE)"
  fi
  : >"$work/trusted.pem"
  [ ! -r "$roots" ] || cat "$roots" >>"$work/trusted.pem"
}

# --- Reading programs and certificates --------------------------------------

# version_text <exe> <key>: a text of the exe's version information
# (CompanyName, LegalCopyright, FileVersion), read from its resources.
version_text() {
  wrestool -x --raw --type=16 "$1" 2>/dev/null | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr '\0' '\n' |
    awk -v key="$2" 'found && $0 != "" { print; exit } substr($0, length($0) - length(key) + 1) == key { found = 1 }'
}
# resource_digest <exe> <wrestool selection...>: one hash of the resources.
resource_digest() {
  local exe=$1
  shift
  wrestool -x --raw "$@" "$exe" 2>/dev/null | sha256sum | cut -d' ' -f1
}
# differences <signed exe> <this build>: which of the maker's settings, and
# the seal, the signed file was built with otherwise, as one clause.
differences() {
  local diffs=() key var ours theirs
  for key in CompanyName:PAGEWELL_COMPANY_NAME LegalCopyright:PAGEWELL_COPYRIGHT; do
    var=${key#*:}
    key=${key%%:*}
    theirs=$(version_text "$1" "$key")
    ours=$(version_text "$2" "$key")
    [ "$theirs" = "$ours" ] || diffs+=("its $key is \"$theirs\", this build's \"$ours\" ($var)")
  done
  [ "$(resource_digest "$1" --type=14)$(resource_digest "$1" --type=3)" = \
    "$(resource_digest "$2" --type=14)$(resource_digest "$2" --type=3)" ] ||
    diffs+=("its icon is not this build's ${PAGEWELL_ICON:-src/res/Pagewell.ico} (PAGEWELL_ICON)")
  local seal_theirs seal_ours
  seal_theirs=$(wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "$1" 2>/dev/null | sha256sum | cut -d' ' -f1)
  seal_ours=$(wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "$2" 2>/dev/null | sha256sum | cut -d' ' -f1)
  empty=$(sha256sum </dev/null | cut -d' ' -f1)
  if [ "$seal_theirs" != "$seal_ours" ]; then
    if [ "$seal_theirs" = "$empty" ]; then
      diffs+=("it carries no seal, this build the seal of $package (--unsealed)")
    elif [ "$seal_ours" = "$empty" ]; then
      diffs+=("it carries a seal, this build none (--package with the package it was sealed for)")
    else
      diffs+=("its seal is not that of $package as it is now (--package)")
    fi
  fi
  if [ ${#diffs[@]} -eq 0 ]; then
    echo "its maker's settings and seal are this build's, so its code is another's: FileVersion $(version_text "$1" FileVersion), this build's $(version_text "$2" FileVersion), or another commit"
  else
    local IFS=';'
    echo "it differs in:${diffs[*]/#/ }"
  fi
}

# check_signer <PEM of the signer> <where it came from>: a certificate that
# can sign code today; sets subject and serial.
check_signer() {
  openssl x509 -in "$1" -noout -checkend 0 >/dev/null ||
    fail "the certificate in $2 has expired ($(openssl x509 -in "$1" -noout -enddate))"
  local usage
  usage=$(openssl x509 -in "$1" -noout -ext extendedKeyUsage 2>/dev/null || true)
  if [ -n "$usage" ] && ! grep -q 'Code Signing' <<<"$usage"; then
    fail "the certificate in $2 is not for code signing (extended key usage:$(tail -n +2 <<<"$usage" | tr -s ' \n' ' '))"
  fi
  subject=$(openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')
  serial=$(openssl x509 -in "$1" -noout -serial | sed 's/^serial=//')
}

# verify_signature <file> <trusted roots>: the signature verifies; a chain
# that ends at no trusted root is told as such.
verify_signature() {
  if ! osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1; then
    local why
    why=$(grep -iE 'error|fail|verif' "$work/verify.log" | tr '\n' ' ')
    if grep -qiE 'unable to get (local )?issuer certificate|self.signed certificate in certificate chain|unable to verify the first certificate' \
      "$work/verify.log"; then
      fail "the signature's certificate chain ends at no trusted root: name the root certificate(s) of its CA, PEM, in PAGEWELL_SIGN_CAFILE ($why)"
    fi
    fail "the signature does not verify: $why"
  fi
}

# read_pfx <output> <openssl pkcs12 options...>: opening the file proves the
# password. OpenSSL 3 reads the old RC2-encrypted files of some Windows
# exports only with its legacy provider.
read_pfx() {
  local out=$1
  shift
  PAGEWELL_RELEASE_SECRET=$secret \
    openssl pkcs12 -in "$pfx" -passin env:PAGEWELL_RELEASE_SECRET -out "$out" "$@" 2>/dev/null ||
    PAGEWELL_RELEASE_SECRET=$secret \
      openssl pkcs12 -legacy -in "$pfx" -passin env:PAGEWELL_RELEASE_SECRET -out "$out" "$@" 2>/dev/null
}

# --- Signing here: the key's route, its signer, the signature ---------------

# Which key, decided before anything is built: route is test, pfx or token.
choose_key() {
  route=
  secret=
  local pfx_set=${PAGEWELL_SIGN_PFX:+1}
  local token_set=${PAGEWELL_SIGN_KEY:+1}${PAGEWELL_SIGN_PKCS11_MODULE:+1}${PAGEWELL_SIGN_CERT:+1}
  if [ -n "$pfx_set" ] && [ -n "$token_set" ]; then
    fail "both a PKCS#12 file (PAGEWELL_SIGN_PFX) and a token key (PAGEWELL_SIGN_KEY, PAGEWELL_SIGN_CERT, PAGEWELL_SIGN_PKCS11_MODULE) are set; set one"
  elif [ "$test_sign" -eq 1 ]; then
    [ -z "$pfx_set$token_set" ] || fail "--test-sign signs with a throwaway certificate; unset PAGEWELL_SIGN_PFX and PAGEWELL_SIGN_KEY"
    route="test"
  elif [ -n "$pfx_set" ]; then
    route=pfx
    secret=$password
  elif [ -n "$token_set" ]; then
    route=token
    secret=$pin
    local name
    for name in PAGEWELL_SIGN_KEY PAGEWELL_SIGN_PKCS11_MODULE PAGEWELL_SIGN_CERT; do
      [ -n "${!name:-}" ] || fail "a key on a token needs PAGEWELL_SIGN_KEY, PAGEWELL_SIGN_PKCS11_MODULE and PAGEWELL_SIGN_CERT; $name is not set"
    done
  else
    fail "no signing key: set PAGEWELL_SIGN_PFX (and PAGEWELL_SIGN_PASSWORD) for a PKCS#12 file, or PAGEWELL_SIGN_KEY, PAGEWELL_SIGN_PKCS11_MODULE, PAGEWELL_SIGN_CERT (and PAGEWELL_SIGN_PIN) for a key on a token; --unsigned and --signed FILE sign elsewhere; --test-sign makes a test-signed build that is not for shipping"
  fi
}

# The throwaway certificate of --test-sign, in a PKCS#12 file.
make_test_certificate() {
  secret=$(openssl rand -hex 16)
  pfx=$work/test-signing.pfx
  openssl req -x509 -newkey rsa:3072 -nodes -days 30 -subj "/CN=Pagewell test signing, not for shipping" \
    -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning \
    -keyout "$work/test-key.pem" -out "$work/test-cert.pem" 2>"$work/openssl.log" ||
    fail "cannot make a test certificate: $(cat "$work/openssl.log")"
  PAGEWELL_RELEASE_SECRET=$secret openssl pkcs12 -export -inkey "$work/test-key.pem" -in "$work/test-cert.pem" \
    -out "$pfx" -passout env:PAGEWELL_RELEASE_SECRET 2>"$work/openssl.log" ||
    fail "cannot make a test certificate: $(cat "$work/openssl.log")"
}

# The signer's certificate and its chain, from the token's files.
signer_of_token() {
  cert=$PAGEWELL_SIGN_CERT
  module=$PAGEWELL_SIGN_PKCS11_MODULE
  [ -f "$cert" ] && [ -r "$cert" ] || fail "cannot read the certificate file $cert (PAGEWELL_SIGN_CERT)"
  [ -f "$module" ] && [ -r "$module" ] || fail "cannot read the PKCS#11 module $module (PAGEWELL_SIGN_PKCS11_MODULE)"
  [[ "$PAGEWELL_SIGN_KEY" == pkcs11:* ]] || fail "PAGEWELL_SIGN_KEY is not a pkcs11: URI"
  engine=$(openssl version -e | sed -n 's/^ENGINESDIR: "\(.*\)"$/\1/p')/pkcs11.so
  [ -f "$engine" ] || fail "no PKCS#11 engine for openssl at $engine (Debian: libengine-pkcs11-openssl)"
  openssl x509 -in "$cert" -out "$work/signer.pem" 2>/dev/null ||
    fail "$cert holds no PEM certificate (PAGEWELL_SIGN_CERT)"
  cp "$cert" "$work/chain.pem"
  check_signer "$work/signer.pem" "$cert"
}

# The signer's certificate and its chain, from the PKCS#12 file, whose
# certificates are what the signature must verify against.
signer_of_pfx() {
  read_pfx "$work/signer.pem" -nokeys -clcerts ||
    fail "cannot open $pfx: wrong password (PAGEWELL_SIGN_PASSWORD), or not a PKCS#12 file"
  read_pfx "$work/chain.pem" -nokeys || fail "cannot read the certificates of $pfx"
  # The key stays inside openssl: only its count is looked at.
  local keys
  keys=$(read_pfx /dev/stdout -nocerts -nodes | grep -c 'BEGIN .*PRIVATE KEY' || true)
  [ "$keys" -ge 1 ] || fail "$pfx holds no private key: it cannot sign"
  grep -q 'BEGIN CERTIFICATE' "$work/signer.pem" || fail "$pfx holds no certificate of its own key"
  check_signer "$work/signer.pem" "$pfx"
}

# The reason a signing failed, from osslsigncode's log.
signing_failure() {
  local log=$1
  if [ "$route" = token ]; then
    if grep -qE 'Login failed|PIN incorrect|CKR_PIN' "$log"; then
      echo "signing failed: the token refused the PIN; set PAGEWELL_SIGN_PIN to the token's user PIN"
    elif grep -qE 'Unable to load module|C_GetFunctionList' "$log"; then
      echo "signing failed: $module is no PKCS#11 module; set PAGEWELL_SIGN_PKCS11_MODULE to the token's module (.so)"
    elif grep -qE 'No matching initialized token' "$log"; then
      echo "signing failed: no token named in PAGEWELL_SIGN_KEY is present; fix its token= part, or attach the token"
    elif grep -qE 'private key was not found|object not found' "$log"; then
      echo "signing failed: the token holds no key that PAGEWELL_SIGN_KEY names; set it to the key's pkcs11: URI (pkcs11-tool --list-objects)"
    else
      echo "signing failed (PAGEWELL_SIGN_KEY, PAGEWELL_SIGN_PIN, PAGEWELL_SIGN_PKCS11_MODULE)"
    fi
  elif [ -n "${PAGEWELL_SIGN_TIMESTAMP_URL:-}" ] && grep -qiE 'timestamp|curl|connect' "$log"; then
    echo "signing failed: the timestamp server cannot be reached; check PAGEWELL_SIGN_TIMESTAMP_URL"
  else
    echo "signing failed"
  fi
}

# Signs the build with the chosen key into $work/Pagewell.exe, and proves
# the signature: it verifies, its chain ending at a trusted root, and its
# signer is the certificate of the key.
sign_build() {
  case "$route" in
    test) make_test_certificate ;;
    pfx)
      pfx=$PAGEWELL_SIGN_PFX
      [ -f "$pfx" ] && [ -r "$pfx" ] || fail "cannot read the certificate file $pfx (PAGEWELL_SIGN_PFX)"
      ;;
  esac
  if [ "$route" = token ]; then
    signer_of_token
  else
    signer_of_pfx
  fi
  echo "release: signing with \"$subject\" (serial $serial)"

  description=${PAGEWELL_SIGN_DESCRIPTION:-$product $version}
  local sign=(osslsigncode sign -h sha256 -n "$description")
  if [ "$route" = token ]; then
    sign+=(-pkcs11engine "$engine" -pkcs11module "$module" -certs "$cert" -key "$PAGEWELL_SIGN_KEY")
  else
    sign+=(-pkcs12 "$pfx")
  fi
  # An empty secret osslsigncode cannot read from a file, and needs none.
  if [ -n "$secret" ]; then
    (umask 077 && printf '%s' "$secret" >"$work/secret")
    sign+=(-readpass "$work/secret")
  fi
  [ -z "${PAGEWELL_SIGN_TIMESTAMP_URL:-}" ] || sign+=(-ts "$PAGEWELL_SIGN_TIMESTAMP_URL")
  signed=$work/Pagewell.exe
  local status=0
  "${sign[@]}" -in "$unsigned" -out "$signed" >"$work/sign.log" 2>&1 || status=$?
  rm -f "$work/secret"
  if [ "$status" -ne 0 ]; then
    echo "release: $(signing_failure "$work/sign.log")" >&2
    grep -v '^Succeeded' "$work/sign.log" | sed 's/^/release: osslsigncode: /' >&2
    exit 1
  fi

  # The throwaway certificate of --test-sign is the one root of its own
  # route, trusted by nothing else.
  [ "$route" != test ] || cp "$work/test-cert.pem" "$work/trusted.pem"
  verify_signature "$signed" "$work/trusted.pem"
  local signer_serial
  signer_serial=$(awk '/Signer #0:/ { found = 1 } found && /Serial :/ { print $3; exit }' "$work/verify.log")
  [ "$signer_serial" = "$serial" ] ||
    fail "the file is signed by serial $signer_serial, not by the certificate used ($serial)"
  signed_digest=$(authenticode_digest "$signed" "$work") || fail "cannot compute the Authenticode digest of $signed"
}

# --- A file signed elsewhere: this build, and a signature that verifies ----

take_signed_elsewhere() {
  signed=$work/signed.exe
  osslsigncode extract-signature -in "$signed" -out "$work/signature.der" >/dev/null 2>&1 ||
    fail "$signed_elsewhere carries no Authenticode signature, or bytes after it"
  # Which build it is comes first: a changed file fails its signature too,
  # but the news for the maker is that it is not this build.
  signed_digest=$(authenticode_digest "$signed" "$work") || true
  [ "$signed_digest" = "$unsigned_digest" ] ||
    fail "$signed_elsewhere is not this build: its Authenticode digest is ${signed_digest:-unreadable}, the build's $unsigned_digest; $(differences "$signed" "$unsigned")"
  verify_signature "$signed" "$work/trusted.pem"
  subject=$(sed -n '/Signer #0:/,/Serial :/s/^[[:space:]]*Subject: *//p' "$work/verify.log" | head -n 1)
  echo "release: signed elsewhere by \"$subject\""
}

# --- The release written -----------------------------------------------------

# The signed file is the unsigned build plus a signature: its Authenticode
# digest and the digest in its signature are the build's, and without its
# signature it is the build, byte for byte. Then it goes out with its hash.
publish() {
  local in_signature
  in_signature=$(sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' "$work/verify.log")
  [ "$signed_digest" = "$unsigned_digest" ] && [ "$in_signature" = "$unsigned_digest" ] ||
    fail "Authenticode digests differ: unsigned build $unsigned_digest, signed file $signed_digest, signature $in_signature; it is not this build"
  osslsigncode remove-signature -in "$signed" -out "$work/stripped.exe" >/dev/null 2>&1 &&
    cmp -s "$work/stripped.exe" "$unsigned" ||
    fail "without its signature, ${signed_elsewhere:-the signed file} is not this build"

  cp "$signed" "$dist/Pagewell.exe.partial"
  (cd "$dist" && sha256sum Pagewell.exe.partial | sed 's/\.partial$//' >SHA256SUMS.partial)
  mv "$dist/SHA256SUMS.partial" "$dist/SHA256SUMS"
  mv "$dist/Pagewell.exe.partial" "$dist/Pagewell.exe"

  echo "release: wrote $dist/Pagewell.exe and $dist/SHA256SUMS"
  echo "release: Authenticode digest (SHA-256) $unsigned_digest, the same as the unsigned build's"
  sed 's/^/release: /' "$dist/SHA256SUMS"
  if [ "$mode" = sign ]; then
    echo "release: description \"$description\""
    if [ -n "${PAGEWELL_SIGN_TIMESTAMP_URL:-}" ]; then
      echo "release: timestamped by $PAGEWELL_SIGN_TIMESTAMP_URL"
    fi
  fi
  if [ -n "$package" ]; then
    echo "release: SEALED for $package ($(($(wc -l <"$PAGEWELL_SEAL") - 1)) files): put Pagewell.exe into that folder, beside its payload, and ship it so"
  else
    echo "release: UNSEALED (--unsealed): it installs whatever lies beside it; not for shipping"
  fi
  if [ "${route:-}" = test ]; then
    echo "release: TEST-SIGNED, NOT FOR SHIPPING: signed with a throwaway self-signed certificate"
    echo "release: (--test-sign); Windows will not trust it."
  fi
}

# --- The modes ---------------------------------------------------------------

# Signs here, with the maker's key or a throwaway one (--test-sign).
release_sign() {
  clear_output
  choose_key
  seal_and_build
  trusted_roots
  sign_build
  publish
}

# Writes only the build, to be signed elsewhere.
release_unsigned() {
  clear_output
  seal_and_build
  mkdir -p "$dist/unsigned"
  cp "$unsigned" "$dist/unsigned/Pagewell.exe.partial"
  mv "$dist/unsigned/Pagewell.exe.partial" "$dist/unsigned/Pagewell.exe"
  echo "release: wrote $dist/unsigned/Pagewell.exe, the build to sign elsewhere (Authenticode, SHA-256)"
  echo "release: SHA-256 $(sha256sum <"$unsigned" | cut -d' ' -f1), Authenticode digest $unsigned_digest"
  echo "release: its signature's description, which Windows shows: \"${PAGEWELL_SIGN_DESCRIPTION:-$product $version}\""
  local seal_option=--unsealed
  [ -z "$package" ] || seal_option="--package $package"
  echo "release: then: bash scripts/release.sh $seal_option --signed <the signed file>"
}

# Takes a file signed elsewhere, proves that it is this build, releases it.
release_signed() {
  # Read once, before anything is removed: it may be
  # dist/unsigned/Pagewell.exe signed in place, as signtool does.
  if [ -f "$signed_elsewhere" ]; then
    cp "$signed_elsewhere" "$work/signed.exe" 2>/dev/null || rm -f "$work/signed.exe"
  fi
  clear_output
  [ -f "$work/signed.exe" ] || fail "cannot read $signed_elsewhere"
  seal_and_build
  trusted_roots
  take_signed_elsewhere
  publish
}

parse_arguments "$@"
prepare
case "$mode" in
  sign) release_sign ;;
  unsigned) release_unsigned ;;
  signed) release_signed ;;
esac
