#!/usr/bin/env bash
# Builds Pagewell and runs one real update under Wine on the sample package
# (sample/) with the shipped 32-bit program, as customers run it: a 32-bit
# process on 64-bit Windows (WOW64). A throwaway Wine prefix gets the
# installed manual and the registry entry, the package folder gets the
# program, and the demo shows what the update changed. Leaves nothing behind.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
source scripts/wine.sh

bash scripts/setup.sh

echo "== Building"
for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" >/dev/null
done
# The 32-bit program is the one that ships and the one the demo runs; the
# 64-bit build provides the helper that reads attributes.
for target in win32:i686 win64:x86_64; do
  exe=build/${target%%:*}/Pagewell.exe
  format=$("${target#*:}-w64-mingw32-objdump" -f "$exe" | sed -n 's/.*file format //p')
  echo "   $exe: $(stat -c %s "$exe") bytes, $format"
done

work=$(mktemp -d /tmp/pagewell-demo.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
unset DISPLAY  # no box is expected, and none can block the demo without a display
cleanup() {
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== Making a throwaway 64-bit Wine prefix in $WINEPREFIX"
boot_prefix >"$work/wine.log" 2>&1

drive_c=$WINEPREFIX/drive_c
manual_dir="Program Files/Quenda/Manual"
manual=$drive_c/$manual_dir
package="$drive_c/Orvik Update"
probe=build/win64/tests/e2e/tools/probe.exe
windows_manual="C:\\${manual_dir//\//\\}"

echo "== Installing the sample manual and the registry entry"
cp -r sample/installed/. "$drive_c/"
# Windows paths of the installed files, by name.
installed() {
  local file
  for file in "$manual"/*; do printf '%s\\%s\n' "$windows_manual" "${file##*/}"; done
}
# As the maker's installer leaves them: the installed files are read-only.
mapfile -t files < <(installed)
"$wine" "$probe" setattr 1 "${files[@]}"
"$wine" reg import "Z:${repo//\//\\}\\sample\\registry.reg" >>"$work/wine.log" 2>&1
"$wine" reg query 'HKLM\SOFTWARE\Quenda Corporation\Shared Info' /reg:32 | sed -n 's/^ *\(dwLocation.*\)/   \1/p'

echo "== Laying the package: C:\\Orvik Update\\ holds Pagewell.exe beside ZA"
mkdir -p "$package"
cp -r sample/package/. "$package/"
cp build/win32/Pagewell.exe "$package/"
(cd "$package" && find ZA -type f | sort | sed 's/^/   /')

# One line per file of the installed manual: what it says, its size, the
# start of its hash and its attribute word as Windows reports it.
describe() {
  local i file title
  local -a files attributes
  mapfile -t files < <(installed)
  mapfile -t attributes < <("$wine" "$probe" attrib "${files[@]}" | tr -d '\r')
  for i in "${!files[@]}"; do
    file=$manual/${files[$i]##*\\}
    case "$file" in
      *.pdf) title=$(sed -n 's/.*Td (\(.*\)) Tj.*/\1/p' "$file") ;;
      *) title=$(head -n 1 "$file" | tr -d '\r') ;;
    esac
    printf '%s\t%s\t%s bytes, sha256 %s, attributes %s\n' "${file##*/}" "$title" "$(stat -c %s "$file")" \
      "$(sha256sum "$file" | cut -c 1-12)" "${attributes[$i]}"
  done
}

echo "== The installed manual before the update: $windows_manual\\"
describe >"$work/before"
cut -f 1,2 "$work/before" | sed 's/\t/  /; s/^/   /'

echo "== Running C:\\Orvik Update\\Pagewell.exe (i686) under Wine, as a 32-bit process in WOW64"
set +e
(cd "$package" && "$wine" 'C:\Orvik Update\Pagewell.exe')
code=$?
set -e
echo "   exit code $code"

echo "== What the update changed in $windows_manual\\"
describe >"$work/after"
LC_ALL=C join -t $'\t' -a 1 -a 2 -e '' -o 0,1.2,1.3,2.2,2.3 <(LC_ALL=C sort "$work/before") \
  <(LC_ALL=C sort "$work/after") | tr '\t' '\037' |
  # A separator that is not white space, so that read keeps empty fields.
  while IFS=$'\037' read -r name old_title old_facts new_title new_facts; do
    if [ -z "$old_title$old_facts" ]; then
      echo "   $name: new"
      echo "      after:  $new_title ($new_facts)"
    elif [ -z "$new_title$new_facts" ]; then
      echo "   $name: removed"
    elif [ "$old_title$old_facts" = "$new_title$new_facts" ]; then
      echo "   $name: unchanged ($old_title)"
    else
      echo "   $name: replaced"
      echo "      before: $old_title ($old_facts)"
      echo "      after:  $new_title ($new_facts)"
    fi
  done

version_before=$(awk -F '\t' '$1 == "version.txt" { print $2 }' "$work/before")
version_after=$(awk -F '\t' '$1 == "version.txt" { print $2 }' "$work/after")
echo "== The installed version file's first line: \"$version_before\" -> \"$version_after\""
echo "   Attributes: 0x21 is read-only plus the archive bit, which Wine reports on every file; the"
echo "   replaced files are read-only again, the new one has the attributes of its payload file."
