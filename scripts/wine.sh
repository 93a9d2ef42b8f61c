# Sourced by the scripts that run Windows programs under Wine: where Wine
# lies on this machine, and how a fresh prefix is made.

# wine64 itself: this kernel cannot run the 32-bit loader that `wine` picks.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# boot_prefix [runner...]: makes $WINEPREFIX and leaves a persistent server
# running in it (stop it with "$wineserver" -k). The prefix comes without
# Mono and Gecko, which it would offer to download. The persistent server
# saves a start-up per Wine program; it comes after wineboot (the other
# order has been seen to hang), once wineboot's own server has ended by
# itself: killing it while wineboot's services still start programs has
# left one of them stuck for good. A runner (such as runuser) prefixes
# every command.
boot_prefix() {
  "$@" env WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i &&
    "$@" "$wineserver" -w &&
    "$@" "$wineserver" -p
}

# wine_started ARGS...: "$wine" ARGS, its output shown once it ends. Exit
# code 1 with no output is Wine's loader (or the emulator under a 32-bit
# one) giving up before the program ran: then it is started once more.
wine_started() {
  local out code
  out=$(mktemp)
  "$wine" "$@" >"$out"
  code=$?
  if [ "$code" -eq 1 ] && [ ! -s "$out" ]; then
    echo "(Wine did not start $1: starting it once more)" >&2
    "$wine" "$@" >"$out"
    code=$?
  fi
  cat "$out"
  rm -f "$out"
  return "$code"
}
