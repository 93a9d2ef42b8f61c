#!/usr/bin/env bash
# Benchmarks of Pagewell under Wine; prints figures, passes or fails nothing.
#
#   bash bench/run.sh
#
# Times build/win64/Pagewell.exe: the shipped i686 build would run under
# qemu here, and its times would be the emulator's (bench/RESULTS.md).
# Builds build/win64/Pagewell.exe (and build/win32 for its size) and the
# floor programs of bench/floor, makes a fresh Wine prefix on tmpfs and runs
# bench/bench.py there. Environment:
#   BENCH_ROUNDS        rounds per route (default 7)
#   BENCH_START_ROUNDS  rounds of the start-to-exit figure (default 21)
#   BENCH_PREFIX        the prefix, on a tmpfs (default /dev/shm/pagewell-bench)
#   PAGEWELL_EXE        a 64-bit Pagewell.exe to time instead of building one
#   BASELINE_EXE        another 64-bit Pagewell.exe, timed in the same rounds
#                       (pagewell/baseline compares two versions)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/wine.sh
export WINEPREFIX="${BENCH_PREFIX:-/dev/shm/pagewell-bench}"
export WINEDEBUG=-all

case "$(stat -f -c %T "$(dirname "$WINEPREFIX")")" in
  tmpfs|ramfs) ;;
  *) echo "bench: $WINEPREFIX is not on a tmpfs; the figures would measure the disk" >&2; exit 2 ;;
esac

if [ -z "${PAGEWELL_EXE:-}" ]; then
  echo "bench: building"
  for preset in win64 win32; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target Pagewell >/dev/null
  done
  export PAGEWELL_EXE="$root/build/win64/Pagewell.exe"
fi
export PAGEWELL_WIN32_EXE="$root/build/win32/Pagewell.exe"

# The floors, built as Pagewell is: MinGW x86_64, static, stripped.
floor_out="$root/build/bench"
mkdir -p "$floor_out"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -Os -s -static -municode -Wall -Wextra -Werror)
"${cxx[@]}" -o "$floor_out/copyloop.exe" bench/floor/copyloop.cpp
x86_64-w64-mingw32-windres -I src/res bench/floor/startfloor.rc -O coff -o "$floor_out/startfloor.res.o"
"${cxx[@]}" -mwindows -o "$floor_out/startfloor.exe" bench/floor/startfloor.cpp "$floor_out/startfloor.res.o"

# The start floor must load what Pagewell loads, or the comparison is void.
dlls() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort; }
if [ "$(dlls "$PAGEWELL_EXE")" != "$(dlls "$floor_out/startfloor.exe")" ]; then
  echo "bench: Pagewell imports $(dlls "$PAGEWELL_EXE" | tr '\n' ' ')but the start floor imports" \
       "$(dlls "$floor_out/startfloor.exe" | tr '\n' ' '); bench/floor/startfloor.cpp needs updating" >&2
  exit 2
fi

rm -rf "$WINEPREFIX"
# A server kept alive for the whole run, so that no figure includes its start.
boot_prefix >/dev/null 2>&1
trap '"$wineserver" -k || true; rm -rf "$WINEPREFIX"' EXIT
mkdir -p "$WINEPREFIX/drive_c/bench/floor"
export BENCH_BUILD="$WINEPREFIX/drive_c/bench/floor"
cp "$floor_out"/*.exe "$BENCH_BUILD/"

echo "bench: $(nproc) cores, $(uname -r), $("$wine" --version)"
python3 bench/bench.py
