#!/usr/bin/env bash
# Benchmarks of Pagewell under Wine; prints figures, passes or fails nothing.
#
#   bash bench/run.sh [--before COMMIT|EXE] [--after COMMIT|EXE]
#
# Times the x86_64 build: the shipped i686 build would run under qemu here,
# and its times would be the emulator's (bench/RESULTS.md). "After" is
# build/win64/Pagewell.exe of the working tree, built here (with build/win32
# for its size), unless --after names another. --before adds a second
# build, timed in the same rounds against the same floors: a commit (built
# into a temporary folder by bench/build-commit.sh) or a 64-bit Pagewell.exe.
# Builds the floor programs of bench/floor, makes a fresh Wine prefix on
# tmpfs and runs bench/bench.py there. Environment:
#   BENCH_ROUNDS        rounds per route (default 7)
#   BENCH_START_ROUNDS  rounds of the start-to-exit figure (default 21)
#   BENCH_PREFIX        the prefix, on a tmpfs (default /dev/shm/pagewell-bench)
#   PAGEWELL_EXE        the "after" Pagewell.exe, as --after EXE
#   BEFORE_EXE          the "before" Pagewell.exe, as --before EXE
#   BENCH_ONLY          "readonly": only the read-only targets, timed in a
#                       prefix of the unprivileged user nobody (needs root)
#                       (BASELINE_EXE, its older name, is read too)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/wine.sh
export WINEPREFIX="${BENCH_PREFIX:-/dev/shm/pagewell-bench}"
export WINEDEBUG=-all

# A commit or an executable: the path of a 64-bit Pagewell.exe.
resolve_build() {
  if [ -f "$1" ]; then
    realpath "$1"
  else
    bash "$root/bench/build-commit.sh" "$1"
  fi
}

while [ $# -gt 0 ]; do
  case "$1" in
    --before) export BEFORE_EXE="$(resolve_build "${2:?--before needs a commit or an executable}")"; shift 2 ;;
    --after) export PAGEWELL_EXE="$(resolve_build "${2:?--after needs a commit or an executable}")"; shift 2 ;;
    *) echo "usage: bash bench/run.sh [--before COMMIT|EXE] [--after COMMIT|EXE]" >&2; exit 2 ;;
  esac
done
if [ -z "${BEFORE_EXE:-}" ] && [ -n "${BASELINE_EXE:-}" ]; then export BEFORE_EXE="$BASELINE_EXE"; fi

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
  # The size figure is the shipped build's, of the same tree.
  export PAGEWELL_WIN32_EXE="$root/build/win32/Pagewell.exe"
fi
for exe in "$PAGEWELL_EXE" ${BEFORE_EXE:+"$BEFORE_EXE"}; do
  if [ "$(objdump -f "$exe" 2>/dev/null | sed -n 's/.*file format //p')" != pei-x86-64 ]; then
    echo "bench: $exe is not a 64-bit Windows program" >&2
    exit 2
  fi
done

# The floors, built as Pagewell is: MinGW x86_64, static, stripped.
floor_out="$root/build/bench"
mkdir -p "$floor_out"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -Os -s -static -municode -Wall -Wextra -Werror)
"${cxx[@]}" -o "$floor_out/copyloop.exe" bench/floor/copyloop.cpp
"${cxx[@]}" -o "$floor_out/requestcost.exe" bench/floor/requestcost.cpp
x86_64-w64-mingw32-windres -I src/res bench/floor/startfloor.rc -O coff -o "$floor_out/startfloor.res.o"
"${cxx[@]}" -mwindows -o "$floor_out/startfloor.exe" bench/floor/startfloor.cpp "$floor_out/startfloor.res.o"

# The start floor must load what Pagewell loads, or the comparison is void.
dlls() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort; }
if [ "$(dlls "$PAGEWELL_EXE")" != "$(dlls "$floor_out/startfloor.exe")" ]; then
  echo "bench: Pagewell imports $(dlls "$PAGEWELL_EXE" | tr '\n' ' ')but the start floor imports" \
       "$(dlls "$floor_out/startfloor.exe" | tr '\n' ' '); bench/floor/startfloor.cpp needs updating" >&2
  exit 2
fi
# An older build may import more; its start figure then includes loading them.
if [ -n "${BEFORE_EXE:-}" ] && [ "$(dlls "$BEFORE_EXE")" != "$(dlls "$PAGEWELL_EXE")" ]; then
  echo "bench: note: the before build imports $(dlls "$BEFORE_EXE" | tr '\n' ' ')(after: $(dlls "$PAGEWELL_EXE" | tr '\n' ' '))"
fi

rm -rf "$WINEPREFIX"
# A server kept alive for the whole run, so that no figure includes its start.
boot_prefix >/dev/null 2>&1
trap '"$wineserver" -k || true; rm -rf "$WINEPREFIX"' EXIT
mkdir -p "$WINEPREFIX/drive_c/bench/floor"
export BENCH_BUILD="$WINEPREFIX/drive_c/bench/floor"
cp "$floor_out"/*.exe "$BENCH_BUILD/"

echo "bench: $(nproc) cores, $(uname -r), $("$wine" --version), load average $(cut -d' ' -f1-3 /proc/loadavg)"
# BENCH_ONLY=readonly: the read-only targets alone.
if [ "${BENCH_ONLY:-}" != readonly ]; then python3 bench/bench.py; fi

# Read-only targets in a prefix of an unprivileged user, where read-only
# really refuses a write (root's Wine ignores it): the same builds and
# floors, copied into that prefix.
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  user=nobody
  # Wine makes a prefix only in a folder its user owns.
  user_home="${WINEPREFIX}-user"
  user_prefix="$user_home/prefix"
  as_user() { runuser -u "$user" -- env HOME="$user_home" WINEPREFIX="$user_prefix" WINEDEBUG=-all "$@"; }
  rm -rf "$user_home"
  mkdir -p "$user_home/exe"
  cp "$PAGEWELL_EXE" "$user_home/exe/after.exe"
  floors=(copyloop.exe startfloor.exe requestcost.exe)
  cp "${floors[@]/#/$floor_out/}" "$user_home/exe/"
  user_before=
  if [ -n "${BEFORE_EXE:-}" ]; then cp "$BEFORE_EXE" "$user_home/exe/before.exe"; user_before="$user_home/exe/before.exe"; fi
  chown -R "$user:" "$user_home"
  boot_prefix as_user >/dev/null 2>&1
  trap '"$wineserver" -k || true; as_user "$wineserver" -k || true; rm -rf "$WINEPREFIX" "$user_home"' EXIT
  as_user mkdir -p "$user_prefix/drive_c/bench/floor"
  as_user cp "${floors[@]/#/$user_home/exe/}" "$user_prefix/drive_c/bench/floor/"
  as_user env BENCH_ONLY=readonly BENCH_BUILD="$user_prefix/drive_c/bench/floor" \
    PAGEWELL_EXE="$user_home/exe/after.exe" ${user_before:+BEFORE_EXE="$user_before"} \
    BENCH_ROUNDS="${BENCH_ROUNDS:-7}" python3 bench/bench.py
else
  echo "bench: read-only targets not timed: that needs root, to run Wine as an unprivileged user"
fi
