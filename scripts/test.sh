#!/usr/bin/env bash
# Runs the tests of Pagewell, phase by phase: unit tests on the simulated
# platform (plain, and under ASan+UBSan with the sweeps), the Windows builds,
# the reproducible build, the release script and the test-signed release,
# the Windows checks under Wine (the shipped i686 build in WOW64, and the
# x86_64 build), the end-to-end tests under Wine on the signed release and on
# the x86_64 build, and bounded fuzzing.
#
#   bash scripts/test.sh              every phase, in order (what CI runs)
#   bash scripts/test.sh PHASE...     only these phases, in the order below
#   bash scripts/test.sh --list       the phase names, one line each
#
# Each phase builds what it needs itself (cmake is incremental, so this is
# cheap when an earlier phase built it already), so any phase runs alone.
# Every selected phase runs even when an earlier one failed; the last line
# is "phases: N passed, M failed", and the exit code is non-zero when any
# failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# name | description (for --list and the phase's heading) | function
phases=(
  "unit|unit tests and the platform-contract table on the simulated platform (host preset); the optimized check (host-release)|run_unit"
  "unit-asan|the unit tests, the fault sweep and the kill sweep under ASan and UBSan (host-asan preset)|run_unit_asan"
  "windows|Windows builds, i686 and x86_64, warnings as errors|run_windows"
  "reproducible|the shipped i686 program built in two trees is byte-identical, with our name and icon, a maker's, and sealed; the icon is its SVG's drawing|run_reproducible"
  "release-script|scripts/release.sh: sealed releases signed with test certificates, on a token and elsewhere; one rule of trust; refusals; verify-release|run_release_script"
  "release|the test-signed release dist/Pagewell.exe that e2e-i686 runs|run_release"
  "wincheck|Win32 platform layer, resources and PE flags under Wine (WOW64 and x64)|run_wincheck"
  "e2e-i686|end to end under Wine: the signed i686 release in WOW64|run_e2e_i686"
  "e2e-x86_64|end to end under Wine: the x86_64 build|run_e2e_x86_64"
  "try-package|scripts/try-package.sh under Wine on the sample and a ZBC package, and a run that must differ from the check's plan|run_try_package"
  "fuzz|bounded libFuzzer runs (FUZZ_SECONDS a target, default 20)|run_fuzz"
)
names=()
for entry in "${phases[@]}"; do names+=("${entry%%|*}"); done

list_phases() {
  local entry rest
  for entry in "${phases[@]}"; do
    rest=${entry#*|}
    printf '%-15s %s\n' "${entry%%|*}" "${rest%|*}"
  done
}

# Which phases to run: all, or the named ones (checked before anything runs).
declare -A selected=()
if [ $# -eq 0 ]; then
  for name in "${names[@]}"; do selected[$name]=1; done
fi
for arg in "$@"; do
  case "$arg" in
    --list)
      list_phases
      exit 0
      ;;
    -h | --help)
      sed -n '2,17s/^# \{0,1\}//p' "$0"
      echo
      list_phases
      exit 0
      ;;
  esac
  if [[ " ${names[*]} " != *" $arg "* ]]; then
    echo "test.sh: no phase named '$arg'; the phases are:" >&2
    list_phases >&2
    exit 2
  fi
  selected[$arg]=1
done

bash scripts/setup.sh || exit 1

# build <preset> [target...]: configures and builds, quietly unless it fails.
build() {
  local preset=$1 log target targets=()
  shift
  for target in "$@"; do targets+=(--target "$target"); done
  log=$(mktemp)
  if cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" "${targets[@]}" >>"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  cat "$log" >&2
  rm -f "$log"
  echo "test.sh: cannot build the $preset preset${1:+ ($*)}" >&2
  return 1
}

host_tests() {  # host_tests <preset>
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" && ctest --preset "$1"
}

# The host build's package check, against which the Windows one and the
# end-to-end runs are compared.
host_check() { build host pagewell-check; }

# dist/Pagewell.exe must be the current build/win32/Pagewell.exe with a
# signature; a release is made when it is not (or is missing).
current_release() {
  [ -n "${PAGEWELL_E2E_EXE:-}" ] && return 0
  build win32 Pagewell || return 1
  local work current=1
  work=$(mktemp -d)
  if [ -f dist/Pagewell.exe ] &&
    osslsigncode remove-signature -in dist/Pagewell.exe -out "$work/Pagewell.exe" >/dev/null 2>&1 &&
    cmp -s "$work/Pagewell.exe" build/win32/Pagewell.exe; then
    current=0
  fi
  rm -rf "$work"
  [ "$current" -eq 0 ] && return 0
  echo "test.sh: dist/Pagewell.exe is not the current build signed; making the release"
  PAGEWELL_DIST=$PWD/dist bash scripts/release.sh --unsealed --test-sign
}

# The unit phase also builds the check optimized, as makers build it, so
# that the Release build stays free of warnings too.
run_unit() { host_tests host && build host-release; }
run_unit_asan() { host_tests host-asan; }
# qpdf for both MinGW targets, built once from Debian's source, for the
# Windows pagewell-check.exe.
mingw_qpdf() {
  bash scripts/mingw-qpdf.sh i686-w64-mingw32 && bash scripts/mingw-qpdf.sh x86_64-w64-mingw32
}
run_windows() {
  local preset
  mingw_qpdf || return 1
  for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" || return 1
  done
  ls -l build/win32/Pagewell.exe build/win64/Pagewell.exe
}
run_reproducible() { bash scripts/check-reproducible.sh; }
run_release_script() { bash scripts/test-release.sh; }
# One program for the many payloads of the end-to-end tests: unsealed.
run_release() { bash scripts/release.sh --unsealed --test-sign; }
run_wincheck() {
  mingw_qpdf && build win32 && build win64 && host_check && build host pagewell-seal && bash tests/wincheck/run.sh
}
# The package the sealed rows of the end-to-end tests are sealed for, and
# its seal, made in $1.
sealed_package() {
  build host pagewell-seal &&
    python3 tests/e2e/scenarios.py --build-dir build/win64 --work "$1" --lay-sealed "$1/package" &&
    build/host/pagewell-seal "$1/package" "$1/seal.txt" >/dev/null
}
# The end-to-end tests run the signed file, the program as it ships; their
# helper programs are always the x86_64 build's. The sealed rows run the
# release sealed for their package, signed alike (made first: the release
# builds in build/win32, which current_release then makes unsealed again).
run_e2e_i686() {
  local sealed status=0
  sealed=$(mktemp -d)
  build win64 && host_check && sealed_package "$sealed" &&
    PAGEWELL_DIST=$sealed/dist bash scripts/release.sh --package "$sealed/package" --test-sign >"$sealed/release.log" 2>&1 &&
    current_release &&
    PAGEWELL_E2E_SEALED_EXE=$sealed/dist/Pagewell.exe bash tests/e2e/run.sh --arch i686 || status=1
  [ "$status" -eq 0 ] || [ ! -f "$sealed/release.log" ] || tail -n 20 "$sealed/release.log"
  rm -rf "$sealed"
  return "$status"
}
# The sealed rows: the x86_64 program built with the seal, in a tree of its own.
run_e2e_x86_64() {
  local sealed status=0
  sealed=$(mktemp -d)
  build win64 && host_check && sealed_package "$sealed" &&
    cmake --preset win64 -B build/win64-sealed -DPAGEWELL_SEAL="$sealed/seal.txt" >/dev/null &&
    cmake --build build/win64-sealed --target Pagewell -j6 >/dev/null &&
    PAGEWELL_E2E_SEALED_EXE=$PWD/build/win64-sealed/Pagewell.exe bash tests/e2e/run.sh --arch x86_64 || status=1
  rm -rf "$sealed"
  return "$status"
}
run_try_package() {
  build win32 Pagewell && build win64 Pagewell && host_check && bash tests/e2e/try-package.sh
}
run_fuzz() { bash tests/fuzz/run.sh; }

passed=0
failed=0
failed_phases=()
for entry in "${phases[@]}"; do
  name=${entry%%|*}
  [ -n "${selected[$name]:-}" ] || continue
  rest=${entry#*|}
  description=${rest%|*}
  run=${rest##*|}
  echo
  echo "=== $name: $description"
  start=$SECONDS
  if "$run"; then
    passed=$((passed + 1))
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failed_phases+=("$name")
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
done

echo
[ "$failed" -eq 0 ] || printf 'failed phase: %s\n' "${failed_phases[@]}"
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
