#!/usr/bin/env python3
"""Benchmark of the package check (pagewell-check); prints figures, passes
or fails nothing.

    python3 bench/check.py [--check BIN] [--before BIN] [--rounds N] [--cores N]

Makes PDFs like real manuals with qpdf from a generated source (80 pages of
text and a font, streams compressed; about 100 KB and 116 KB) and packages
of one edition folder holding copies of them, and measures in the same
rounds:
  - the check on 2,000 PDFs of about 100 KB against a `qpdf --check` run per
    PDF, what a maker would script instead: both pinned to 2 processors
    (taskset), and the check on all the processors this process may use
    against the same loop (check / loop, median of the per-round ratios);
  - the check's peak memory (maximum resident set, from the kernel's
    accounting of the finished process) on 8,000 PDFs of about 116 KB, and
    on 2,000 of them: what grows with the count of files, not their bytes;
    and the same packages beside a program sealed for them (a MinGW-linked
    stub carrying pagewell-seal's seal), whose every PDF is also hashed.
--before measures a second build of the check in the same rounds. The check
is the optimized build (build/host-release, `cmake --preset host-release &&
cmake --build --preset host-release`).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORDS = ("manual recovery battery display keyboard settings network driver update restart warranty power "
         "press hold button screen wireless adapter drive backup restore partition system setup language "
         "region service support the a of to and in for with on is be your computer when this").split()


def source_pdf(pages: int, words_per_page: int, seed: int) -> bytes:
    """A PDF of pages pages of wrapped text, its cross-reference table
    written by hand; qpdf then writes it as a real one would be."""
    rng = random.Random(seed)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for page in range(pages):
        lines, line = [], []
        for _ in range(words_per_page):
            line.append(rng.choice(WORDS))
            if len(line) == 12:
                lines.append(" ".join(line))
                line = []
        text = "BT /F1 10 Tf 12 TL 50 800 Td (Page %d) Tj T* " % (page + 1)
        text += " ".join("(%s) '" % entry for entry in lines) + " ET"
        content = text.encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        content_id = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % content_id)
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % k for k in kids))
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def manual_pdf(work: Path, words_per_page: int, seed: int) -> bytes:
    source, made = work / f"source{seed}.pdf", work / f"manual{seed}.pdf"
    source.write_bytes(source_pdf(80, words_per_page, seed))
    subprocess.run(["qpdf", "--object-streams=generate", "--compress-streams=y", str(source), str(made)],
                   check=True)
    data = made.read_bytes()
    if subprocess.run(["qpdf", "--check", str(made)], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("bench: the generated manual is not sound")
    return data


def make_package(base: Path, name: str, count: int, pdf: bytes) -> Path:
    edition = base / name / "ZA" / "JP" / "EN"
    edition.mkdir(parents=True)
    for i in range(count):
        (edition / f"Chapter{i:05d}.pdf").write_bytes(pdf)
    (edition / "Version.txt").write_bytes(b"Orvik User Guide 2.0 EN\r\n")
    return base / name


def program(base: Path, seal: Path | None) -> bytes:
    """A Windows program that MinGW links, carrying seal as its seal
    resource (RCDATA PAGEWELL_SEAL, language-neutral), or none."""
    work = Path(tempfile.mkdtemp(dir=base))
    (work / "stub.c").write_text("int main(void) { return 0; }\n")
    objects = []
    if seal:
        (work / "seal.rc").write_text(f'LANGUAGE 0, 0\nPAGEWELL_SEAL RCDATA "{seal}"\n')
        subprocess.run(["i686-w64-mingw32-windres", "seal.rc", "-o", "seal.o"], cwd=work, check=True)
        objects.append("seal.o")
    subprocess.run(["i686-w64-mingw32-gcc", "-o", "Pagewell.exe", "stub.c", *objects], cwd=work, check=True)
    return (work / "Pagewell.exe").read_bytes()


def pinned(cores: int | None, command: list[str]) -> list[str]:
    return command if cores is None else ["taskset", "-c", f"0-{cores - 1}", *command]


def run_check(command: list[str]) -> tuple[float, int]:
    """Seconds and peak resident memory (KiB) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        sys.exit(f"bench: {' '.join(command)} ended with {code}")
    return elapsed, usage.ru_maxrss


def qpdf_loop(folder: Path, cores: int | None) -> float:
    pdfs = sorted(folder.glob("*.pdf"))
    start = time.perf_counter()
    for pdf in pdfs:
        if subprocess.run(pinned(cores, ["qpdf", "--check", str(pdf)]), stdout=subprocess.DEVNULL).returncode:
            sys.exit(f"bench: qpdf --check {pdf} failed")
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", default=str(ROOT / "build/host-release/pagewell-check"))
    parser.add_argument("--seal", default=str(ROOT / "build/host-release/pagewell-seal"),
                        help="the pagewell-seal that seals the sealed packages")
    parser.add_argument("--before", help="another build of pagewell-check, measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("BENCH_ROUNDS", "3")))
    parser.add_argument("--cores", type=int, default=2, help="the processors of the pinned runs")
    args = parser.parse_args()
    builds = {"after": args.check}
    if args.before:
        builds["before"] = args.before
    usable = len(os.sched_getaffinity(0))
    shm = Path("/dev/shm")
    base = Path(tempfile.mkdtemp(prefix="pagewell-check-bench.", dir=shm if shm.is_dir() else None))
    try:
        manual = manual_pdf(base, 590, 1)
        large = manual_pdf(base, 715, 2)
        timing = make_package(base, "manuals2000", 2000, manual)
        memory = {count: make_package(base, f"large{count}", count, large) for count in (2000, 8000)}
        unsealed = program(base, None)
        for package in (timing, *memory.values()):
            (package / "Pagewell.exe").write_bytes(unsealed)
        # The same packages with a program sealed for them: each PDF is also
        # hashed, streamed from disk.
        sealed = {}
        for count in memory:
            package = make_package(base, f"sealed{count}", count, large)
            seal = base / f"seal{count}.txt"
            subprocess.run([args.seal, str(package), str(seal)], stderr=subprocess.DEVNULL, check=True)
            (package / "Pagewell.exe").write_bytes(program(base, seal))
            sealed[count] = package
        print(f"bench: {os.cpu_count()} cores ({usable} usable), load average "
              f"{open('/proc/loadavg').read().split()[0]}, {args.rounds} rounds, manuals of 80 pages: "
              f"{len(manual):,} and {len(large):,} bytes, packages on {base}")
        ratios = {name: {"pinned": [], "all": []} for name in builds}
        seconds = {name: {"pinned": [], "all": []} for name in builds}
        peaks = {name: {count: [] for count in memory} for name in builds}
        sealedPeaks = {count: [] for count in sealed}
        sealedSeconds = {count: [] for count in sealed}
        loops = []
        for _ in range(args.rounds):
            loop = qpdf_loop(timing / "ZA/JP/EN", args.cores)
            loops.append(loop)
            for name, binary in builds.items():
                for label, cores in (("pinned", args.cores), ("all", None)):
                    elapsed, _ = run_check(pinned(cores, [binary, str(timing)]))
                    seconds[name][label].append(elapsed)
                    ratios[name][label].append(elapsed / loop)
                for count, package in memory.items():
                    peaks[name][count].append(run_check([binary, str(package)])[1])
            for count, package in sealed.items():
                elapsed, peak = run_check([args.check, str(package)])
                sealedSeconds[count].append(elapsed)
                sealedPeaks[count].append(peak)
        print(f"qpdf --check per PDF on {args.cores} cores, 2,000 manuals: {statistics.median(loops):.2f}s")
        print(f"{'build':8} {'check, ' + str(args.cores) + ' cores':>16} {'vs loop':>8} "
              f"{'check, ' + str(usable) + ' cores':>16} {'vs loop':>8} "
              f"{'peak, 2,000':>12} {'peak, 8,000':>12}")
        for name in builds:
            mib = {count: statistics.median(peaks[name][count]) / 1024 for count in memory}
            print(f"{name:8} {statistics.median(seconds[name]['pinned']):15.2f}s "
                  f"{statistics.median(ratios[name]['pinned']):7.3f}x "
                  f"{statistics.median(seconds[name]['all']):15.2f}s "
                  f"{statistics.median(ratios[name]['all']):7.3f}x "
                  f"{mib[2000]:8.1f} MiB {mib[8000]:8.1f} MiB")
        for count in sealed:
            print(f"sealed, {count:,}: {statistics.median(sealedSeconds[count]):.2f}s on {usable} cores, "
                  f"peak {statistics.median(sealedPeaks[count]) / 1024:.1f} MiB")
        print(f"ratios: medians of the per-round ratios; peaks: medians of the maximum resident set, "
              f"PDFs of {len(large):,} bytes ({8000 * len(large) / 2**20:,.0f} MiB at 8,000)")
    finally:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
