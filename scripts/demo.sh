#!/usr/bin/env bash
# Builds Pagewell and tries the sample package (sample/package) with the
# shipped 32-bit program under Wine, as customers run it: a 32-bit process on
# 64-bit Windows (WOW64). scripts/try-package.sh makes a throwaway Wine
# computer of each kind that the package updates (here Japan, with the
# English and with the Japanese edition installed), runs a real update on
# each, shows the trace and what it changed, and compares that with what
# pagewell-check planned. Leaves nothing behind.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"

bash scripts/setup.sh

echo "== Building"
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target Pagewell >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target pagewell-check >/dev/null
exe=build/win32/Pagewell.exe
echo "   $exe: $(stat -c %s "$exe") bytes, $(i686-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')"
echo "   build/host/pagewell-check, the package check whose plan the runs are compared with"

exec bash scripts/try-package.sh sample/package --arch i686
