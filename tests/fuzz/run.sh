#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time
# (FUZZ_SECONDS each, default 20) from its committed seed corpus. Fails on
# any crash, sanitizer report, broken invariant, leak or timeout.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${FUZZ_SECONDS:-20}"
cd "$root"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failed=()
total_runs=0
targets=0
for corpus in tests/fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  exe="build/fuzz/tests/fuzz/fuzz_$name"
  [ -x "$exe" ] || { echo "fuzz: no target for corpus $name" >&2; failed+=("$name"); continue; }
  targets=$((targets + 1))
  # New inputs go to a scratch copy, so the committed corpus stays small.
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  cp "$corpus"* "$work/$name/corpus/"
  log="$work/$name/log"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
      -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$log" 2>&1; then
    failed+=("$name")
  fi
  # A sanitizer report or invariant message can precede a clean exit only
  # if something swallowed it; treat it as a failure all the same.
  if grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|invariant broken' "$log"; then
    [[ " ${failed[*]} " == *" $name "* ]] || failed+=("$name")
  fi
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  runs="${runs:-0}"
  total_runs=$((total_runs + runs))
  if [[ " ${failed[*]} " == *" $name "* ]]; then
    echo "fuzz: $name FAILED after $runs runs; log follows" >&2
    grep -vE '^(INFO|#[0-9])' "$log" | tail -40 >&2
    for artifact in "$work/$name/artifacts/"*; do
      [ -e "$artifact" ] || continue
      mkdir -p build/fuzz/artifacts
      cp "$artifact" "build/fuzz/artifacts/${name}-$(basename "$artifact")"
      echo "fuzz: input kept as build/fuzz/artifacts/${name}-$(basename "$artifact")" >&2
    done
  else
    echo "fuzz: $name ok, $runs runs in ${seconds}s"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz summary: $targets targets, $total_runs runs, FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz summary: $targets targets, $total_runs runs, no crash, no sanitizer report"
