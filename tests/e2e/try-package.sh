#!/usr/bin/env bash
# scripts/try-package.sh on real packages under Wine: the shipped sample
# (with the i686 and the x86_64 build), a ZA package for every region, a
# ZBC package with its own Pagewell.exe, and a computer on which the run must differ from the check's
# plan (a folder where an installed PDF was, which no file is renamed
# over), so that the comparison is seen to fail; then its command line.
# Builds nothing: build Pagewell.exe of the win32 and win64 presets and the
# host pagewell-check first. Prints PASS or FAIL per case and exits non-zero
# on any failure.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo" || exit 2
try=scripts/try-package.sh
work=$(mktemp -d /tmp/pagewell-try-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# expect NAME CODE TEXT... -- ARGS...: runs the script and wants exit CODE
# and every TEXT as a whole line of its output (stdout and stderr).
expect() {
  local name=$1 code=$2 text errors=() out=$work/out
  shift 2
  local -a texts=()
  while [ "$1" != -- ]; do texts+=("$1"); shift; done
  shift
  "$@" >"$out" 2>&1
  local got=$?
  [ "$got" -eq "$code" ] || errors+=("exit code $got, not $code")
  for text in "${texts[@]}"; do
    grep -qxF -- "$text" "$out" || errors+=("no line '$text'")
  done
  if [ ${#errors[@]} -eq 0 ]; then
    echo "PASS $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    printf '    %s\n' "${errors[@]}"
    sed 's/^/    | /' "$out"
    failed=$((failed + 1))
  fi
}

# A ZBC package as a maker lays it out: its own program beside the payload,
# one region folder with its Version.txt and two subfolders of PDFs.
zbc=$work/OrvikGuide-ZBC
sample=sample/package/ZA/JP/EN
mkdir -p "$zbc/ZBC/US/Guide" "$zbc/ZBC/US/Safety"
cp build/win32/Pagewell.exe "$zbc/"
printf 'Orvik User Guide ZBC 2.0\r\n' >"$zbc/ZBC/US/Version.txt"
cp "$sample/GettingStarted.pdf" "$sample/Troubleshooting.pdf" "$zbc/ZBC/US/Guide/"
cp "$sample/Recovery.pdf" "$zbc/ZBC/US/Safety/"

# A ZA package for a computer of every region: the region's registry values
# and manual folder, the EU manual's subfolders and its version file one
# level up.
za=$work/OrvikGuide
for route in JP/EN US/EN AP/KR CN/CS; do
  mkdir -p "$za/ZA/$route"
  cp "$sample/GettingStarted.pdf" "$za/ZA/$route/"
  printf 'Orvik User Guide 2.0 %s\r\n' "${route#*/}" >"$za/ZA/$route/Version.txt"
done
mkdir -p "$za/ZA/EU/DE" "$za/ZA/EU/FR"
cp "$sample/GettingStarted.pdf" "$za/ZA/EU/DE/Handbuch.pdf"
cp "$sample/Recovery.pdf" "$za/ZA/EU/FR/Manuel.pdf"
printf 'Orvik User Guide 2.0 EU\r\n' >"$za/ZA/EU/Version.txt"

# Before the program runs, a folder takes an installed PDF's name: no file
# is renamed over a folder, so the program keeps the old version file,
# where the check, whose computer has the PDF there, plans both.
cat >"$work/folder-at-name.sh" <<'EOF'
#!/usr/bin/env bash
pdf="$1/Program Files/Quenda/Manual/GettingStarted.pdf"
rm -f "$pdf" && mkdir "$pdf"
EOF
chmod +x "$work/folder-at-name.sh"

expect "the sample: both computers as the check planned" 0 \
  "   registry, the 32-bit view: HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info: dwLocation = 4316" \
  "   Pagewell: copied 3 of 3 PDFs from C:\\users\\Customer\\Downloads\\package\\ZA\\JP\\EN to C:\\Program Files\\Quenda\\Manual\\" \
  '   the installed version file'"'"'s first line: "Orvik User Guide (installed before the update) EN" -> "Orvik User Guide 2.0 EN"' \
  "   JP/J: the run did what the check planned" \
  "   JP/EN: the run did what the check planned" \
  "try-package: 2 of 2 computers as the check planned" \
  -- bash "$try" sample/package --arch i686

expect "the sample's English computer with the x86_64 build, which reads the 32-bit view too" 0 \
  "   registry, the 32-bit view: HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info: dwLocation = 4316" \
  "   JP/EN: the run did what the check planned" \
  "try-package: 1 of 1 computers as the check planned" \
  -- bash "$try" sample/package --arch x86_64 --region JP --edition EN

expect "a ZBC package with its own program: the US computer as the check planned" 0 \
  "   Guide\\GettingStarted.pdf: replaced" \
  "   Safety\\Recovery.pdf: replaced" \
  "   US: the run did what the check planned" \
  "try-package: 1 of 1 computers as the check planned" \
  -- bash "$try" "$zbc"

expect "a ZA package for every region: each computer as the check planned" 0 \
  "   registry, the 32-bit view: HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info: dwLocation = 2031, subdwLocation = 2032" \
  "   DE\\Handbuch.pdf: replaced" \
  '   the installed version file'"'"'s first line: "Orvik User Guide (installed before the update)" -> "Orvik User Guide 2.0 EU"' \
  "   JP/EN: the run did what the check planned" \
  "   US/EN: the run did what the check planned" \
  "   EU: the run did what the check planned" \
  "   AP/KR: the run did what the check planned" \
  "   CN/CS: the run did what the check planned" \
  "try-package: 5 of 5 computers as the check planned" \
  -- bash "$try" "$za" --arch i686

expect "a folder at an installed PDF's name: the run differs from the plan, and says where" 1 \
  "   JP/EN: the run differs from the check's plan:" \
  "     GettingStarted.pdf: the check plans it from ZA\\JP\\EN\\GettingStarted.pdf; the run did not write it" \
  "     version.txt: the check plans it from ZA\\JP\\EN\\Version.txt; the run did not write it" \
  "try-package: 1 of 1 computers differ from the check's plan: JP/EN" \
  -- env PAGEWELL_TRY_PREPARE="$work/folder-at-name.sh" bash "$try" sample/package --region jp --edition EN

# The command line, before any Wine computer is made.
expect "--help: the usage on stdout" 0 \
  "usage: bash scripts/try-package.sh PACKAGE_FOLDER [--region R] [--edition E] [--arch i686|x86_64]" \
  -- bash "$try" --help
expect "an unknown option is named" 2 "try-package: unknown option '--jsn' (see --help)" \
  -- bash "$try" sample/package --jsn
expect "no package folder" 2 "try-package: no package folder given (see --help)" -- bash "$try"
expect "a folder that is not there" 2 "try-package: $work/missing: not a folder" -- bash "$try" "$work/missing"
expect "two package folders" 2 "try-package: one package folder only, not 'sample/package' and '$zbc' (see --help)" \
  -- bash "$try" sample/package "$zbc"
expect "--arch of another architecture" 2 "try-package: --arch is i686 or x86_64, not 'arm64'" \
  -- bash "$try" sample/package --arch arm64
expect "--region without its value" 2 "try-package: --region needs a value (see --help)" \
  -- bash "$try" sample/package --region
expect "a computer the check does not list" 2 \
  "try-package: pagewell-check lists no such computer for $repo/sample/package; it lists: JP/J JP/EN" \
  -- bash "$try" sample/package --region JP --edition KR

echo "try-package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
