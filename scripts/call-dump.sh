#!/usr/bin/env bash
# The call dump: every simulated machine of every host test (the unit tests
# and both sweeps) writes its numbered platform calls, a file a test, into
# a folder (tests/CallDump.cpp). A change that must not change what the
# program does keeps the dump of the sweeps and the run-level tests the
# same bytes.
#
#   bash scripts/call-dump.sh DIR          builds the host preset, dumps into DIR
#   bash scripts/call-dump.sh --diff A B   compares two dumps; empty when the same
#
# The comparison leaves out the tests of the simulated platform itself
# (tests/unit/SimPlatformTest.cpp, its suites Sim*, and the contract rows),
# whose calls are the cases they state.
set -uo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --diff ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --diff A B" >&2; exit 2; }
  diff -r -x 'pagewell_unit_tests.Sim*' -x '*PlatformContract*' "$2" "$3"
  exit
fi
[ $# -eq 1 ] || { echo "usage: $0 DIR | --diff A B" >&2; exit 2; }
dir=$1
cmake --preset host >/dev/null && cmake --build --preset host >/dev/null || exit 1
rm -rf "$dir" && mkdir -p "$dir" || exit 1
dir=$(cd "$dir" && pwd)
failed=0
for program in build/host/tests/pagewell_unit_tests build/host/tests/faults/pagewell_fault_sweep \
  build/host/tests/faults/pagewell_kill_sweep; do
  PAGEWELL_CALL_DUMP=$dir "$program" --gtest_brief=1 >"$dir.$(basename "$program").log" 2>&1 || {
    echo "call-dump.sh: $program failed (see $dir.$(basename "$program").log)" >&2
    failed=1
  }
done
echo "$(ls "$dir" | wc -l) tests, $(du -sh "$dir" | cut -f1) in $dir"
exit $failed
