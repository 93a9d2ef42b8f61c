#!/usr/bin/env bash
# Installs what building and signing a release needs, and nothing more: a
# signing machine gets no Wine, no emulator and no new apt source.
# scripts/release.sh runs it; scripts/setup.sh installs the rest that the
# tests need. Asks apt only when a package is missing.
#
# osslsigncode must be 2.8 or later (its extract-data command gives the
# Authenticode digest); Debian 12 has it in bookworm-backports only. When
# that source is configured it is taken from there; when not, this script
# says so and stops rather than add a source to the machine.
set -euo pipefail

source "$(dirname "$0")/apt-lib.sh"

packages=(
  cmake make g++-mingw-w64-i686     # the shipped program
  g++ libqpdf-dev libssl-dev        # pagewell-seal, which seals a package into it
  icoutils                          # reading a signed file's resources (wrestool)
  openssl libengine-pkcs11-openssl  # certificates, and keys on a token or HSM
)
signer_ok() {
  installed osslsigncode && dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode)" ge 2.8
}
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-release: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if ! signer_ok; then
  [ ${#missing[@]} -gt 0 ] || as_root apt-get update -qq
  if grep -q bookworm-backports <<<"$(apt-cache policy osslsigncode)"; then
    echo "setup-release: installing osslsigncode from bookworm-backports"
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
      -t bookworm-backports osslsigncode >/dev/null
  fi
  signer_ok || {
    echo "setup-release: osslsigncode 2.8 or later is needed; Debian 12 has it in bookworm-backports," >&2
    echo "setup-release: which this machine does not use (see https://backports.debian.org/Instructions/)" >&2
    exit 1
  }
fi
