#!/usr/bin/env bash
# Runs every test of Pagewell: unit tests on the simulated platform (plain and
# under ASan+UBSan), the fault sweep, the Windows builds and their checks
# under Wine, the end-to-end tests under Wine, and bounded fuzzing.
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
phase "Windows platform layer and resources under Wine" bash tests/wincheck/run.sh
phase "end to end under Wine" bash tests/e2e/run.sh
phase "fuzzing" bash tests/fuzz/run.sh

echo
[ "$failed" -eq 0 ] || printf 'failed phase: %s\n' "${failed_phases[@]}"
echo "phases: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
