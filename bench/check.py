#!/usr/bin/env python3
"""Benchmark of the package check (pagewell-check); prints figures, passes
or fails nothing.

    python3 bench/check.py [--check BIN] [--before BIN] [--rounds N]

Makes packages of one edition folder holding N copies of a small valid PDF
(N = 2,000 and 8,000) and times, in the same rounds:
  - the check on each (its growth from 2,000 to 8,000 PDFs; linear is 4x);
  - on the 2,000 package, a `qpdf --check` run per PDF, what a maker would
    script instead (the check's time over that loop's).
--before times a second build of the check in the same rounds. The check is
the optimized build (build/host-release, `cmake --preset host-release &&
cmake --build --preset host-release`).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PDF = ROOT / "sample/package/ZA/JP/EN/GettingStarted.pdf"


def make_package(base: Path, count: int) -> Path:
    edition = base / f"pkg{count}" / "ZA" / "JP" / "EN"
    edition.mkdir(parents=True)
    data = PDF.read_bytes()
    for i in range(count):
        (edition / f"Page{i:05d}.pdf").write_bytes(data)
    (edition / "Version.txt").write_bytes(b"Orvik User Guide 2.0 EN\r\n")
    return edition.parent.parent.parent


def timed(command: list[str]) -> float:
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 1):
        sys.exit(f"bench: {' '.join(command[:2])} ended with {result.returncode}")
    return elapsed


def qpdf_loop(folder: Path) -> float:
    start = time.perf_counter()
    for pdf in sorted(folder.glob("*.pdf")):
        if subprocess.run(["qpdf", "--check", str(pdf)], stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"bench: qpdf --check {pdf} failed")
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", default=str(ROOT / "build/host-release/pagewell-check"))
    parser.add_argument("--before", help="another build of pagewell-check, timed in the same rounds")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "5")))
    args = parser.parse_args()
    builds = {"after": args.check}
    if args.before:
        builds["before"] = args.before
    base = Path(tempfile.mkdtemp(prefix="pagewell-check-bench.", dir="/dev/shm" if Path("/dev/shm").is_dir() else None))
    try:
        small, large = make_package(base, 2000), make_package(base, 8000)
        print(f"bench: {os.cpu_count()} cores, load average {open('/proc/loadavg').read().split()[0]}, "
              f"{args.rounds} rounds, PDFs of {PDF.stat().st_size} bytes, packages on {base}")
        times = {name: {"2000": [], "8000": []} for name in builds}
        loop = []
        for _ in range(args.rounds):
            for name, binary in builds.items():
                times[name]["2000"].append(timed([binary, str(small)]))
                times[name]["8000"].append(timed([binary, str(large)]))
            loop.append(qpdf_loop(small / "ZA/JP/EN"))
        print(f"{'build':8} {'2,000 PDFs':>12} {'8,000 PDFs':>12} {'8,000/2,000':>12} {'vs qpdf loop':>13}")
        for name in builds:
            t2, t8 = times[name]["2000"], times[name]["8000"]
            growth = statistics.median(b / a for a, b in zip(t2, t8))
            versus = statistics.median(a / q for a, q in zip(t2, loop))
            print(f"{name:8} {statistics.median(t2):11.3f}s {statistics.median(t8):11.3f}s "
                  f"{growth:11.2f}x {versus:12.3f}x")
        print(f"qpdf --check per PDF, 2,000 PDFs: {statistics.median(loop):.3f}s (median)")
        print("growth and ratio: medians of the per-round ratios")
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
