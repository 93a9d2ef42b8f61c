#!/usr/bin/env bash
# Builds the x86_64 Pagewell.exe of one commit, to time it beside another
# build (bench/run.sh --before COMMIT calls this).
#
#   bash bench/build-commit.sh COMMIT [OUT_DIR]
#
# Checks COMMIT out into a temporary git worktree, builds the win64 preset's
# Pagewell target there, copies Pagewell.exe into OUT_DIR (default: a new
# folder /tmp/pagewell-<commit>.XXXXXX) with the build's log beside it, and
# removes the worktree again. Prints the executable's path as the only line
# on stdout; on a failed build, says where the log is and exits 1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: bash bench/build-commit.sh COMMIT [OUT_DIR]" >&2
  exit 2
fi
if ! sha=$(git -C "$root" rev-parse --verify --quiet "$1^{commit}"); then
  echo "build-commit: $1 is no commit of $root" >&2
  exit 2
fi
out=${2:-$(mktemp -d "/tmp/pagewell-${sha:0:7}.XXXXXX")}
mkdir -p "$out"
out=$(realpath "$out")

scratch=$(mktemp -d /tmp/pagewell-worktree.XXXXXX)
tree="$scratch/tree"
cleanup() {
  git -C "$root" worktree remove --force "$tree" >/dev/null 2>&1 || true
  git -C "$root" worktree prune >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$tree" "$sha" >"$out/build.log" 2>&1
echo "build-commit: building ${sha:0:7} (x86_64) in $tree" >&2
if ! (cd "$tree" && cmake --preset win64 && cmake --build --preset win64 --target Pagewell) >>"$out/build.log" 2>&1; then
  echo "build-commit: the win64 build of ${sha:0:7} failed; see $out/build.log" >&2
  exit 1
fi
cp "$tree/build/win64/Pagewell.exe" "$out/Pagewell.exe"
echo "$out/Pagewell.exe"
