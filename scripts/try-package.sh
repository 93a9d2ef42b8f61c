#!/usr/bin/env bash
# Tries a package under Wine before it ships: for each kind of computer that
# pagewell-check lists for the package (or the one named), a throwaway Wine
# computer gets the maker's registry key and an installed manual of that
# edition, the program runs from the package as a customer starts it, and the
# script shows its trace and what it changed, then compares that with the
# check's plan for that computer.
#
#   bash scripts/try-package.sh PACKAGE_FOLDER [--region R] [--edition E] [--arch i686|x86_64]
#
# Exit codes: 0 every run did what the check planned; 1 at least one run
# differs from the plan; 2 the try could not run (see usage()).
#
# PAGEWELL_TRY_PREPARE, for tests: a program run on each computer after it is
# set up and before Pagewell runs, with the prefix's drive_c folder, the
# region and the edition (empty on the subfolder routes) as its arguments;
# it may change that computer so that the run must differ from the plan.
set -euo pipefail
shopt -s nullglob dotglob

repo=$(cd "$(dirname "$0")/.." && pwd)
me=try-package

usage() {
  cat <<'EOF'
usage: bash scripts/try-package.sh PACKAGE_FOLDER [--region R] [--edition E] [--arch i686|x86_64]

Runs Pagewell on a throwaway Wine computer of each kind that pagewell-check
lists for the package: the maker's registry key (in the 32-bit view, which
the program reads) and an installed manual of that edition, whose version file
names the edition and whose PDFs carry the payload's names with older
content. Shows the program's trace and what it changed, and compares that
with the check's plan for the computer.

  --region R     only the computers of region R (JP, US, EU, AP, CN)
  --edition E    only the computers with edition E installed (J, EN, ...)
  --arch ARCH    run this project's build instead of the package's own
                 Pagewell.exe: i686 build/win32/Pagewell.exe, x86_64
                 build/win64/Pagewell.exe
  -h, --help     this text

The program run is the package's own Pagewell.exe; when the folder has none,
the release dist/Pagewell.exe, or else build/win32/Pagewell.exe.

Exit codes: 0 every run did what the check planned; 1 at least one run
differs from it; 2 the try could not run (a wrong command line, a missing
folder, a check that could not run, no such computer).
EOF
}

fail() {  # fail MESSAGE: the try cannot run
  echo "$me: $1" >&2
  exit 2
}

folder='' region='' edition='' chosen_arch=''
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --region | --edition | --arch)
      [ $# -ge 2 ] || fail "$1 needs a value (see --help)"
      case "$1" in
        --region) region=$2 ;;
        --edition) edition=$2 ;;
        --arch) chosen_arch=$2 ;;
      esac
      shift 2
      ;;
    -*) fail "unknown option '$1' (see --help)" ;;
    *)
      [ -z "$folder" ] || fail "one package folder only, not '$folder' and '$1' (see --help)"
      folder=$1
      shift
      ;;
  esac
done
[ -n "$folder" ] || fail "no package folder given (see --help)"
[ -d "$folder" ] || fail "$folder: not a folder"
folder=$(cd "$folder" && pwd)
case "$chosen_arch" in
  '' | i686 | x86_64) ;;
  *) fail "--arch is i686 or x86_64, not '$chosen_arch'" ;;
esac

cd "$repo"
# shellcheck source=scripts/wine.sh
source scripts/wine.sh
bash scripts/setup.sh

# Names compare as Windows compares them; C.UTF-8 is on every machine, and
# Wine needs a UTF-8 locale for a package path that is not ASCII.
export LC_ALL=C.UTF-8

# build_if_missing FILE PRESET TARGET: existing build outputs are used as they are.
build_if_missing() {
  [ -f "$1" ] && return 0
  echo "== Building $1 (cmake preset $2)"
  cmake --preset "$2" >/dev/null && cmake --build --preset "$2" --target "$3" -j6 >/dev/null ||
    fail "cannot build $1"
}

check=build/host/pagewell-check
build_if_missing "$check" host pagewell-check

# The program: the package's own, or one of ours.
own=$(find "$folder" -maxdepth 1 -type f -iname Pagewell.exe -print -quit)
[ -z "$own" ] || own=$(realpath "$own")
case "$chosen_arch" in
  i686) exe=build/win32/Pagewell.exe; build_if_missing "$exe" win32 Pagewell ;;
  x86_64) exe=build/win64/Pagewell.exe; build_if_missing "$exe" win64 Pagewell ;;
  *)
    if [ -n "$own" ]; then
      exe=$own
    elif [ -f dist/Pagewell.exe ]; then
      exe=dist/Pagewell.exe
    else
      exe=build/win32/Pagewell.exe
      build_if_missing "$exe" win32 Pagewell
    fi
    ;;
esac
exe=$(realpath "$exe")
case $(objdump -f "$exe" 2>/dev/null | sed -n 's/.*file format //p') in
  pei-i386) arch=i686 ;;
  pei-x86-64) arch=x86_64 ;;
  *) fail "$exe: not a Windows program" ;;
esac

# --- The check's plan -------------------------------------------------------

work=$(mktemp -d /tmp/pagewell-try.XXXXXX)
cleanup() {
  if [ -d "$work/prefix" ]; then WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

set +e
"$check" --json "$folder" >"$work/plan.json" 2>"$work/check.err"
check_code=$?
set -e
if [ "$check_code" -gt 1 ]; then
  cat "$work/check.err" >&2
  fail "pagewell-check could not run on $folder (exit $check_code)"
fi

# The plan as lines: M region edition, then C to from (a PDF) and V to from
# (the version file) for that computer; edition and paths as the check gives them.
python3 - "$work/plan.json" >"$work/plan.tsv" <<'EOF'
import json, sys
plan = json.load(open(sys.argv[1]))
print("P", plan["payload"], sep="\t")
for m in plan["machines"]:
    print("M", m["region"], m["edition"] or "", sep="\t")
    for c in m["copies"]:
        print("C", c["to"], c["from"], sep="\t")
    if m["versionFile"]:
        print("V", m["versionFile"]["to"], m["versionFile"]["from"], sep="\t")
errors = sum(f["severity"] == "error" for f in plan["findings"])
print("E", errors, sep="\t")
EOF
payload=$(awk -F '\t' '$1 == "P" { print $2 }' "$work/plan.tsv")
check_errors=$(awk -F '\t' '$1 == "E" { print $2 }' "$work/plan.tsv")

# label REGION EDITION: how a computer is named, as the check names it.
label() { if [ -n "$2" ]; then echo "$1/$2"; else echo "$1"; fi; }
mapfile -t all < <(awk -F '\t' '$1 == "M" { print $2 "\t" $3 }' "$work/plan.tsv")
computers=()
for entry in "${all[@]}"; do
  r=${entry%%$'\t'*} e=${entry#*$'\t'}
  [ -z "$region" ] || [ "${r,,}" = "${region,,}" ] || continue
  [ -z "$edition" ] || [ "${e,,}" = "${edition,,}" ] || continue
  computers+=("$entry")
done
if [ ${#computers[@]} -eq 0 ]; then
  [ ${#all[@]} -gt 0 ] || fail "pagewell-check lists no computer that $folder updates"
  listed=$(for entry in "${all[@]}"; do label "${entry%%$'\t'*}" "${entry#*$'\t'}"; done | paste -sd ' ')
  fail "pagewell-check lists no such computer for $folder; it lists: $listed"
fi

# --- The computers ----------------------------------------------------------

# What the program finds where, by region: dwLocation, subdwLocation (none
# where the region has none), the manual folder and the installed version
# file, below the system drive C:.
declare -A dw=([JP]=4316 [US]=5388 [EU]=4309 [AP]=2031 [CN]=2031)
declare -A subdw=([CN]=2032)
declare -A manual_of=(
  [JP]='Program Files\Quenda\Manual'
  [US]='Windows\quendasys\docs'
  [EU]='Documentation\Documentation'
  [AP]='Program Files\Quenda\Manual\Orvik Manual\Contents'
  [CN]='Program Files\Quenda\Manual\Orvik Manual\Contents'
)
declare -A version_of=([EU]='Documentation\version.txt')
zbc_manual='Documentation\Orvik User Guide'
# Where any region's manual lies: what is compared before and after a run.
manual_roots=('Program Files\Quenda' 'Windows\quendasys' 'Documentation')
downloads='Users\Customer\Downloads'  # where the check takes the package to lie

export WINEPREFIX=$work/prefix WINEDEBUG=-all
unset DISPLAY  # a warning box returns at once: no run can wait for a click here
drive_c=$WINEPREFIX/drive_c

# unix_path WINDOWS_PATH_BELOW_C: the file's path in the prefix, each part
# matched without regard to case against what is there, as Wine does.
unix_path() {
  local path=$drive_c part found
  local -a parts
  IFS='\' read -r -a parts <<<"$1"
  for part in "${parts[@]}"; do
    found=$(child "$path" "$part")
    path=${found:-$path/$part}
  done
  printf '%s\n' "$path"
}

# child FOLDER NAME: FOLDER's entry spelt NAME in any case, or nothing.
child() {
  local entry name
  [ -n "$1" ] || return 0
  for entry in "$1"/*; do
    name=${entry##*/}
    if [ "${name,,}" = "${2,,}" ]; then
      printf '%s\n' "$entry"
      return
    fi
  done
}

# A one-page PDF with a title of its own, for the installed files' older
# content: the sample's PDF rewritten in qpdf's editable form, whose
# offsets fix-qdf puts right.
qpdf --qdf --object-streams=disable "sample/installed/Program Files/Quenda/Manual/GettingStarted.pdf" \
  "$work/template.qdf"
old_pdf() {  # old_pdf TITLE FILE
  local title=${1//[^A-Za-z0-9 .,:_\/-]/?}
  sed "s|Td (.*) Tj|Td ($title) Tj|" "$work/template.qdf" | fix-qdf >"$2"
}

echo "== Making a throwaway 64-bit Wine prefix in $WINEPREFIX"
boot_prefix >"$work/wine.log" 2>&1 || { cat "$work/wine.log" >&2; fail "cannot make the Wine prefix"; }

# The route's PDFs in the package, as subfolder and name, apart by a
# separator that is not white space, so that read keeps an empty subfolder
# (the per-language route): the names the installed manual gets.
route_pdfs() {  # route_pdfs REGION EDITION
  local route sub file
  route=$(child "$(child "$folder" "$payload")" "$1")
  if [ -n "$2" ]; then
    route=$(child "$route" "$2")
    for file in "$route"/*; do
      if [ -f "$file" ] && [[ "${file,,}" == *.pdf ]]; then printf '\037%s\n' "${file##*/}"; fi
    done
    return 0
  fi
  for sub in "$route"/*; do
    [ -d "$sub" ] || continue
    for file in "$sub"/*; do
      if [ -f "$file" ] && [[ "${file,,}" == *.pdf ]]; then printf '%s\037%s\n' "${sub##*/}" "${file##*/}"; fi
    done
  done
}

# snapshot FILE: one line per file of the manual places: the key (the path
# below C: in lower case), the path, size, SHA-256, attributes, and what it
# says (a PDF's title where it has a plain one, a version file's first line).
snapshot() {
  local root unix file rel title
  declare -A attributes=()
  local flags path line
  for root in "${manual_roots[@]}"; do
    unix=$(unix_path "$root")
    [ -d "$unix" ] || continue
    while IFS= read -r line; do
      line=${line%$'\r'}
      flags=${line:0:13} path=${line:13}
      [[ "$path" == 'C:\'* ]] || continue
      path=${path:3}
      flags=${flags// /}
      attributes[${path,,}]=${flags:-none}
    done < <("$wine" attrib /s "C:\\$root\\*" 2>/dev/null)
  done
  for root in "${manual_roots[@]}"; do
    unix=$(unix_path "$root")
    [ -d "$unix" ] || continue
    find "$unix" -type f -print0 | sort -z | while IFS= read -r -d '' file; do
      rel=${file#"$drive_c"/}
      rel=${rel//\//\\}
      case "${file,,}" in
        *.pdf) title=$(sed -n 's/.*Td (\(.*\)) Tj.*/\1/p' "$file" | head -n 1) ;;
        *) title=\"$(head -n 1 "$file" | tr -d '\r' | tr '\t' ' ')\" ;;
      esac
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "${rel,,}" "$rel" "$(stat -c %s "$file")" \
        "$(sha256sum "$file" | cut -d ' ' -f 1)" "${attributes[${rel,,}]:-?}" "$title"
    done
  done
}

# first_line SNAPSHOT: the installed version file's first line in it.
first_line() { key=${version,,} awk -F '\t' '$1 == ENVIRON["key"] { print $6 }' "$1"; }

# shown PATH_BELOW_C: a file's path as the listings show it, relative to the
# manual folder where it lies in it.
shown() {
  local inside=${1:${#manual}+1}
  if [ "${1,,}" = "${manual,,}\\${inside,,}" ]; then printf '%s\n' "$inside"; else printf 'C:\\%s\n' "$1"; fi
}

# How a file of a snapshot is described.
describe() {  # describe SIZE SHA ATTRIBUTES TITLE
  printf '%s%s bytes, sha256 %s, attributes %s' "${4:+$4, }" "$1" "${2:0:12}" "$3"
}

# The trace: Wine 8 writes each OutputDebugStringW line on stderr with
# warn+seh, quoted as a C string; a long one it cuts and ends with "...".
trace_of() {
  python3 - "$1" <<'EOF'
import sys
for raw in open(sys.argv[1], encoding="latin-1").read().splitlines():
    marker = raw.find(':warn:seh:OutputDebugStringA "')
    if marker < 0:
        continue
    quoted = raw[marker + len(':warn:seh:OutputDebugStringA "'):]
    cut = not quoted.endswith('"')
    quoted = quoted[:-1] if not cut else quoted.rstrip(".").rstrip('"')
    data = quoted.encode("latin-1").decode("unicode_escape").encode("latin-1")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("cp1252", errors="replace")
    for line in text.splitlines():
        print(line + (" ..." if cut else ""))
EOF
}

name=${folder##*/}
package_windows="C:\\$downloads\\$name"
total=${#computers[@]}
differing=()
index=0
for entry in "${computers[@]}"; do
  index=$((index + 1))
  r=${entry%%$'\t'*} e=${entry#*$'\t'}
  computer=$(label "$r" "$e")
  if [ "${payload^^}" = ZBC ]; then
    manual=$zbc_manual version="$zbc_manual\\version.txt"
  else
    manual=${manual_of[$r]} version=${version_of[$r]:-${manual_of[$r]}\\version.txt}
  fi
  echo
  echo "== Computer $index of $total: $computer ($([ -n "$e" ] && echo "edition $e installed, " || true)$payload payload)"

  # A clean computer: no manual, no key, no package of an earlier one.
  for root in "${manual_roots[@]}" "Users\\Customer"; do rm -rf "$(unix_path "$root")"; done
  for v in 32 64; do "$wine" reg delete 'HKLM\SOFTWARE\Quenda Corporation' /f /reg:$v >/dev/null 2>&1 || true; done

  # The key lies in the 32-bit view (WOW6432Node), where the maker's 32-bit
  # tools write it; the program reads that view in either build.
  key='HKLM\SOFTWARE\Quenda Corporation\Shared Info' view=32
  "$wine" reg add "$key" /v dwLocation /t REG_DWORD /d "${dw[$r]}" /reg:$view /f >/dev/null
  values="dwLocation = ${dw[$r]}"
  if [ -n "${subdw[$r]:-}" ]; then
    "$wine" reg add "$key" /v subdwLocation /t REG_DWORD /d "${subdw[$r]}" /reg:$view /f >/dev/null
    values+=", subdwLocation = ${subdw[$r]}"
  fi
  echo "   registry, the $view-bit view: $key: $values"

  # The installed manual: its version file names the edition, and its PDFs
  # have the names of the route's PDFs, with older content; read-only, as
  # a maker's installer leaves them.
  version_unix=$(unix_path "$version")
  mkdir -p "${version_unix%/*}" "$(unix_path "$manual")"
  printf 'Orvik User Guide (installed before the update)%s\r\n' "${e:+ $e}" >"$version_unix"
  while IFS=$'\037' read -r sub pdf; do
    target="$manual${sub:+\\$sub}\\$pdf"
    mkdir -p "$(unix_path "${target%\\*}")"
    old_pdf "Installed before the update: ${sub:+$sub/}$pdf${e:+, edition $e}" "$(unix_path "$target")"
  done < <(route_pdfs "$r" "$e")
  for root in "${manual_roots[@]}"; do
    if [ -d "$(unix_path "$root")" ]; then "$wine" attrib +r /s "C:\\$root\\*" >/dev/null 2>&1 || true; fi
  done

  # The package where the check takes it to lie. A file with a second
  # name outside the package gets one here too, so that it stays a hard link.
  package=$(unix_path "$downloads")/$name
  mkdir -p "$package"
  cp -a "$folder/." "$package/" || fail "cannot copy $folder into the Wine computer"
  links=0
  while IFS= read -r -d '' file; do
    copy=$package/${file#"$folder"/}
    if [ "$(stat -c %h "$copy")" -lt "$(stat -c %h "$file")" ]; then
      mkdir -p "$work/links"
      ln "$copy" "$work/links/$((links += 1))"
    fi
  done < <(find "$folder" -type f -links +1 -print0)
  # The program goes beside the payload, where a customer starts it.
  target_exe=$(find "$package" -maxdepth 1 -type f -iname Pagewell.exe -print -quit)
  [ -n "$target_exe" ] || target_exe=$package/Pagewell.exe
  if [ "$exe" != "$own" ]; then cp "$exe" "$target_exe"; fi
  exe_windows="$package_windows\\${target_exe##*/}"
  echo "   package: $package_windows\\, holding ${exe#"$repo"/} ($arch) as ${target_exe##*/}"

  if [ -n "${PAGEWELL_TRY_PREPARE:-}" ]; then "$PAGEWELL_TRY_PREPARE" "$drive_c" "$r" "$e"; fi

  snapshot >"$work/before"
  echo "-- The installed manual before the update: C:\\$manual\\"
  while IFS=$'\t' read -r _ rel size sha attributes title; do
    echo "   $(shown "$rel"): $(describe "$size" "$sha" "$attributes" "$title")"
  done <"$work/before"

  echo "-- Running $exe_windows under Wine$([ "$arch" = i686 ] && echo ", as a 32-bit process in WOW64" || true)"
  # Wine's own errors are kept: when it cannot start the program they say why.
  start_program() {
    set +e
    (cd "$package" && WINEDEBUG=-all,err+all,warn+seh timeout --kill-after=10 900 "$wine" "$exe_windows" \
      2>"$work/stderr")
    code=$?
    set -e
  }
  start_program
  # The program never ends with 1, and always traces its start: exit code 1
  # with no trace is Wine's loader (or the emulator under it) giving up
  # before the program ran. Nothing was done, so it is started once more.
  if [ "$code" -eq 1 ] && [ -z "$(trace_of "$work/stderr")" ]; then
    echo "   Wine did not start the program (exit code 1); it said:"
    grep -v ':warn:seh:' "$work/stderr" | head -n 20 | sed 's/^/   | /'
    echo "   starting it once more"
    start_program
  fi
  trace_of "$work/stderr" | sed 's/^/   /'
  case "$code" in
    0) echo "   exit code 0" ;;
    124 | 137) echo "   stopped after 900 s" ;;
    *)  # the program always ends with 0: Wine could not start it
      echo "   exit code $code; Wine said:"
      grep -v ':warn:seh:' "$work/stderr" | head -n 20 | sed 's/^/   | /'
      ;;
  esac

  snapshot >"$work/after"
  echo "-- What the update changed"
  declare -A before_sha=() after_sha=() name_of=()
  while IFS=$'\t' read -r key rel _ sha _ _; do before_sha[$key]=$sha name_of[$key]=$rel; done <"$work/before"
  while IFS=$'\t' read -r key rel _ sha _ _; do after_sha[$key]=$sha name_of[$key]=$rel; done <"$work/after"
  LC_ALL=C join -t $'\t' -a 1 -a 2 -e '' -o 0,1.2,1.3,1.4,1.5,1.6,2.2,2.3,2.4,2.5,2.6 \
    <(LC_ALL=C sort "$work/before") <(LC_ALL=C sort "$work/after") | tr '\t' '\037' |
    # A separator that is not white space, so that read keeps empty fields.
    while IFS=$'\037' read -r _ old_rel old_size old_sha old_attributes old_title \
      new_rel new_size new_sha new_attributes new_title; do
      if [ -z "$old_sha" ]; then
        echo "   $(shown "$new_rel"): new"
        echo "      after:  $(describe "$new_size" "$new_sha" "$new_attributes" "$new_title")"
      elif [ -z "$new_sha" ]; then
        echo "   $(shown "$old_rel"): removed"
      elif [ "$old_sha$old_attributes" != "$new_sha$new_attributes" ]; then
        echo "   $(shown "$new_rel"): $([ "$old_sha" = "$new_sha" ] && echo "attributes changed" || echo replaced)"
        echo "      before: $(describe "$old_size" "$old_sha" "$old_attributes" "$old_title")"
        echo "      after:  $(describe "$new_size" "$new_sha" "$new_attributes" "$new_title")"
      fi
    done | tee "$work/changes"
  [ -s "$work/changes" ] || echo "   nothing"
  echo "   the installed version file's first line: $(first_line "$work/before") -> $(first_line "$work/after")"

  # Against the plan: the files the check says this run writes, with the
  # content of their payload files, and no other.
  declare -A planned=() planned_from=()
  while IFS=$'\t' read -r to from; do
    to=${to#C:\\}
    planned[${to,,}]=$( (sha256sum "$folder/${from//\\//}" 2>/dev/null || echo unreadable) | cut -d ' ' -f 1)
    planned_from[${to,,}]=$from
    [ -n "${name_of[${to,,}]:-}" ] || name_of[${to,,}]=$to
  done < <(awk -F '\t' -v r="$r" -v e="$e" '
    $1 == "M" { on = ($2 == r && $3 == e) } on && ($1 == "C" || $1 == "V") { print $2 "\t" $3 }' "$work/plan.tsv")
  differences=()
  mapfile -t keys < <(printf '%s\n' "${!planned[@]}" "${!after_sha[@]}" "${!before_sha[@]}" | LC_ALL=C sort -u)
  for key in "${keys[@]}"; do
    file=$(shown "${name_of[$key]}")
    written=
    [ "${after_sha[$key]:-}" != "${before_sha[$key]:-}" ] && written=1
    if [ -n "${planned[$key]:-}" ]; then
      if [ -z "$written" ]; then
        differences+=("$file: the check plans it from ${planned_from[$key]}; the run did not write it")
      elif [ "${after_sha[$key]:-}" != "${planned[$key]}" ]; then
        differences+=("$file: the run wrote other content than ${planned_from[$key]}, which the check plans")
      fi
    elif [ -n "$written" ]; then
      if [ -z "${after_sha[$key]:-}" ]; then
        differences+=("$file: the run removed it; the check plans no such change")
      else
        differences+=("$file: the run wrote it; the check does not plan it")
      fi
    fi
  done
  pdfs=$(awk -F '\t' -v r="$r" -v e="$e" '$1 == "M" { on = ($2 == r && $3 == e) } on && $1 == "C"' \
    "$work/plan.tsv" | wc -l)
  replaces=$(awk -F '\t' -v r="$r" -v e="$e" '$1 == "M" { on = ($2 == r && $3 == e) } on && $1 == "V"' \
    "$work/plan.tsv" | wc -l)
  plan_text="$pdfs PDF$([ "$pdfs" -eq 1 ] || echo s)$([ "$replaces" -eq 1 ] && echo " and the version file" || echo ", the version file left as it was")"
  echo "-- Against the check's plan for $computer ($plan_text)"
  if [ ${#differences[@]} -eq 0 ]; then
    echo "   $computer: the run did what the check planned"
  else
    echo "   $computer: the run differs from the check's plan:"
    printf '     %s\n' "${differences[@]}"
    differing+=("$computer")
  fi
  unset before_sha after_sha name_of planned planned_from
done

echo
echo "(Attributes: R read-only, H hidden, S system, A archive, which Wine reports on every file. The"
echo " installed files are read-only, as an installer leaves them; a replaced file keeps its attributes.)"
[ "$check_errors" -eq 0 ] || echo "(pagewell-check reports $check_errors error(s) for this package: run it for the findings)"
if [ ${#differing[@]} -eq 0 ]; then
  echo "$me: $total of $total computers as the check planned"
  exit 0
fi
echo "$me: ${#differing[@]} of $total computers differ from the check's plan: ${differing[*]}"
exit 1
