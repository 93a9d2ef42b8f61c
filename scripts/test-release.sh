#!/usr/bin/env bash
# Tests of scripts/release.sh: one release per case, each into its own
# output folder that holds a stale Pagewell.exe beforehand, each sealed for
# a package of this test's own (the sample, with files no run installs)
# unless it says otherwise. Certificates are made here with openssl: a
# maker's one issued by a self-made root CA (with and without a password,
# with and without the root), and unusable ones; the maker's key also goes
# onto a SoftHSM2 token of this test's own. The root is trusted only when
# PAGEWELL_SIGN_CAFILE names it, on every route. Then the route of signing
# elsewhere: the build to sign, signed here with osslsigncode as the
# "elsewhere", proved and released, and files that are not that build
# refused, naming what differs. Last, verify-release.sh on a sealed release
# and on one whose seal was edited after signing.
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
  openssl pkcs12 -export -inkey maker.key -in maker.pem -out maker-noroot.pfx -passout env:PW
  cat maker.pem root.pem >maker-chain.pem
  PW='' openssl pkcs12 -export -inkey maker.key -in maker.pem -certfile root.pem -out maker-nopass.pfx \
    -passout env:PW
  openssl pkcs12 -export -nokeys -in maker.pem -out maker-nokey.pfx -passout env:PW
  openssl pkcs12 -export -inkey server.key -in server.pem -out server.pfx -passout env:PW
  openssl pkcs12 -export -inkey expired.key -in expired.pem -out expired.pfx -passout env:PW
) || { echo "FAIL cannot make the test certificates"; exit 1; }
serial() { openssl x509 -in "$1" -noout -serial | sed 's/^serial=//'; }

# The token: SoftHSM2 with its store in this test's folder, holding the
# maker's key and certificate. The PIN, like the password, must never show.
pin='12 34;$PATH "pin"'
module=/usr/lib/softhsm/libsofthsm2.so
export SOFTHSM2_CONF=$work/softhsm2.conf
mkdir -p "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
(
  set -e
  cd "$certs"
  softhsm2-util --init-token --free --label pagewell-test --pin "$pin" --so-pin 87654321 >/dev/null
  openssl pkcs8 -topk8 -nocrypt -in maker.key -out maker.p8
  softhsm2-util --import maker.p8 --token pagewell-test --label codesign --id 01 --pin "$pin" >/dev/null
  openssl x509 -in maker.pem -outform DER -out maker.der
  pkcs11-tool --module "$module" --token-label pagewell-test --login --pin "$pin" \
    --write-object maker.der --type cert --label codesign --id 01 >/dev/null 2>&1
) || { echo "FAIL cannot make the test token"; exit 1; }
token_key='pkcs11:token=pagewell-test;object=codesign;type=private'
token=(PAGEWELL_SIGN_PKCS11_MODULE="$module" PAGEWELL_SIGN_KEY="$token_key" PAGEWELL_SIGN_PIN="$pin"
  PAGEWELL_SIGN_CERT="$certs/maker-chain.pem")

# Every osslsigncode and openssl that a release starts goes through a shim
# that writes its command line down, and the mode of a file osslsigncode is
# to read a password or PIN from: neither secret may be on a command line.
shims=$work/shims
mkdir -p "$shims"
export PAGEWELL_TEST_ARGV=$work/argv.log
: >"$PAGEWELL_TEST_ARGV"
cat >"$shims/shim" <<'EOF'
#!/bin/bash
printf '%s\n' "$(basename "$0") $*" >>"$PAGEWELL_TEST_ARGV"
previous=
for arg in "$@"; do
  [ "$previous" != -readpass ] || echo "readpass file $arg mode $(stat -c %a "$arg")" >>"$PAGEWELL_TEST_ARGV"
  previous=$arg
done
PATH=${PATH#*:} exec "$(basename "$0")" "$@"
EOF
chmod +x "$shims/shim"
ln -s shim "$shims/osslsigncode"
ln -s shim "$shims/openssl"

# A maker's name and icon for the version information.
rsvg-convert --width 48 --height 48 --format png tests/release/maker-icon.svg >"$certs/maker-icon.png"
icotool --create --output="$certs/maker-icon.ico" "$certs/maker-icon.png"
maker_name='Maker "Ünïcode" K.K.'
maker_copyright='(C) 2027 Maker'

# resources_are <exe> <company name> <copyright> <.ico>: the version
# information holds these two texts and the icon group the .ico's images.
resources_are() {
  local exe=$1 dir
  wrestool -x --raw --type=16 "$exe" | python3 -c '
import re, sys
data = sys.stdin.buffer.read()
for key, value in (("CompanyName", sys.argv[1]), ("LegalCopyright", sys.argv[2])):
    pattern = re.escape(key.encode("utf-16-le")) + b"\0\0(?:\0\0)?" + re.escape(value.encode("utf-16-le")) + b"\0\0"
    if not re.search(pattern, data):
        sys.exit(1)
' "$2" "$3" || return 1
  dir=$(mktemp -d -p "$work")
  mkdir "$dir/built" "$dir/source"
  wrestool -x --type=14 "$exe" >"$dir/built.ico" &&
    icotool -x -o "$dir/built" "$dir/built.ico" && icotool -x -o "$dir/source" "$4" || return 1
  # icotool names each image <file>_<index>_<size>.png.
  images() { (cd "$1" && for f in *.png; do echo "${f#*_} $(md5sum <"$f")"; done); }
  [ -n "$(ls "$dir/source")" ] && [ "$(images "$dir/built")" = "$(images "$dir/source")" ]
}

# The package each release is sealed for: the sample, and files that no run
# installs (a loose file in an edition, an unknown region, a folder below an
# edition). Its seal, written here from the files themselves, in the seal's
# text form: sorted by path, backslashes.
package=$work/package
cp -a sample/package "$package"
mkdir -p "$package/ZA/XX" "$package/ZA/JP/EN/Old"
echo notes >"$package/ZA/JP/EN/notes.txt"
cp "$package/ZA/JP/EN/Recovery.pdf" "$package/ZA/XX/Manual.pdf"
cp "$package/ZA/JP/EN/Recovery.pdf" "$package/ZA/JP/EN/Old/Deep.pdf"
strays=('ZA\JP\EN\notes.txt' 'ZA\XX\Manual.pdf' 'ZA\JP\EN\Old\Deep.pdf')
expected_seal() {  # expected_seal <package>
  echo "pagewell-seal 1"
  (cd "$1" && for f in ZA/JP/*/*.pdf ZA/JP/*/Version.txt; do
    echo "$(sha256sum <"$f" | cut -d' ' -f1) $(stat -c %s "$f") ${f//\//\\}"
  done | LC_ALL=C sort -t' ' -k3)
}
expected_seal "$package" >"$work/expected-seal.txt"
[ "$(wc -l <"$work/expected-seal.txt")" -eq 9 ] || echo "FAIL the test package has not 8 files to seal"
# seal_of <exe>: the seal resource it carries (empty: none).
seal_of() { wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "$1" 2>/dev/null; }
ca=PAGEWELL_SIGN_CAFILE=$certs/root.pem

# release_case <name> <expected> [VAR=value...] [-- release.sh options]:
# expected is "test", "maker" (signed by the maker's certificate) or the text
# of the failure. Sealed for the package above unless the options say
# --unsealed or --package themselves, or begin with --bare (neither given).
index=0
release_case() {
  local name=$1 expected=$2 env_args=() options=() code output problems=() detail verify description
  local sealed=1
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do env_args+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; options=("$@"); }
  if [ "${options[0]:-}" = --bare ]; then
    options=("${options[@]:1}")
    sealed=0
  elif [[ " ${options[*]} " == *" --unsealed "* ]]; then
    sealed=0
  elif [[ " ${options[*]} " != *" --package "* ]]; then
    options=(--package "$package" "${options[@]}")
  fi
  index=$((index + 1))
  local dist=$work/dist$index
  mkdir -p "$dist"
  echo stale >"$dist/Pagewell.exe"
  echo "stale  Pagewell.exe" >"$dist/SHA256SUMS"
  env -u PAGEWELL_SIGN_PFX -u PAGEWELL_SIGN_PASSWORD -u PAGEWELL_SIGN_TIMESTAMP_URL -u PAGEWELL_SIGN_CAFILE \
    -u PAGEWELL_SIGN_KEY -u PAGEWELL_SIGN_PIN -u PAGEWELL_SIGN_CERT -u PAGEWELL_SIGN_PKCS11_MODULE \
    -u PAGEWELL_SIGN_DESCRIPTION -u PAGEWELL_COMPANY_NAME -u PAGEWELL_COPYRIGHT -u PAGEWELL_ICON \
    PAGEWELL_DIST="$dist" PATH="$shims:$PATH" "${env_args[@]}" bash scripts/release.sh "${options[@]}" \
    >"$work/out$index" 2>&1
  code=$?
  output=$(cat "$work/out$index")
  grep -qF -- "$password" "$work/out$index" && problems+=("the password was printed")
  grep -qF -- "$pin" "$work/out$index" && problems+=("the PIN was printed")
  grep -qF -- "$password" "$PAGEWELL_TEST_ARGV" && problems+=("the password was on a command line")
  grep -qF -- "$pin" "$PAGEWELL_TEST_ARGV" && problems+=("the PIN was on a command line")
  while read -r _ _ file _ mode; do
    [ "$mode" = 600 ] || problems+=("the secret's file had mode $mode")
    [ ! -e "$file" ] || problems+=("the secret's file was left behind")
  done < <(grep '^readpass file ' "$PAGEWELL_TEST_ARGV")
  : >"$PAGEWELL_TEST_ARGV"

  case "$expected" in
    test | maker)
      [ "$code" -eq 0 ] || problems+=("exit code $code")
      (cd "$dist" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) || problems+=("SHA256SUMS does not match")
      [ "$(wc -l <"$dist/SHA256SUMS")" -eq 1 ] || problems+=("SHA256SUMS has more than one line")
      # Signed, and nothing else changed: without its signature the file is the build.
      osslsigncode remove-signature -in "$dist/Pagewell.exe" -out "$work/stripped$index.exe" >/dev/null 2>&1
      cmp -s "$work/stripped$index.exe" build/win32/Pagewell.exe || problems+=("unsigned, it is not build/win32/Pagewell.exe")
      if [ "$sealed" -eq 1 ]; then
        seal_of "$dist/Pagewell.exe" | cmp -s - "$work/expected-seal.txt" || problems+=("it does not carry the package's seal")
        grep -qF "SEALED for $package (8 files)" <<<"$output" || problems+=("no word that it is sealed")
        for stray in "${strays[@]}"; do
          grep -qF "not sealed: $stray" <<<"$output" || problems+=("$stray not named as not sealed")
        done
      else
        [ -z "$(seal_of "$dist/Pagewell.exe")" ] || problems+=("an unsealed release carries a seal")
        grep -qF "UNSEALED" <<<"$output" || problems+=("no word that it is unsealed")
      fi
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
      description="Pagewell $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/win32/CMakeCache.txt)"
      for arg in "${env_args[@]}"; do
        case "$arg" in PAGEWELL_SIGN_DESCRIPTION=*) description=${arg#*=} ;; esac
      done
      grep -qxF "	Text description: $description" <<<"$verify" || problems+=("the description is not \"$description\"")
      ;;
    *)
      [ "$code" -ne 0 ] || problems+=("exit code 0")
      grep -qF -- "$expected" <<<"$output" || problems+=("no message saying \"$expected\"")
      [ ! -e "$dist/Pagewell.exe" ] || problems+=("a Pagewell.exe was left behind")
      [ ! -e "$dist/SHA256SUMS" ] || problems+=("a SHA256SUMS was left behind")
      # A signing failure is one line that says what to fix; osslsigncode's
      # own words follow it, each line marked.
      if grep -q '^release: signing failed' <<<"$output"; then
        [ "$(grep -c '^release: signing failed' <<<"$output")" -eq 1 ] || problems+=("more than one line of failure")
        grep -A1 '^release: signing failed' <<<"$output" | tail -n 1 | grep -q '^release: osslsigncode: ' ||
          problems+=("osslsigncode's text does not follow the failure")
        grep -v '^release: ' <<<"$output" | grep -q . && problems+=("unmarked lines of osslsigncode")
      fi
      ;;
  esac
  detail=$(printf '%s; ' "${problems[@]}")
  check "release: $name" "${#problems[@]}" "${detail}output: $(tail -n 3 "$work/out$index" | tr '\n' ' ')"
}

release_case "neither --package nor --unsealed: refused, naming both" "--package PACKAGE_FOLDER seals" \
  PAGEWELL_SIGN_PFX="$certs/maker.pfx" PAGEWELL_SIGN_PASSWORD="$password" "$ca" -- --bare
mkdir -p "$work/no-payload/Other"
release_case "--package on a folder without ZA or ZBC: refused" "neither ZA nor ZBC" -- --package "$work/no-payload" \
  --test-sign
release_case "--package on a missing folder: refused" "is not a folder" -- --package "$work/missing" --test-sign
release_case "no key and no --test-sign: refused, naming the variables" \
  "PAGEWELL_SIGN_PFX (and PAGEWELL_SIGN_PASSWORD) for a PKCS#12 file, or PAGEWELL_SIGN_KEY, PAGEWELL_SIGN_PKCS11_MODULE, PAGEWELL_SIGN_CERT"
release_case "--test-sign: test-signed, sealed" test -- --test-sign
release_case "--unsealed --test-sign: test-signed without a seal" test -- --unsealed --test-sign
release_case "--test-sign with a key set: refused" "unset PAGEWELL_SIGN_PFX" PAGEWELL_SIGN_PFX="$certs/maker.pfx" -- --test-sign
# One rule of trust: a self-made root inside the .pfx, or in the token's
# chain, is not trusted for being passed in; PAGEWELL_SIGN_CAFILE makes it so.
release_case "a .pfx holding its self-made root, no PAGEWELL_SIGN_CAFILE: refused" PAGEWELL_SIGN_CAFILE \
  PAGEWELL_SIGN_PFX="$certs/maker.pfx" PAGEWELL_SIGN_PASSWORD="$password"
release_case "a .pfx holding its self-made root, the root in PAGEWELL_SIGN_CAFILE" maker \
  PAGEWELL_SIGN_PFX="$certs/maker.pfx" PAGEWELL_SIGN_PASSWORD="$password" "$ca"
release_case "a maker's certificate without a password" maker PAGEWELL_SIGN_PFX="$certs/maker-nopass.pfx" "$ca"
release_case "a .pfx without its root, and no root given" PAGEWELL_SIGN_CAFILE \
  PAGEWELL_SIGN_PFX="$certs/maker-noroot.pfx" PAGEWELL_SIGN_PASSWORD="$password"
release_case "a .pfx without its root, the root in PAGEWELL_SIGN_CAFILE" maker \
  PAGEWELL_SIGN_PFX="$certs/maker-noroot.pfx" PAGEWELL_SIGN_PASSWORD="$password" PAGEWELL_SIGN_CAFILE="$certs/root.pem"
release_case "a description of the maker's" maker PAGEWELL_SIGN_PFX="$certs/maker-nopass.pfx" "$ca" \
  PAGEWELL_SIGN_DESCRIPTION='Quenda manual update "2027"; $HOME'
release_case "wrong password" "wrong password" PAGEWELL_SIGN_PFX="$certs/maker.pfx" PAGEWELL_SIGN_PASSWORD="not the password"
release_case "no password given for a protected file" "wrong password" PAGEWELL_SIGN_PFX="$certs/maker.pfx"
release_case "not a PKCS#12 file" "not a PKCS#12 file" PAGEWELL_SIGN_PFX="$certs/maker.pem" PAGEWELL_SIGN_PASSWORD="$password"
release_case "a PKCS#12 file without the private key" "holds no private key" PAGEWELL_SIGN_PFX="$certs/maker-nokey.pfx" \
  PAGEWELL_SIGN_PASSWORD="$password"
release_case "a certificate not for code signing" "not for code signing" PAGEWELL_SIGN_PFX="$certs/server.pfx" \
  PAGEWELL_SIGN_PASSWORD="$password"
release_case "an expired certificate" "has expired" PAGEWELL_SIGN_PFX="$certs/expired.pfx" PAGEWELL_SIGN_PASSWORD="$password"
release_case "a missing certificate file" "cannot read the certificate file" PAGEWELL_SIGN_PFX="$certs/missing.pfx" \
  PAGEWELL_SIGN_PASSWORD="$password"
# Nothing listens on port 9 here: signing itself fails, after the checks.
release_case "a timestamp server that cannot be reached" "PAGEWELL_SIGN_TIMESTAMP_URL" PAGEWELL_SIGN_PFX="$certs/maker.pfx" \
  PAGEWELL_SIGN_PASSWORD="$password" PAGEWELL_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ "$ca"

release_case "a token key, its chain holding the self-made root, no PAGEWELL_SIGN_CAFILE: refused" \
  PAGEWELL_SIGN_CAFILE "${token[@]}"
release_case "the maker's key on a PKCS#11 token, the root in PAGEWELL_SIGN_CAFILE" maker "${token[@]}" "$ca"
release_case "a token key, the root in PAGEWELL_SIGN_CAFILE" maker "${token[@]}" PAGEWELL_SIGN_CERT="$certs/maker.pem" \
  PAGEWELL_SIGN_CAFILE="$certs/root.pem"
release_case "a token key, its chain without the root, no root given" PAGEWELL_SIGN_CAFILE "${token[@]}" \
  PAGEWELL_SIGN_CERT="$certs/maker.pem"
# A token's refusal: one line naming the variable to fix, then osslsigncode's
# own text, each line marked as such.
release_case "a token, wrong PIN" "the token refused the PIN; set PAGEWELL_SIGN_PIN" "${token[@]}" "$ca" \
  PAGEWELL_SIGN_PIN=99999999
release_case "a token, no such key" "holds no key that PAGEWELL_SIGN_KEY names" "${token[@]}" "$ca" \
  PAGEWELL_SIGN_KEY='pkcs11:token=pagewell-test;object=nothing;type=private'
release_case "a token, no such token" "no token named in PAGEWELL_SIGN_KEY is present" "${token[@]}" "$ca" \
  PAGEWELL_SIGN_KEY='pkcs11:token=elsewhere;object=codesign;type=private'
release_case "a module that is no PKCS#11 module" "is no PKCS#11 module; set PAGEWELL_SIGN_PKCS11_MODULE" \
  "${token[@]}" "$ca" PAGEWELL_SIGN_PKCS11_MODULE="$certs/maker.pem"
release_case "a token key that is not a pkcs11: URI" "not a pkcs11: URI" "${token[@]}" PAGEWELL_SIGN_KEY=codesign
release_case "a token key without its certificate" "PAGEWELL_SIGN_CERT is not set" "${token[@]}" PAGEWELL_SIGN_CERT=
release_case "a token certificate not for code signing" "not for code signing" "${token[@]}" \
  PAGEWELL_SIGN_CERT="$certs/server.pem"
release_case "a missing PKCS#11 module" "cannot read the PKCS#11 module" "${token[@]}" \
  PAGEWELL_SIGN_PKCS11_MODULE="$work/missing.so"
release_case "both a .pfx and a token key" "set one" "${token[@]}" PAGEWELL_SIGN_PFX="$certs/maker.pfx"

# The maker's name and icon replace ours, and ours come back when unset.
release_case "a maker's name, copyright and icon" maker PAGEWELL_SIGN_PFX="$certs/maker-nopass.pfx" "$ca" \
  PAGEWELL_COMPANY_NAME="$maker_name" PAGEWELL_COPYRIGHT="$maker_copyright" PAGEWELL_ICON="$certs/maker-icon.ico"
maker_index=$index
resources_are "$work/dist$maker_index/Pagewell.exe" "$maker_name" "$maker_copyright" "$certs/maker-icon.ico"
check "release: the maker's name, copyright and icon are in the exe" $?
release_case "our name and icon again" maker PAGEWELL_SIGN_PFX="$certs/maker-nopass.pfx" "$ca"
resources_are "$work/dist$index/Pagewell.exe" "Quenda Corporation" "Copyright (C) 2026 Quenda Corporation" \
  src/res/Pagewell.ico
check "release: our name, copyright and icon are in the exe" $?
! resources_are "$work/dist$maker_index/Pagewell.exe" "Quenda Corporation" "Copyright (C) 2026 Quenda Corporation" \
  src/res/Pagewell.ico
check "release: the maker's exe does not pass for ours" $?

# Signing elsewhere: --unsigned gives the build to sign, osslsigncode signs
# it here as the maker's cloud HSM or signtool would, and --signed proves
# the result and releases it. The output folder's last release stays.
elsewhere=$work/elsewhere
unsealed_elsewhere=$work/unsealed-elsewhere
mkdir -p "$elsewhere"
cp "$work/dist$maker_index/Pagewell.exe" "$work/dist$maker_index/SHA256SUMS" "$elsewhere/"
for seal_option in --unsealed "--package $package"; do
  out=$elsewhere
  [ "$seal_option" != --unsealed ] || out=$unsealed_elsewhere
  # shellcheck disable=SC2086 # the option and its folder, split on purpose
  env -u PAGEWELL_SIGN_PFX -u PAGEWELL_SIGN_KEY PAGEWELL_DIST="$out" bash scripts/release.sh $seal_option --unsigned \
    >"$work/out-unsigned" 2>&1
  code=$?
  problems=()
  [ "$code" -eq 0 ] || problems+=("exit code $code")
  cmp -s "$out/unsigned/Pagewell.exe" build/win32/Pagewell.exe || problems+=("unsigned/Pagewell.exe is not the build")
  if [ "$seal_option" = --unsealed ]; then
    [ ! -e "$out/Pagewell.exe" ] || problems+=("a Pagewell.exe was written to the output")
    [ -z "$(seal_of "$out/unsigned/Pagewell.exe")" ] || problems+=("it carries a seal")
  else
    seal_of "$out/unsigned/Pagewell.exe" | cmp -s - "$work/expected-seal.txt" || problems+=("it does not carry the seal")
    cmp -s "$out/Pagewell.exe" "$work/dist$maker_index/Pagewell.exe" &&
      cmp -s "$out/SHA256SUMS" "$work/dist$maker_index/SHA256SUMS" ||
      problems+=("the last release in the output folder was changed")
  fi
  detail=$(printf '%s; ' "${problems[@]}")
  check "release ${seal_option%% *} --unsigned: the exact build to sign; the last release stays" "${#problems[@]}" \
    "${detail}output: $(tail -n 3 "$work/out-unsigned" | tr '\n' ' ')"
done
rm -f "$elsewhere/Pagewell.exe" "$elsewhere/SHA256SUMS"
osslsigncode sign -pkcs12 "$certs/maker-nopass.pfx" -h sha256 -n "Signed elsewhere" \
  -in "$unsealed_elsewhere/unsigned/Pagewell.exe" -out "$elsewhere/signed-unsealed.exe" >/dev/null 2>&1
# The package as sealed, with one PDF changed since.
changed=$work/changed-package
cp -a "$package" "$changed"
printf '%%%% changed\n' >>"$changed/ZA/JP/J/Recovery.pdf"

osslsigncode sign -pkcs12 "$certs/maker-nopass.pfx" -h sha256 -n "Signed elsewhere" \
  -in "$elsewhere/unsigned/Pagewell.exe" -out "$elsewhere/signed.exe" >/dev/null 2>&1
# The same bytes with one changed inside the code: its signature still
# claims the build's digest.
cp "$elsewhere/signed.exe" "$elsewhere/tampered.exe"
printf '\x90' | dd of="$elsewhere/tampered.exe" bs=1 seek=$((0x500)) conv=notrunc 2>/dev/null
cmp -s "$elsewhere/signed.exe" "$elsewhere/tampered.exe" && echo "FAIL the tampered file equals the signed one"
# The signed file with bytes added after its signature.
cp "$elsewhere/signed.exe" "$elsewhere/appended.exe"
printf 'more' >>"$elsewhere/appended.exe"

# name | file | PAGEWELL_SIGN_CAFILE | package | expected: "ok" or the texts
# of the failure, joined by " + "
signed_cases=(
  "the build, signed elsewhere|$elsewhere/signed.exe|$certs/root.pem|$package|ok"
  "the build signed in place, as signtool does|@unsigned|$certs/root.pem|$package|ok"
  "the build, signed elsewhere, no PAGEWELL_SIGN_CAFILE for its self-made root|$elsewhere/signed.exe||$package|PAGEWELL_SIGN_CAFILE"
  "one byte changed|$elsewhere/tampered.exe|$certs/root.pem|$package|not this build + its code is another's"
  "bytes added after the signature|$elsewhere/appended.exe|$certs/root.pem|$package|carries no Authenticode signature"
  "another build, signed by the maker|$work/dist$maker_index/Pagewell.exe|$certs/root.pem|$package|not this build + its CompanyName is \"$maker_name\", this build's \"Quenda Corporation\" (PAGEWELL_COMPANY_NAME) + its LegalCopyright is \"$maker_copyright\" + (PAGEWELL_COPYRIGHT) + its icon is not this build's src/res/Pagewell.ico (PAGEWELL_ICON)"
  "an unsealed build, signed|$elsewhere/signed-unsealed.exe|$certs/root.pem|$package|it carries no seal, this build the seal of $package (--unsealed)"
  "the build, its package changed since|$elsewhere/signed.exe|$certs/root.pem|$changed|its seal is not that of $changed as it is now (--package)"
  "the build, not signed|$elsewhere/unsigned/Pagewell.exe|$certs/root.pem|$package|carries no Authenticode signature"
  "a missing file|$elsewhere/missing.exe|$certs/root.pem|$package|cannot read"
)
for entry in "${signed_cases[@]}"; do
  IFS='|' read -r name file cafile case_package expected <<<"$entry"
  index=$((index + 1))
  dist=$work/dist$index
  mkdir -p "$dist"
  echo stale >"$dist/Pagewell.exe"
  echo "stale  Pagewell.exe" >"$dist/SHA256SUMS"
  if [ "$file" = @unsigned ]; then
    # The output's own build to sign, signed where --unsigned wrote it.
    mkdir -p "$dist/unsigned"
    cp "$elsewhere/signed.exe" "$dist/unsigned/Pagewell.exe"
    file=$dist/unsigned/Pagewell.exe
  fi
  env -u PAGEWELL_SIGN_PFX -u PAGEWELL_SIGN_KEY -u PAGEWELL_SIGN_CAFILE PAGEWELL_DIST="$dist" \
    ${cafile:+"PAGEWELL_SIGN_CAFILE=$cafile"} bash scripts/release.sh --package "$case_package" --signed "$file" \
    >"$work/out$index" 2>&1
  code=$?
  output=$(cat "$work/out$index")
  problems=()
  if [ "$expected" = ok ]; then
    [ "$code" -eq 0 ] || problems+=("exit code $code")
    cmp -s "$dist/Pagewell.exe" "$file" || problems+=("dist/Pagewell.exe is not the signed file")
    seal_of "$dist/Pagewell.exe" | cmp -s - "$work/expected-seal.txt" || problems+=("it does not carry the seal")
    (cd "$dist" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) || problems+=("SHA256SUMS does not match")
  else
    [ "$code" -ne 0 ] || problems+=("exit code 0")
    while read -r part; do
      grep -qF -- "$part" <<<"$output" || problems+=("no message saying \"$part\"")
    done < <(sed 's/ + /\n/g' <<<"$expected")
    [ ! -e "$dist/Pagewell.exe" ] || problems+=("a Pagewell.exe was left behind")
    [ ! -e "$dist/SHA256SUMS" ] || problems+=("a SHA256SUMS was left behind")
  fi
  detail=$(printf '%s; ' "${problems[@]}")
  check "release --signed: $name" "${#problems[@]}" "${detail}output: $(tail -n 3 "$work/out$index" | tr '\n' ' ')"
done

# Relative paths are the caller's: a maker signs from the folder that holds
# the certificate, and the release lands where the maker said.
rel=$work/relative
mkdir -p "$rel"
cp "$certs/maker.pfx" "$rel/"
repo=$PWD
cp "$certs/root.pem" "$rel/"
cp -a sample/package "$rel/package"
(cd "$rel" && env -u PAGEWELL_SIGN_TIMESTAMP_URL PAGEWELL_SIGN_CAFILE=root.pem PAGEWELL_SIGN_PFX=maker.pfx \
  PAGEWELL_SIGN_PASSWORD="$password" PAGEWELL_DIST=out bash "$repo/scripts/release.sh" --package package) \
  >"$work/out-relative" 2>&1
code=$?
problems=()
[ "$code" -eq 0 ] || problems+=("exit code $code")
osslsigncode verify -CAfile "$certs/root.pem" -in "$rel/out/Pagewell.exe" 2>&1 | grep -q '^Succeeded' ||
  problems+=("no signed $rel/out/Pagewell.exe")
[ ! -e "$repo/out" ] || problems+=("the release went into the checkout")
detail=$(printf '%s; ' "${problems[@]}")
check "release: relative certificate, package and output paths from the caller's folder" "${#problems[@]}" \
  "${detail}output: $(tail -n 3 "$work/out-relative" | tr '\n' ' ')"

# verify-release.sh takes the seal from the release itself: a sealed
# release matches with no package at hand; the same release with its seal
# edited after signing (one digit of a hash, in place) does not, though a
# build with the edited seal has the edited file's digest.
cp "$elsewhere/signed.exe" "$work/sealed.exe"
cp "$work/sealed.exe" "$work/edited.exe"
# The seal's first hash, found by its own digits: the program's code holds
# the seal's header line too.
hash=$(wrestool -x --raw --type=10 --name=PAGEWELL_SEAL "$work/edited.exe" | sed -n 2p | cut -c1-64)
at=$(grep -obaF "$hash" "$work/edited.exe" | head -n 1 | cut -d: -f1)
digit=$(dd if="$work/edited.exe" bs=1 skip="$at" count=1 2>/dev/null)
[ "$digit" = 0 ] && digit=1 || digit=0
printf '%s' "$digit" | dd of="$work/edited.exe" bs=1 seek="$at" conv=notrunc 2>/dev/null
for entry in "a sealed release|$work/sealed.exe|MATCH: the release" \
  "its seal edited after signing|$work/edited.exe|NO MATCH: the file was changed after it was signed"; do
  IFS='|' read -r name file expected <<<"$entry"
  env -u PAGEWELL_COMPANY_NAME -u PAGEWELL_COPYRIGHT -u PAGEWELL_ICON bash scripts/verify-release.sh "$file" \
    >"$work/out-verify" 2>&1
  code=$?
  problems=()
  grep -qF "verify-release: $expected" "$work/out-verify" || problems+=("no \"$expected\"")
  case "$expected" in
    MATCH*) [ "$code" -eq 0 ] || problems+=("exit code $code") ;;
    *) [ "$code" -ne 0 ] || problems+=("exit code 0") ;;
  esac
  grep -q '^seal: *8 files, taken from the release' "$work/out-verify" || problems+=("the seal was not taken from it")
  detail=$(printf '%s; ' "${problems[@]}")
  check "verify-release: $name" "${#problems[@]}" "${detail}output: $(tail -n 3 "$work/out-verify" | tr '\n' ' ')"
done

[ "$failures" -eq 0 ] && echo "release tests: all passed" || { echo "release tests: $failures FAILED"; exit 1; }
