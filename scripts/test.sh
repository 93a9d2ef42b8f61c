#!/usr/bin/env bash
# Runs every test of Pagewell: unit tests on the simulated platform (plain and
# under ASan+UBSan), the fault sweep, the Windows builds, the release script
# and the test-signed release, the Windows checks under Wine (the shipped
# i686 build in WOW64, and the x86_64 build), the end-to-end tests under
# Wine on the signed release and on the x86_64 build, and bounded fuzzing.
# Every phase runs even when an earlier one failed; the exit code is
# non-zero when any did.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh || exit 1

passed=0
failed=0
failed_phases=()
phase() {  # phase <name> <command...>
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failed_phases+=("$name")
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

host_tests() {  # host_tests <preset>
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" && ctest --preset "$1"
}
windows_builds() {
  for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" || return 1
  done
  ls -l build/win32/Pagewell.exe build/win64/Pagewell.exe
}

phase "unit tests" host_tests host
phase "unit tests under ASan and UBSan" host_tests host-asan
phase "Windows builds (i686 and x86_64)" windows_builds
phase "reproducible build of the shipped program" bash scripts/check-reproducible.sh
phase "release script: signing, certificates, refusals" bash scripts/test-release.sh
# The end-to-end tests run this signed file, the program as it ships.
phase "test-signed release (dist/Pagewell.exe)" bash scripts/release.sh
phase "Windows platform layer, resources and PE flags under Wine (WOW64 and x64)" bash tests/wincheck/run.sh
phase "end to end under Wine: the signed i686 release in WOW64" bash tests/e2e/run.sh --build i686
phase "end to end under Wine: the x86_64 build" bash tests/e2e/run.sh --build x86_64
phase "fuzzing" bash tests/fuzz/run.sh

echo
[ "$failed" -eq 0 ] || printf 'failed phase: %s\n' "${failed_phases[@]}"
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
