#!/usr/bin/env bash
# Builds qpdf for a MinGW-w64 target from Debian's own source packages, so
# that the Windows console build of pagewell-check opens PDFs as the host
# build does. Debian ships no MinGW build of qpdf.
#
#   bash scripts/mingw-qpdf.sh i686-w64-mingw32|x86_64-w64-mingw32
#
# Result: build/mingw-qpdf/<triple>/include and lib (libqpdf.a, libjpeg.a;
# zlib comes from libz-mingw-w64-dev). Done once: a later run with the
# result in place returns at once. The sources (qpdf and libjpeg-turbo of
# bookworm) are fetched with apt-get source through a source list of this
# script's own, so the machine's apt configuration is left as it is; apt
# checks them against the archive's signed index.
set -euo pipefail
triple=${1:?usage: mingw-qpdf.sh i686-w64-mingw32|x86_64-w64-mingw32}
case "$triple" in
  i686-w64-mingw32) processor=x86 ;;
  x86_64-w64-mingw32) processor=AMD64 ;;
  *) echo "mingw-qpdf: no such target: $triple" >&2; exit 2 ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
base="$root/build/mingw-qpdf"
out="$base/$triple"
[ -f "$out/done" ] && exit 0

# The sources, once for both targets.
src="$base/src"
if [ ! -f "$src/done" ]; then
  rm -rf "$src"
  mkdir -p "$src/apt/lists/partial" "$src/apt/cache/archives/partial"
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -oE 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ' || true)
  echo "deb-src ${mirror:-http://deb.debian.org/debian} bookworm main" >"$src/apt/sources.list"
  apt_own=(-o Dir::Etc::SourceList="$src/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$src/apt/lists" -o Dir::Cache="$src/apt/cache" -o APT::Sandbox::User="$(id -un)")
  apt-get -qq "${apt_own[@]}" update
  (cd "$src" && apt-get -qq "${apt_own[@]}" source qpdf libjpeg-turbo >/dev/null)
  # MinGW's headers bring no <stdint.h> into this one through <stddef.h>.
  sed -i 's|^#include <stddef.h>$|#include <stddef.h>\n#include <stdint.h>|' "$src"/qpdf-*/libqpdf/qpdf/rijndael.h
  touch "$src/done"
fi
qpdf_src=$(ls -d "$src"/qpdf-*/ | head -n 1)
jpeg_src=$(ls -d "$src"/libjpeg-turbo-*/ | head -n 1)

rm -rf "$out" "$base/build-$triple"
mkdir -p "$out/include" "$out/lib/pkgconfig" "$base/build-$triple"
log="$base/build-$triple/log"
# quietly <command...>: its output only when it fails.
quietly() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "mingw-qpdf: failed: $*" >&2; exit 1; }; }
cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=$processor
  -DCMAKE_C_COMPILER=$triple-gcc -DCMAKE_CXX_COMPILER=$triple-g++ -DCMAKE_RC_COMPILER=$triple-windres
  -DCMAKE_FIND_ROOT_PATH="/usr/$triple;$out" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$base/build-$triple/unused")

echo "mingw-qpdf: building libjpeg-turbo for $triple"
jpeg_build="$base/build-$triple/jpeg"
quietly cmake -S "$jpeg_src" -B "$jpeg_build" "${cross[@]}" -DWITH_SIMD=OFF -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF
quietly cmake --build "$jpeg_build" --target jpeg-static -j2
cp "$jpeg_build/libjpeg.a" "$out/lib/"
cp "$jpeg_build/jconfig.h" "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$out/include/"
cat >"$out/lib/pkgconfig/libjpeg.pc" <<EOF
Name: libjpeg
Description: libjpeg-turbo built for $triple
Version: 2
Libs: -L$out/lib -ljpeg
Cflags: -I$out/include
EOF

echo "mingw-qpdf: building qpdf for $triple (some minutes)"
qpdf_build="$base/build-$triple/qpdf"
# Its own libjpeg.pc and MinGW's zlib.pc, never the host's.
quietly env PKG_CONFIG_LIBDIR="$out/lib/pkgconfig:/usr/$triple/lib/pkgconfig" \
  cmake -S "$qpdf_src" -B "$qpdf_build" "${cross[@]}" -DCMAKE_CXX_FLAGS="-I$out/include" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF \
  -DBUILD_DOC=OFF
quietly cmake --build "$qpdf_build" --target libqpdf -j2
cp "$qpdf_build/libqpdf/libqpdf.a" "$out/lib/"
cp -r "$qpdf_src/include/qpdf" "$out/include/"
rm -rf "$base/build-$triple"
touch "$out/done"
echo "mingw-qpdf: $out"
