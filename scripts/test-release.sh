#!/usr/bin/env bash
# Tests of scripts/release.sh: one release per case, each into its own
# output folder that holds a stale Pagewell.exe beforehand. Certificates are
# made here with openssl: a maker's one issued by a root CA (with and
# without a password), and unusable ones.
#
#   bash scripts/test-release.sh
set -uo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <name> <ok?> [detail]
  if [ "$2" -eq 0 ]; then echo "OK   $1"; else echo "FAIL $1${3:+: $3}"; failures=$((failures + 1)); fi
}

# A password with the characters that a careless script would split or
# expand; it must never show in any output.
password='s3cret pass; $HOME "quoted" \n'
certs=$work/certs
mkdir -p "$certs"
(
  set -e
  cd "$certs"
  quiet() { "$@" 2>/dev/null >/dev/null; }
  quiet openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Test Root CA" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign \
    -keyout root.key -out root.pem
  issue() {  # issue <name> <extendedKeyUsage>
    quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=Test Maker $1" -keyout "$1.key" -out "$1.csr"
    printf 'keyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' "$2" >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem"
  }
  issue maker codeSigning
  issue server serverAuth
  # One that expired long ago: only openssl ca takes dates in the past.
  printf '[ca]\ndefault_ca=signer\n[signer]\ndatabase=index.txt\nnew_certs_dir=.\ndefault_md=sha256\npolicy=any\nserial=serial\n[any]\ncommonName=supplied\n' >ca.cnf
  : >index.txt
  echo 01 >serial
  quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=Test Maker expired" -keyout expired.key -out expired.csr
  quiet openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -extfile maker.ext \
    -startdate 20200101000000Z -enddate 20200201000000Z -out expired.pem
  export PW=$password
  openssl pkcs12 -export -inkey maker.key -in maker.pem -certfile root.pem -out maker.pfx -passout env:PW
  PW='' openssl pkcs12 -export -inkey maker.key -in maker.pem -certfile root.pem -out maker-nopass.pfx \
    -passout env:PW
  openssl pkcs12 -export -nokeys -in maker.pem -out maker-nokey.pfx -passout env:PW
  openssl pkcs12 -export -inkey server.key -in server.pem -out server.pfx -passout env:PW
  openssl pkcs12 -export -inkey expired.key -in expired.pem -out expired.pfx -passout env:PW
) || { echo "FAIL cannot make the test certificates"; exit 1; }
serial() { openssl x509 -in "$1" -noout -serial | sed 's/^serial=//'; }

# name | PAGEWELL_SIGN_PFX | password | expected: "test", "maker" or the text of
# the failure | PAGEWELL_SIGN_TIMESTAMP_URL
cases=(
  "no certificate: test-signed|||test"
  "a maker's certificate from a CA, with a password|$certs/maker.pfx|$password|maker"
  "a maker's certificate without a password|$certs/maker-nopass.pfx||maker"
  "wrong password|$certs/maker.pfx|not the password|wrong password"
  "no password given for a protected file|$certs/maker.pfx||wrong password"
  "not a PKCS#12 file|$certs/maker.pem|$password|not a PKCS#12 file"
  "a PKCS#12 file without the private key|$certs/maker-nokey.pfx|$password|holds no private key"
  "a certificate not for code signing|$certs/server.pfx|$password|not for code signing"
  "an expired certificate|$certs/expired.pfx|$password|has expired"
  "a missing certificate file|$certs/missing.pfx|$password|cannot read the certificate file"
  # Nothing listens on port 9 here: signing itself fails, after the checks.
  "a timestamp server that cannot be reached|$certs/maker.pfx|$password|signing failed|http://127.0.0.1:9/"
)

index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name pfx pass expected timestamp_url <<<"$entry"
  index=$((index + 1))
  dist=$work/dist$index
  mkdir -p "$dist"
  echo stale >"$dist/Pagewell.exe"
  echo "stale  Pagewell.exe" >"$dist/SHA256SUMS"
  env_args=(PAGEWELL_DIST="$dist" PAGEWELL_SIGN_PASSWORD="$pass")
  [ -z "$pfx" ] || env_args+=(PAGEWELL_SIGN_PFX="$pfx")
  [ -z "$timestamp_url" ] || env_args+=(PAGEWELL_SIGN_TIMESTAMP_URL="$timestamp_url")
  env -u PAGEWELL_SIGN_PFX -u PAGEWELL_SIGN_PASSWORD -u PAGEWELL_SIGN_TIMESTAMP_URL -u PAGEWELL_SIGN_CAFILE \
    "${env_args[@]}" bash scripts/release.sh >"$work/out$index" 2>&1
  code=$?
  output=$(cat "$work/out$index")
  problems=()
  if [ -n "$password" ] && grep -qF -- "$password" "$work/out$index"; then problems+=("the password was printed"); fi

  case "$expected" in
    test | maker)
      [ "$code" -eq 0 ] || problems+=("exit code $code")
      (cd "$dist" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) || problems+=("SHA256SUMS does not match")
      [ "$(wc -l <"$dist/SHA256SUMS")" -eq 1 ] || problems+=("SHA256SUMS has more than one line")
      # Signed, and nothing else changed: without its signature the file is the build.
      osslsigncode remove-signature -in "$dist/Pagewell.exe" -out "$work/stripped$index.exe" >/dev/null 2>&1
      cmp -s "$work/stripped$index.exe" build/win32/Pagewell.exe || problems+=("unsigned, it is not build/win32/Pagewell.exe")
      if [ "$expected" = test ]; then
        grep -q 'TEST-SIGNED, NOT FOR SHIPPING' <<<"$output" || problems+=("no test-signed notice")
        verify=$(osslsigncode verify -in "$dist/Pagewell.exe" 2>/dev/null)
        grep -q 'Subject: /CN=Pagewell test signing' <<<"$verify" || problems+=("not signed by the test certificate")
      else
        grep -q 'TEST-SIGNED' <<<"$output" && problems+=("called test-signed")
        verify=$(osslsigncode verify -CAfile "$certs/root.pem" -in "$dist/Pagewell.exe" 2>&1)
        grep -q '^Succeeded' <<<"$verify" || problems+=("does not verify against the root CA")
        grep -q "Serial : $(serial "$certs/maker.pem")" <<<"$verify" || problems+=("not signed by the maker's certificate")
        grep -q 'Message digest algorithm  : SHA256' <<<"$verify" || problems+=("not a SHA-256 signature")
      fi
      ;;
    *)
      [ "$code" -ne 0 ] || problems+=("exit code 0")
      grep -qF -- "$expected" <<<"$output" || problems+=("no message saying \"$expected\"")
      [ ! -e "$dist/Pagewell.exe" ] || problems+=("a Pagewell.exe was left behind")
      [ ! -e "$dist/SHA256SUMS" ] || problems+=("a SHA256SUMS was left behind")
      ;;
  esac
  detail=$(printf '%s; ' "${problems[@]}")
  check "release: $name" "${#problems[@]}" "${detail}output: $(tail -n 3 "$work/out$index" | tr '\n' ' ')"
done

# Relative paths are the caller's: a maker signs from the folder that holds
# the certificate, and the release lands where the maker said.
rel=$work/relative
mkdir -p "$rel"
cp "$certs/maker.pfx" "$rel/"
repo=$PWD
(cd "$rel" && env -u PAGEWELL_SIGN_TIMESTAMP_URL -u PAGEWELL_SIGN_CAFILE PAGEWELL_SIGN_PFX=maker.pfx \
  PAGEWELL_SIGN_PASSWORD="$password" PAGEWELL_DIST=out bash "$repo/scripts/release.sh") >"$work/out-relative" 2>&1
code=$?
problems=()
[ "$code" -eq 0 ] || problems+=("exit code $code")
osslsigncode verify -CAfile "$certs/root.pem" -in "$rel/out/Pagewell.exe" 2>&1 | grep -q '^Succeeded' ||
  problems+=("no signed $rel/out/Pagewell.exe")
[ ! -e "$repo/out" ] || problems+=("the release went into the checkout")
detail=$(printf '%s; ' "${problems[@]}")
check "release: relative certificate and output paths from the caller's folder" "${#problems[@]}" \
  "${detail}output: $(tail -n 3 "$work/out-relative" | tr '\n' ' ')"

[ "$failures" -eq 0 ] && echo "release tests: all passed" || { echo "release tests: $failures FAILED"; exit 1; }
