#!/usr/bin/env bash
# End-to-end tests: the real Pagewell.exe under Wine.
#
#   tests/e2e/run.sh [--arch i686|x86_64] [--only TEXT]
#
#   --arch i686      (the default) the program as it ships: the signed
#                    dist/Pagewell.exe of scripts/release.sh, which must be
#                    the current build/win32/Pagewell.exe plus a signature.
#                    It runs as a 32-bit process in the 64-bit prefix (WOW64);
#                    rows that Wine stages only for a 64-bit process are
#                    skipped and say why.
#   --arch x86_64    build/win64/Pagewell.exe, every row.
#   --only TEXT      (after --arch) only the rows whose name contains TEXT,
#                    e.g. --only "killed while" for the killed row alone.
# PAGEWELL_E2E_EXE names another program to test (of the --arch architecture).
# PAGEWELL_WIN64_BUILD names another win64 build folder, for the helpers.
# PAGEWELL_E2E_SEALED_EXE names the same program sealed for the package that
# `scenarios.py --lay-sealed DIR` lays (scripts/test.sh makes it); without
# it the sealed rows are skipped.
#
# Builds nothing: build the win64 preset (the helper programs are always
# 64-bit), and for i686 run scripts/release.sh --unsealed --test-sign (one
# program for the many payloads). Makes one fresh Wine prefix under /tmp
# with a persistent server and its own Xvfb display, plays every row of scenarios.py in it, and
# removes it all again, also on failure. Run as root (as CI does), it also
# makes a second prefix for the unprivileged user nobody, in which a
# read-only file refuses a write. The full-volume rows mount a small tmpfs
# inside the prefix, which needs root too. Prints PASS or FAIL per scenario and a
# closing line "e2e (ARCH): N passed, M failed"; exits non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${PAGEWELL_WIN64_BUILD:-$repo/build/win64}
source "$repo/scripts/wine.sh"
user=nobody

arch=i686
if [ "${1:-}" = --arch ]; then
  arch=${2:-}
  shift 2
fi
case "$arch" in
  i686) exe=${PAGEWELL_E2E_EXE:-$repo/dist/Pagewell.exe} ;;
  x86_64) exe=${PAGEWELL_E2E_EXE:-$build_dir/Pagewell.exe} ;;
  *) echo "e2e: --arch is i686 or x86_64, not '$arch'" >&2; exit 2 ;;
esac

for tool in tests/e2e/tools/{locker,boxclicker,probe}.exe; do
  if [ ! -f "$build_dir/$tool" ]; then
    echo "e2e: $build_dir/$tool is missing; build the win64 preset first" >&2
    exit 2
  fi
done
if [ ! -f "$exe" ]; then
  echo "e2e: $exe is missing; $([ "$arch" = i686 ] && echo "run scripts/release.sh --unsealed --test-sign" || echo "build the win64 preset") first" >&2
  exit 2
fi
machine=$(objdump -f "$exe" | sed -n 's/.*file format //p')
case "$arch:$machine" in
  i686:pei-i386 | x86_64:pei-x86-64) ;;
  *) echo "e2e: $exe is $machine, not an $arch program" >&2; exit 2 ;;
esac
# The release under test is the current build, signed: without its
# signature it is build/win32/Pagewell.exe, byte for byte.
if [ -z "${PAGEWELL_E2E_EXE:-}" ] && [ "$arch" = i686 ]; then
  # osslsigncode writes only a file that does not exist yet.
  unsigned=$(mktemp -d)
  if ! osslsigncode remove-signature -in "$exe" -out "$unsigned/Pagewell.exe" >/dev/null 2>&1 ||
    ! cmp -s "$unsigned/Pagewell.exe" "$repo/build/win32/Pagewell.exe"; then
    rm -rf "$unsigned"
    echo "e2e: $exe is not the current build/win32/Pagewell.exe with a signature; run scripts/release.sh --unsealed --test-sign" >&2
    exit 2
  fi
  rm -rf "$unsigned"
fi
echo "e2e: testing $exe ($arch)"

work=$(mktemp -d /tmp/pagewell-e2e.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
user_work=
user_boot_pid=
xvfb_pid=

as_user() {
  runuser -u "$user" -- env HOME="$user_work" WINEPREFIX="$user_work/prefix" WINEDEBUG=-all "$@"
}

# The full-volume rows mount a small tmpfs inside the prefix and unmount it
# themselves; one left by an interrupted row must go before the prefix does.
unmount_below() {
  local target
  # /proc/self/mounts writes a space in a path as \040; the last mount first.
  tac /proc/self/mounts | while read -r _ target _; do
    target=$(printf '%b' "$target")
    case "$target" in "$1"/*) umount "$target" 2>/dev/null || umount -l "$target" || true ;; esac
  done
}

cleanup() {
  if [ -n "$user_boot_pid" ]; then wait "$user_boot_pid" 2>/dev/null || true; fi
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; fi
  unmount_below "$work"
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

sealed_args=()
if [ -n "${PAGEWELL_E2E_SEALED_EXE:-}" ]; then sealed_args=(--sealed-exe "$PAGEWELL_E2E_SEALED_EXE"); fi
python3 "$repo/tests/e2e/scenarios.py" --build-dir "$build_dir" --exe "$exe" --arch "$arch" --work "$work" \
  "${user_args[@]}" "${sealed_args[@]}" "$@"
