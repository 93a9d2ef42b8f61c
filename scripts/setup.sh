#!/usr/bin/env bash
# Installs what building and testing Pagewell needs on a fresh Debian 12
# machine, Wine's 32-bit half included: the shipped program is a 32-bit
# process on 64-bit Windows, and that is where it is tested. What a release
# needs comes from scripts/setup-release.sh, run at the end. Asks apt only
# when a package is missing, so a second run is quick.
set -euo pipefail

source "$(dirname "$0")/apt-lib.sh"

packages=(
  cmake g++ make libgtest-dev python3       # host build and unit tests
  clang libclang-rt-14-dev                  # fuzzing (libFuzzer, ASan, UBSan)
  g++-mingw-w64-i686 g++-mingw-w64-x86-64   # the Windows program
  wine wine64 wine32:i386 xvfb              # Windows programs, 32-bit ones too
  softhsm2 opensc                           # a PKCS#11 token for the release tests
  librsvg2-bin icoutils                     # drawing the icon, reading a built exe's resources
  libqpdf-dev qpdf                          # the package check opens each PDF (qpdf makes test PDFs)
  libssl-dev                                # SHA-256 of the host builds (libcrypto)
  dpkg-dev libz-mingw-w64-dev               # qpdf built for MinGW from Debian's source (scripts/mingw-qpdf.sh)
)

updated=0
apt_update() {
  [ "$updated" -eq 1 ] && return
  as_root apt-get update -qq
  updated=1
}

# The 32-bit Wine needs the i386 architecture and, to run at a usable
# speed, qemu-user from bookworm-backports: bookworm's own is about twenty
# times slower at Wine's start-up.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  updated=0
fi
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -oE 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ' || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  echo "deb $mirror bookworm-backports main" | as_root tee /etc/apt/sources.list.d/pagewell-backports.list >/dev/null
  updated=0
fi

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
qemu_installed=0
if ! installed qemu-user || ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user)" ge 1:8; then
  echo "setup: installing qemu-user from bookworm-backports"
  apt_update
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    -t bookworm-backports qemu-user >/dev/null
  qemu_installed=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian registers no i386 handler on amd64, and the registration does not
# survive a reboot. F pins the interpreter, so register again after a qemu
# upgrade too.
binfmt=/proc/sys/fs/binfmt_misc
[ -e "$binfmt/register" ] || as_root mount -t binfmt_misc binfmt_misc "$binfmt"
if [ -e "$binfmt/qemu-i386" ] &&
  { [ "$qemu_installed" -eq 1 ] || ! grep -q '^interpreter /usr/bin/qemu-i386$' "$binfmt/qemu-i386"; }; then
  echo -1 | as_root tee "$binfmt/qemu-i386" >/dev/null
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386:F" | as_root tee "$binfmt/register" >/dev/null
fi

bash "$(dirname "$0")/setup-release.sh"
