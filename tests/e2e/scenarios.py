#!/usr/bin/env python3
"""End-to-end scenarios: the real Pagewell.exe under Wine.

The program under test is either the signed i686 release, the program as it
ships, which runs as a 32-bit process in the 64-bit prefix (WOW64), or the
x86_64 build. Rows that Wine can stage only for a 64-bit process say why and
run on the x86_64 build alone. The helper programs are 64-bit either way.

run.sh provides the Wine prefix, its persistent server and an X display, then
runs this script, which plays every row of SCENARIOS in that one prefix: it
lays an installed manual, the maker's registry value and a package folder
(the executable beside its payload) into the prefix, runs the program, and
compares the prefix's C: drive before and after. Files are laid and read
from Linux; attributes, enumeration order and the UI language are asked of
Wine through tests/e2e/tools/probe.exe.

Rows marked unprivileged run in a second prefix owned by an unprivileged
user (run.sh makes it when it runs as root), where Wine, like Windows, lets
a read-only file refuse a write; as root Wine ignores read-only.

Three kinds of rows change the machine during or around the run: a folder
swapped for a Unix symbolic link to a decoy while the locked-file box is up
(the box clicker holds the box until the swap is made); runs killed with
SIGKILL while they write a large version file (the moment found by inotify
on the manual folder); and a manual on a small tmpfs that a payload PDF
cannot fit (mounted for the row, which needs root; run.sh unmounts any left).
Two rows bind-mount a folder outside the package on one of its folders,
which Wine shows with the junction's tag, as Windows shows a junction (root
too; unmounted after the row).

The harness lives in modules beside this script, which only reads the
command line and plays the rows: rows.py, the table of rows (SCENARIOS),
each with its expected trace and check verdict; prefix.py, the Wine prefix
that lays, runs and snapshots a row; killed.py, the rows whose runs are
killed; verdicts.py, what a played row is judged by; watchers.py, the
swapper, inotify, the memory sampler and the kill of a run; common.py,
what they share.

Prints one line per scenario (PASS, FAIL or SKIP and its name, then the reasons,
and in parentheses what the killed row's kills found) and a closing line
"e2e (ARCH): N passed, M failed"; exits 1 when any failed.
"""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

from common import REPO, WineDidNotStart, write
from prefix import Prefix
from rows import SCENARIOS, SEALED_PAYLOAD


def main() -> int:
    # No abbreviations: a --build must not pass for --build-dir.
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--build-dir", type=Path, required=True, help="the win64 build folder, with the helpers")
    parser.add_argument("--exe", type=Path, help="the program under test (default: Pagewell.exe of --build-dir)")
    parser.add_argument("--arch", choices=("i686", "x86_64"), default="x86_64", help="the architecture of --exe")
    parser.add_argument("--work", type=Path, required=True, help="scratch space outside the prefix")
    parser.add_argument("--user", help="the unprivileged user, when this runs as root")
    parser.add_argument("--user-work", type=Path, help="that user's scratch space, holding its prefix")
    parser.add_argument("--only", default="", help="play only the scenarios whose name contains this")
    parser.add_argument("--check", type=Path,
                        default=Path(os.environ.get("PAGEWELL_CHECK", REPO / "build/host/pagewell-check")),
                        help="the host build's pagewell-check, for the cross-check")
    parser.add_argument("--sealed-exe", type=Path, help="the program under test sealed for SEALED_PAYLOAD")
    parser.add_argument("--lay-sealed", type=Path, help="only lay SEALED_PAYLOAD into this folder, to seal it")
    args = parser.parse_args()
    if args.lay_sealed:
        for rel, content in SEALED_PAYLOAD.items():
            write(args.lay_sealed / rel, content)
        return 0
    main_prefix = Prefix(args.build_dir, args.work, Path(os.environ["WINEPREFIX"]), args.check, exe=args.exe,
                         sealed_exe=args.sealed_exe)
    if args.user:
        user_prefix = Prefix(args.build_dir, args.user_work, args.user_work / "prefix", args.check, args.user,
                             exe=args.exe)
    else:
        user_prefix = main_prefix if os.geteuid() != 0 else None

    passed = failed = skipped = 0
    for index, scenario in enumerate(SCENARIOS):
        if args.only not in scenario.name:
            continue
        if scenario.sealed and not args.sealed_exe:
            print(f"SKIP {scenario.name} (no sealed program: --sealed-exe)", flush=True)
            skipped += 1
            continue
        if scenario.x64_only and args.arch != "x86_64":
            print(f"SKIP {scenario.name} (x86_64 build only: {scenario.x64_only})", flush=True)
            skipped += 1
            continue
        prefix = user_prefix if scenario.unprivileged else main_prefix
        notes: list[str] = []
        try:
            if prefix is None:
                errors = ["no unprivileged prefix: run.sh makes one when it runs as root"]
            else:
                prefix.notes = notes
                try:
                    errors = prefix.run(scenario, index)
                except WineDidNotStart as failure:
                    notes.clear()
                    notes.append(f"played again: {failure}")
                    errors = prefix.run(scenario, f"{index}-again")
        except Exception as error:  # a broken step of the harness fails the scenario, not the run
            errors = [f"harness: {error!r}"]
        print(("PASS " if not errors else "FAIL ") + scenario.name, flush=True)
        for error in errors:
            print(f"    {error}", flush=True)
        for note in notes:
            print(f"    ({note})", flush=True)
        passed += not errors
        failed += bool(errors)
    skipped_note = f", {skipped} skipped" if skipped else ""
    print(f"e2e ({args.arch}): {passed} passed, {failed} failed{skipped_note}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

