#!/usr/bin/env python3
"""Times the sealed per-language route under Wine against a loop that copies
each file with CopyFileW and then reads the copy back and hashes it with CNG
(bench/floor/copyhashloop.cpp); the unsealed route against the bare CopyFileW
loop in the same rounds. Prints figures only.

Called by bench/seal.sh in two steps:
  seal.py lay        lays the package (both sizes in one) and the manuals
  seal.py measure    times the programs (SEALED_EXE, PAGEWELL_EXE)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench import (BUILD, DRIVE_C, ENV, JP, JP_MANUAL, ROUNDS, US, US_MANUAL, WINE,  # noqa: E402
                   per_round_ratio, set_location, stale, time_in_turns, win, write_pdfs)

PACKAGE = DRIVE_C / "bench" / "sealed"
SETS = {
    "(s) per-language route, 1,000 PDFs of 256 KB": ("JP", JP, JP_MANUAL, 1000, 256 * 1024),
    "(s-s) per-language route, 10,000 PDFs of 16 KB": ("US", US, US_MANUAL, 10000, 16 * 1024),
}


def names(count):
    return [f"manual{i:05}.pdf" for i in range(count)]


def lay():
    for region, _, manual, count, size in SETS.values():
        source = PACKAGE / "ZA" / region / "EN"
        write_pdfs(source, names(count), 1, size)
        (source / "Version.txt").write_bytes(b"EN 2.0\r\n")
        write_pdfs(manual, names(count), 2, size)
        (manual / "version.txt").write_bytes(b"EN 1.0\r\n")


def measure_set(title, region, location, manual, count, rounds):
    source = PACKAGE / "ZA" / region / "EN"
    programs = {
        "sealed": [win(PACKAGE / "sealed.exe")],
        "copyhash": [win(BUILD / "copyhashloop.exe"), win(source), win(manual)],
        "unsealed": [win(PACKAGE / "unsealed.exe")],
        "copy": [win(BUILD / "copyloop.exe"), win(source), win(manual)],
    }
    last = manual / names(count)[-1]
    set_location(location)
    times = time_in_turns(title, programs, rounds, ("sealed", "unsealed"),
                          lambda: last.read_bytes() == (source / last.name).read_bytes(), lambda: stale(last))
    return {(a, b): per_round_ratio(times, a, b, width=18)[0]
            for a, b in (("sealed", "copyhash"), ("unsealed", "copy"), ("sealed", "unsealed"), ("copyhash", "copy"))}


def cng_throughput():
    """CNG's SHA-256 under Wine on a 64 MB buffer, median of 5 runs."""
    big = DRIVE_C / "bench" / "hash-64mb.bin"
    write_pdfs(big.parent, [big.name], 3, 64 * 1024 * 1024)
    figures = []
    for _ in range(5):
        out = subprocess.run([WINE, win(BUILD / "copyhashloop.exe"), "/h", win(big)], env=ENV,
                             capture_output=True, text=True, check=True).stdout
        figures.append(float(out.split()[0]))
    big.unlink()
    return statistics.median(figures)


def measure():
    began = time.monotonic()
    shutil.copy(os.environ["SEALED_EXE"], PACKAGE / "sealed.exe")
    shutil.copy(os.environ["PAGEWELL_EXE"], PACKAGE / "unsealed.exe")
    print(f"bench: sealed {os.environ['SEALED_EXE']}, unsealed {os.environ['PAGEWELL_EXE']}")
    results = {title: measure_set(title, *laid[:4], ROUNDS) for title, laid in SETS.items()}
    mbs = cng_throughput()
    print("\nsummary (figures, not a verdict of the test suite; median of per-round ratios)")
    for title, r in results.items():
        print(f"  {title}:")
        print(f"    sealed against CopyFileW then BCryptHash of the copy   {r[('sealed', 'copyhash')]:.3f}x")
        print(f"    unsealed against a bare CopyFileW loop                 {r[('unsealed', 'copy')]:.3f}x")
        print(f"    sealed/unsealed {r[('sealed', 'unsealed')]:.3f}, copyhash/copy {r[('copyhash', 'copy')]:.3f}")
    print(f"  Wine's CNG SHA-256 (BCryptHash, 64 MB buffer, median of 5): {mbs:.0f} MB/s")
    print(f"\nbench: measured in {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    {"lay": lay, "measure": measure}[sys.argv[1]]()
