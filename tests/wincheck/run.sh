#!/usr/bin/env bash
# Checks of the built Windows program: the DLLs it imports and the hardening
# flags of its PE header, the Win32 platform layer and the resources under
# Wine, and a run without payload. The i686 build, the one that ships, runs
# as a 32-bit process in a 64-bit prefix (WOW64), as on customers' machines;
# the x86_64 build runs beside it.
#
#   tests/wincheck/run.sh            after building the win32 and win64 presets
# Uses $WINEPREFIX when set (it must have been made after Wine's 32-bit half
# was installed); otherwise a fresh prefix, removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/wine.sh
failed=0
verdict() {  # verdict <ok?> <name>
  if [ "$1" -eq 0 ]; then echo "OK   $2"; else echo "FAIL $2"; failed=1; fi
}
windows_path() { local p; p=$(realpath "$1"); echo "Z:${p//\//\\}"; }

for arch in win32 win64; do
  [ -f build/$arch/tests/wincheck/PlatformCheck.exe ] || {
    echo "build the $arch preset first: cmake --preset $arch && cmake --build --preset $arch" >&2
    exit 2
  }
done

# Only Windows DLLs: the MinGW runtime (libgcc, libstdc++, winpthread) is
# linked in, so Pagewell.exe runs alone.
# The hardening flags, from the PE header: ASLR (a dynamic base, with the
# relocations that it needs kept despite -s), NX, terminal-server aware, and
# high-entropy ASLR where the address space allows it (x64).
for arch in win32 win64; do
  exe=build/$arch/Pagewell.exe
  header=$(objdump -p "$exe" 2>/dev/null || x86_64-w64-mingw32-objdump -p "$exe")
  imports=$(grep 'DLL Name' <<<"$header" | awk '{print $3}' | sort -f | tr '\n' ' ')
  echo "     $exe imports: $imports"
  ! grep -qi 'DLL Name: lib' <<<"$header"
  verdict $? "$exe imports no MinGW runtime DLL"
  grep -q 'Subsystem.*Windows GUI' <<<"$header"
  verdict $? "$exe is a GUI program"

  dll_flags=$((16#$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$header")))
  file_flags=$((16#$(awk '$1 == "Characteristics" { print $2 }' <<<"$header" | sed 's/^0x//')))
  reloc_size=$(objdump -h "$exe" | awk '$2 == ".reloc" { print $3 }')
  printf '     %s: DllCharacteristics 0x%04x, Characteristics 0x%04x, .reloc 0x%s bytes\n' \
    "$exe" "$dll_flags" "$file_flags" "${reloc_size:-none}"
  wanted=(0x0040:"dynamic base (ASLR)" 0x0100:"NX compatible" 0x8000:"terminal-server aware")
  [ "$arch" = win64 ] && wanted+=(0x0020:"high-entropy ASLR")
  for entry in "${wanted[@]}"; do
    [ $((dll_flags & ${entry%%:*})) -ne 0 ]
    verdict $? "$exe: ${entry#*:}"
  done
  [ $((file_flags & 0x0001)) -eq 0 ] && [ -n "$reloc_size" ] && [ $((16#$reloc_size)) -gt 0 ]
  verdict $? "$exe keeps its relocations"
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

# The packages on which the host and the Windows checks must agree, each
# with a finding the other might miss: broken PDFs of each kind told apart,
# a hard link, names Windows keeps for devices, the program's place.
set=$(mktemp -d)
trap 'cleanup; rm -rf "$set"' EXIT
en=sample/package/ZA/JP/EN
mkdir -p "$set/broken/ZA/JP/EN"
cp "$en"/* "$set/broken/ZA/JP/EN/"
head -c 200 "$en/Recovery.pdf" >"$set/broken/ZA/JP/EN/Cut.pdf"
: >"$set/broken/ZA/JP/EN/Empty.pdf"
printf 'PK\003\004\024\000\006\000[Content_Types].xml' >"$set/broken/ZA/JP/EN/Word.pdf"
printf '\320\317\021\340\241\261\032\341\000\000' >"$set/broken/ZA/JP/EN/Old.pdf"
printf '<!DOCTYPE html><html><body>Not found</body></html>' >"$set/broken/ZA/JP/EN/Page.pdf"
printf '\211PNG\r\n\032\n\000\000\000\rIHDR' >"$set/broken/ZA/JP/EN/Image.pdf"
printf '\000\005\026\007\000\002\000\000Mac OS X        ' >"$set/broken/ZA/JP/EN/._Guide.pdf"
qpdf --encrypt user owner 256 -- "$en/Recovery.pdf" "$set/broken/ZA/JP/EN/Locked.pdf"
cp build/win32/Pagewell.exe "$set/broken/"
mkdir -p "$set/names/ZA/JP/EN" "$set/names/ZA/EU/DE" "$set/names/ZA/EU/CON" "$set/names/ZA/EU/Lpt1"
cp "$en"/* "$set/names/ZA/JP/EN/"
ln "$set/names/ZA/JP/EN/Recovery.pdf" "$set/names/ZA/JP/EN/Second name.pdf"
for name in CON.pdf NUL.pdf aux.pdf COM1.pdf LPT1.pdf 'Prn .pdf' "com$(printf '\302\271').pdf"; do
  cp "$en/Recovery.pdf" "$set/names/ZA/JP/EN/$name"
done
cp "$en/Recovery.pdf" "$set/names/ZA/EU/DE/"
cp "$en/Recovery.pdf" "$set/names/ZA/EU/CON/"
cp "$en/Recovery.pdf" "$set/names/ZA/EU/Lpt1/"
echo 'Orvik User Guide 2.0 EU' >"$set/names/ZA/EU/Version.txt"
cp build/win32/Pagewell.exe "$set/names/ZA/"  # inside the payload, none beside it
mkdir -p "$set/placed"
cp -a sample/package/ZA "$set/placed/"
cp build/win32/Pagewell.exe "$set/placed/"
echo 'Read me first' >"$set/placed/Readme.txt"
# A package sealed by the release's own tool, its seal linked into a program
# by MinGW as the release links it (RCDATA, language-neutral), and a copy
# changed after sealing: a PDF changed by one byte, one removed, one added
# and its Version.txt changed.
mkdir -p "$set/sealed"
cp -a sample/package/ZA "$set/sealed/"
build/host/pagewell-seal "$set/sealed" "$set/seal.txt" 2>/dev/null
printf 'LANGUAGE 0, 0\nPAGEWELL_SEAL RCDATA "seal.txt"\n' >"$set/seal.rc"
printf 'int main(void) { return 0; }\n' >"$set/stub.c"
(cd "$set" && i686-w64-mingw32-windres seal.rc -o seal.o &&
  i686-w64-mingw32-gcc -o sealed/Pagewell.exe stub.c seal.o)
verdict $? "a program sealed for a package, linked by MinGW"
cp -a "$set/sealed" "$set/changed"
pdfs=("$set"/changed/ZA/JP/EN/*.pdf)
printf 'X' | dd of="${pdfs[0]}" bs=1 seek=100 conv=notrunc status=none
rm "${pdfs[1]}"
cp "$en/Recovery.pdf" "$set/changed/ZA/JP/EN/Added.pdf"
echo 'Orvik User Guide 2.1 EN' >"$set/changed/ZA/JP/EN/Version.txt"
packages=("$set/broken" "$set/names" "$set/placed" "$set/sealed" "$set/changed")

set +e
build/host/pagewell-check "$set/sealed" >/dev/null
verdict $? "the host check passes the sealed package unchanged"
out=$(build/host/pagewell-check "$set/changed")
[ $? -eq 1 ] && grep -q 'Version.txt: changed since it was sealed' <<<"$out" &&
  grep -q "$(basename "${pdfs[0]}"): changed since it was sealed" <<<"$out" &&
  grep -q "$(basename "${pdfs[1]}"): sealed, but no such file" <<<"$out" &&
  grep -q 'Added.pdf: a PDF the seal does not name' <<<"$out"
verdict $? "the host check names each change to the sealed package"
# wine64 starts a 32-bit program as well, in WOW64.
for arch in win32 win64; do
  wine_started build/$arch/tests/wincheck/PlatformCheck.exe
  verdict $? "PlatformCheck of the $arch build"
  wine_started build/win64/tests/wincheck/ResourceCheck.exe "$(windows_path build/$arch/Pagewell.exe)" \
    "$(windows_path build/$arch/src/platform/win32/PagewellIcon.ico)"
  verdict $? "ResourceCheck of build/$arch/Pagewell.exe"
  wine_started build/$arch/Pagewell.exe
  verdict $? "build/$arch/Pagewell.exe without payload exits 0"

  # The package check as a Windows console program, with qpdf built for
  # MinGW: on each package of the set it must say what the host build says,
  # line for line (CRLF aside), with the same exit code. The Windows build
  # reads link counts, reparse tags and attributes through a handle, and
  # names such as CON.pdf behind \\?\, where the host build asks lstat.
  check=build/$arch/pagewell-check.exe
  for package in sample/package "${packages[@]}"; do
    for mode in plain --json --layout-only; do
      args=("$(windows_path "$package")")
      [ "$mode" = plain ] || args=("$mode" "${args[@]}")
      "$wine" "$check" "${args[@]}" >"$WINEPREFIX/check.out" 2>/dev/null
      rc=$?
      tr -d '\r' <"$WINEPREFIX/check.out" >"$WINEPREFIX/check.txt"
      build/host/pagewell-check "${args[@]/#Z:*/$package}" >"$WINEPREFIX/check.host" 2>/dev/null
      host_rc=$?
      [ "$rc" -eq "$host_rc" ] && cmp -s "$WINEPREFIX/check.txt" "$WINEPREFIX/check.host" &&
        { [ "$mode" = --layout-only ] || ! grep -q 'PDF content not checked\|"contentChecked": false' "$WINEPREFIX/check.txt"; }
      verdict $? "$check $mode on ${package#"$set/"}: exit $host_rc, the host build's report"
      if [ "$rc" -ne "$host_rc" ] || ! cmp -s "$WINEPREFIX/check.txt" "$WINEPREFIX/check.host"; then
        diff "$WINEPREFIX/check.host" "$WINEPREFIX/check.txt" | head -20
      fi
    done
  done
  "$wine" "$check" 'Z:\no\such\package' >/dev/null 2>&1
  [ $? -eq 2 ]
  verdict $? "$check on a missing folder exits 2"
  out=$("$wine" "$check" --json 'Z:\no\such\package' 2>/dev/null | tr -d '\r')
  [[ "$out" == '{"error": "Z:\\no\\such\\package: no such folder"}' ]]
  verdict $? "$check --json on a missing folder writes the error as JSON"
  "$wine" "$check" --version 2>/dev/null | tr -d '\r' |
    grep -qx "pagewell-check $(sed -n 's/^project(Pagewell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt), PDF content checked with qpdf"
  verdict $? "$check --version says that PDF content is checked"
done
set -e

[ "$failed" -eq 0 ] && echo "wincheck: all passed" || { echo "wincheck: FAILED" >&2; exit 1; }
