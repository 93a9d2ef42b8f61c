#!/usr/bin/env bash
# End-to-end tests: the real Pagewell.exe of the win64 build under Wine.
#
#   tests/e2e/run.sh [--only TEXT]
#
# Builds nothing: run `cmake --preset win64 && cmake --build --preset win64`
# first. Makes one fresh Wine prefix under /tmp with a persistent server and
# its own Xvfb display, plays every scenario of scenarios.py in it, and
# removes it all again, also on failure. Run as root (as CI does), it also
# makes a second prefix for the unprivileged user nobody, in which a
# read-only file refuses a write. Prints PASS or FAIL per scenario and a
# closing line "e2e: N passed, M failed"; exits non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${PAGEWELL_WIN64_BUILD:-$repo/build/win64}
source "$repo/scripts/wine.sh"
user=nobody

for exe in Pagewell.exe tests/e2e/tools/{locker,boxclicker,probe}.exe; do
  if [ ! -f "$build/$exe" ]; then
    echo "e2e: $build/$exe is missing; build the win64 preset first" >&2
    exit 2
  fi
done

work=$(mktemp -d /tmp/pagewell-e2e.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
user_work=
user_boot_pid=
xvfb_pid=

as_user() {
  runuser -u "$user" -- env HOME="$user_work" WINEPREFIX="$user_work/prefix" WINEDEBUG=-all "$@"
}

cleanup() {
  if [ -n "$user_boot_pid" ]; then wait "$user_boot_pid" 2>/dev/null || true; fi
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; fi
  if [ -n "$user_work" ]; then
    if [ -d "$user_work/prefix" ]; then as_user "$wineserver" -k 2>/dev/null || true; fi
    rm -rf "$user_work"
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  user_work=$(mktemp -d /tmp/pagewell-e2e-user.XXXXXX)
  chmod 755 "$user_work"
  chown "$user:" "$user_work"
  boot_prefix as_user >"$work/user-boot.log" 2>&1 &
  user_boot_pid=$!
fi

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

if ! boot_prefix >"$work/boot.log" 2>&1 ||
  # Unmanaged windows: a process that showed a box then exits at once
  # instead of waiting about 2 s for a window manager that Xvfb lacks.
  ! "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/boot.log" 2>&1; then
  echo "e2e: cannot set up the Wine prefix:" >&2
  cat "$work/boot.log" >&2
  exit 2
fi

user_args=()
if [ -n "$user_boot_pid" ]; then
  if ! wait "$user_boot_pid"; then
    echo "e2e: cannot set up the Wine prefix of $user:" >&2
    cat "$work/user-boot.log" >&2
    exit 2
  fi
  user_args=(--user "$user" --user-work "$user_work")
fi

python3 "$repo/tests/e2e/scenarios.py" --build "$build" --work "$work" "${user_args[@]}" "$@"
