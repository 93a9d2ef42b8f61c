#!/usr/bin/env bash
# Checks of the built Windows program: the DLLs it imports, the Win32
# platform layer and the resources under Wine, and a run without payload.
#
#   tests/wincheck/run.sh            after building the win64 preset (and,
#                                    for its resources and imports, win32)
# Uses $WINEPREFIX when set; otherwise a fresh prefix, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/wine.sh
failed=0
verdict() {  # verdict <ok?> <name>
  if [ "$1" -eq 0 ]; then echo "OK   $2"; else echo "FAIL $2"; failed=1; fi
}
windows_path() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

[ -f build/win64/tests/wincheck/PlatformCheck.exe ] || {
  echo "build the win64 preset first: cmake --preset win64 && cmake --build --preset win64" >&2
  exit 2
}

# Only Windows DLLs: the MinGW runtime (libgcc, libstdc++, winpthread) is
# linked in, so Pagewell.exe runs alone.
for arch in win32 win64; do
  exe=build/$arch/Pagewell.exe
  [ -f "$exe" ] || { echo "SKIP $exe not built"; continue; }
  dlls=$(objdump -p "$exe" 2>/dev/null || x86_64-w64-mingw32-objdump -p "$exe")
  imports=$(grep 'DLL Name' <<<"$dlls" | awk '{print $3}' | sort -f | tr '\n' ' ')
  echo "     $exe imports: $imports"
  ! grep -qi 'DLL Name: lib' <<<"$dlls"
  verdict $? "$exe imports no MinGW runtime DLL"
  grep -q 'Subsystem.*Windows GUI' <<<"$dlls"
  verdict $? "$exe is a GUI program"
done

own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d)
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  if [ -n "$own_prefix" ]; then rm -rf "$own_prefix"; fi
}
trap cleanup EXIT
if [ -f "$WINEPREFIX/system.reg" ]; then
  "$wineserver" -p 2>/dev/null || true  # may be running already
else
  boot_prefix >/dev/null 2>&1
fi

set +e
"$wine" build/win64/tests/wincheck/PlatformCheck.exe
verdict $? "PlatformCheck"
for arch in win32 win64; do
  [ -f build/$arch/Pagewell.exe ] || continue
  "$wine" build/win64/tests/wincheck/ResourceCheck.exe "$(windows_path build/$arch/Pagewell.exe)"
  verdict $? "ResourceCheck of build/$arch/Pagewell.exe"
done
"$wine" build/win64/Pagewell.exe
verdict $? "Pagewell.exe without payload exits 0"
set -e

[ "$failed" -eq 0 ] && echo "wincheck: all passed" || { echo "wincheck: FAILED" >&2; exit 1; }
