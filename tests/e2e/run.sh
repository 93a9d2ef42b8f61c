#!/usr/bin/env bash
# End-to-end tests: the real Pagewell.exe of the win64 build under Wine.
#
#   tests/e2e/run.sh [--only TEXT]
#
# Builds nothing: run `cmake --preset win64 && cmake --build --preset win64`
# first. Makes one fresh Wine prefix under /tmp with a persistent server and
# its own Xvfb display, plays every scenario of scenarios.py in it, and
# removes it all again, also on failure. Prints PASS or FAIL per scenario and
# a closing line "e2e: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${PAGEWELL_WIN64_BUILD:-$repo/build/win64}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

for exe in Pagewell.exe tests/e2e/tools/locker.exe tests/e2e/tools/boxclicker.exe tests/e2e/tools/probe.exe; do
  if [ ! -f "$build/$exe" ]; then
    echo "e2e: $build/$exe is missing; build it with: cmake --preset win64 && cmake --build --preset win64" >&2
    exit 2
  fi
done

work=$(mktemp -d /tmp/pagewell-e2e.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
xvfb_pid=

cleanup() {
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Message boxes need a display; Xvfb picks a free number and tells it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "e2e: Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 2
fi
export DISPLAY=:$(cat "$work/display")

# Without Mono and Gecko, which a fresh prefix would offer to download.
WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >/dev/null 2>&1
# The persistent server saves a start-up per Wine process. It comes after
# wineboot (the other order has been seen to hang), and wineboot's own
# server, which would otherwise linger for seconds, is stopped first.
"$wineserver" -k
"$wineserver" -p
# Unmanaged windows: a process that showed a box then exits at once instead
# of waiting about 2 s for a window manager that Xvfb lacks.
if ! "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >"$work/wine-setup.log" 2>&1; then
  echo "e2e: cannot configure the Wine prefix:" >&2
  cat "$work/wine-setup.log" >&2
  exit 2
fi

python3 "$repo/tests/e2e/scenarios.py" --build "$build" --work "$work" "$@"
