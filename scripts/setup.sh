#!/usr/bin/env bash
# Installs what building and testing Pagewell needs on a fresh Debian 12
# machine. Asks apt only when a package is missing, so a second run is quick.
set -euo pipefail

packages=(
  cmake g++ make libgtest-dev python3       # host build and unit tests
  clang libclang-rt-14-dev                  # fuzzing (libFuzzer, ASan, UBSan)
  g++-mingw-w64-i686 g++-mingw-w64-x86-64   # the Windows program
  wine64 xvfb                               # end-to-end tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
