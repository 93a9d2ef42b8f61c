# Sourced by the release scripts: builds the shipped program, the win32
# preset's Pagewell.exe, with the maker's settings from the environment
# (PAGEWELL_COMPANY_NAME, PAGEWELL_COPYRIGHT, PAGEWELL_ICON; unset or empty:
# ours) and the seal it carries (PAGEWELL_SEAL, a file pagewell-seal wrote;
# unset or empty: none). Each is passed every time, so a setting of an
# earlier build never lingers in the CMake cache. Each setting gives the
# same bytes on every machine set up alike.

# build_win32: configures and builds in the current checkout; prints the
# build's messages only when it fails.
build_win32() {
  local log status=0
  log=$(mktemp)
  cmake --preset win32 -DPAGEWELL_COMPANY_NAME="${PAGEWELL_COMPANY_NAME:-}" \
    -DPAGEWELL_COPYRIGHT="${PAGEWELL_COPYRIGHT:-}" -DPAGEWELL_ICON="${PAGEWELL_ICON:-}" \
    -DPAGEWELL_SEAL="${PAGEWELL_SEAL:-}" >"$log" 2>&1 &&
    cmake --build --preset win32 --target Pagewell >>"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}
