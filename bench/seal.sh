#!/usr/bin/env bash
# The sealed route's speed under Wine; prints figures, passes or fails nothing.
#
#   bash bench/seal.sh
#
# Builds the x86_64 program unsealed (build/win64) and sealed for a bench
# package (build/win64-bench-sealed), the copy and copy-then-hash floors,
# lays the package in a fresh Wine prefix on tmpfs, and runs bench/seal.py
# there. Then OpenSSL's SHA-256 on this processor, for what the hash would
# cost on Windows. BENCH_ROUNDS (default 7), BENCH_PREFIX as bench/run.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/wine.sh
export WINEPREFIX="${BENCH_PREFIX:-/dev/shm/pagewell-bench-seal}"
export WINEDEBUG=-all
case "$(stat -f -c %T "$(dirname "$WINEPREFIX")")" in
  tmpfs|ramfs) ;;
  *) echo "bench: $WINEPREFIX is not on a tmpfs; the figures would measure the disk" >&2; exit 2 ;;
esac

echo "bench: building"
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Pagewell -j6 >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host --target pagewell-seal -j6 >/dev/null
floor_out="$root/build/bench"
mkdir -p "$floor_out"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -Os -s -static -municode -Wall -Wextra -Werror)
"${cxx[@]}" -o "$floor_out/copyloop.exe" bench/floor/copyloop.cpp
"${cxx[@]}" -o "$floor_out/copyhashloop.exe" bench/floor/copyhashloop.cpp -lbcrypt

rm -rf "$WINEPREFIX"
boot_prefix >/dev/null 2>&1
trap '"$wineserver" -k || true; rm -rf "$WINEPREFIX"' EXIT
export BENCH_BUILD="$WINEPREFIX/drive_c/bench/floor"
mkdir -p "$BENCH_BUILD"
cp "$floor_out"/copyloop.exe "$floor_out"/copyhashloop.exe "$BENCH_BUILD/"
export PAGEWELL_EXE="$root/build/win64/Pagewell.exe"
python3 bench/seal.py lay

# The program sealed for exactly the package laid.
build/host/pagewell-seal "$WINEPREFIX/drive_c/bench/sealed" "$floor_out/bench-seal.txt" 2>&1 | grep -v "not sealed:" || true
cmake --preset win64 -B build/win64-bench-sealed -DPAGEWELL_SEAL="$floor_out/bench-seal.txt" >/dev/null
cmake --build build/win64-bench-sealed --target Pagewell -j6 >/dev/null
export SEALED_EXE="$root/build/win64-bench-sealed/Pagewell.exe"

echo "bench: $(nproc) cores, $(uname -r), $("$wine" --version), load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/seal.py measure

echo
echo "OpenSSL SHA-256 on this processor ($(openssl version | cut -d' ' -f1-2)):"
openssl speed -seconds 2 -evp sha256 2>/dev/null | tail -n 2
big="$WINEPREFIX/drive_c/bench/dgst-256mb.bin"
head -c $((256 * 1024 * 1024)) /dev/urandom >"$big"
start=$(date +%s.%N); openssl dgst -sha256 "$big" >/dev/null; end=$(date +%s.%N)
echo "openssl dgst -sha256 of a 256 MB file on tmpfs: $(echo "256 * 1048576 / ($end - $start) / 1000000" | bc -l | xargs printf '%.0f') MB/s"
grep -o -m1 -w sha_ni /proc/cpuinfo >/dev/null && echo "the processor has the SHA instructions (sha_ni)" || echo "the processor lacks the SHA instructions"
