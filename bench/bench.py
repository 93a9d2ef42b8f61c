#!/usr/bin/env python3
"""Times Pagewell under Wine against floors of its own work and prints figures.

Called by bench/run.sh, which builds the programs and starts the prefix; see
there for the environment it expects. Prints figures only: nothing here
passes or fails on a time.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
PREFIX = Path(os.environ["WINEPREFIX"])
DRIVE_C = PREFIX / "drive_c"
BUILD = Path(os.environ["BENCH_BUILD"])
PAGEWELL = Path(os.environ["PAGEWELL_EXE"])
BASELINE = Path(os.environ["BASELINE_EXE"]) if os.environ.get("BASELINE_EXE") else None
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
START_ROUNDS = int(os.environ.get("BENCH_START_ROUNDS", "21"))
PDF_SIZE = 256 * 1024

ENV = dict(os.environ, WINEDEBUG="-all")


def win(path: Path) -> str:
    """The C: path of a file inside the prefix."""
    return "C:\\" + str(path.relative_to(DRIVE_C)).replace("/", "\\")


def run(args, check_exit=True):
    """Runs one Windows program to its end; returns the seconds it took."""
    start = time.perf_counter()
    done = subprocess.run([WINE, *args], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if check_exit and done.returncode != 0:
        sys.exit(f"bench: {args[0]} exited with {done.returncode}")
    return elapsed


def write_pdfs(folder: Path, names, seed: int):
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    for name in names:
        (folder / name).write_bytes(rng.randbytes(PDF_SIZE))


def set_location(value: int):
    subprocess.run([WINE, "reg", "add", r"HKLM\SOFTWARE\Quenda Corporation\Shared Info", "/v", "dwLocation",
                    "/t", "REG_DWORD", "/d", str(value), "/f", "/reg:32"], env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def package(name: str) -> Path:
    folder = DRIVE_C / "bench" / name
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy(PAGEWELL, folder / "Pagewell.exe")
    if BASELINE:
        # Another build of Pagewell beside it, to compare two versions.
        shutil.copy(BASELINE, folder / "Baseline.exe")
    return folder


def with_baseline(programs, pkg: Path):
    if BASELINE:
        programs["baseline"] = [win(pkg / "Baseline.exe")]
    return programs


def language_route():
    """1,000 PDFs of 256 KB in ZA\\JP\\EN over an installed JP manual."""
    names = [f"manual{i:04}.pdf" for i in range(1000)]
    pkg = package("language")
    source = pkg / "ZA" / "JP" / "EN"
    write_pdfs(source, names, 1)
    (source / "Version.txt").write_bytes(b"EN 2.0\r\n")
    manual = DRIVE_C / "Program Files" / "Quenda" / "Manual"
    write_pdfs(manual, names, 2)
    (manual / "version.txt").write_bytes(b"EN 1.0\r\n")
    return with_baseline({
        "pagewell": [win(pkg / "Pagewell.exe")],
        "floor": [win(BUILD / "copyloop.exe"), win(source), win(manual)],
        "xcopy": ["xcopy", "/y", "/r", win(source) + "\\*.pdf", win(manual) + "\\"],
        "check": lambda: (manual / names[-1]).read_bytes() == (source / names[-1]).read_bytes(),
    }, pkg)


def subfolder_route():
    """50 subfolders of 20 PDFs of 256 KB in ZBC\\JP over an installed manual."""
    pkg = package("subfolders")
    region = pkg / "ZBC" / "JP"
    manual = DRIVE_C / "Documentation" / "Orvik User Guide"
    for s in range(50):
        names = [f"chapter{s:02}-{i:02}.pdf" for i in range(20)]
        write_pdfs(region / f"Part{s:02}", names, 100 + s)
        write_pdfs(manual / f"Part{s:02}", names, 200 + s)
    (region / "Version.txt").write_bytes(b"2.0\r\n")
    (manual / "version.txt").write_bytes(b"1.0\r\n")
    last = Path("Part49") / "chapter49-19.pdf"
    return with_baseline({
        "pagewell": [win(pkg / "Pagewell.exe")],
        "floor": [win(BUILD / "copyloop.exe"), "/s", win(region), win(manual)],
        "xcopy": ["xcopy", "/y", "/r", "/s", win(region) + "\\*.pdf", win(manual) + "\\"],
        "check": lambda: (manual / last).read_bytes() == (region / last).read_bytes(),
    }, pkg)


def rotations(names, rounds):
    """Every round runs each program once; the order turns round by round
    (A B C, C B A, B C A, A C B, ...) so that no program always runs first."""
    orders = []
    for shift in range(len(names)):
        turned = names[shift:] + names[:shift]
        orders += [turned, turned[::-1]]
    return [orders[r % len(orders)] for r in range(rounds)]


def measure(title, programs, rounds):
    names = [n for n in programs if n != "check"]
    # Warm-up, not counted. Pagewell goes first, onto the old manual, to show
    # that it really updates it; afterwards every run rewrites equal files.
    for name in names:
        run(programs[name], check_exit=name != "xcopy")
        if name == "pagewell" and not programs["check"]():
            sys.exit(f"bench: {title}: Pagewell did not update the manual")
    times = {n: [] for n in names}
    for order in rotations(names, rounds):
        for name in order:
            times[name].append(run(programs[name], check_exit=name != "xcopy"))
    print(f"\n{title} ({rounds} rounds, seconds per run, median [min-max])")
    for name in names:
        t = times[name]
        print(f"  {name:9} {statistics.median(t):7.3f} [{min(t):.3f}-{max(t):.3f}]")
    ratios = {}
    for other in names[1:]:
        per_round = [a / b for a, b in zip(times["pagewell"], times[other])]
        ratios[other] = statistics.median(per_round)
        print(f"  pagewell/{other:6} median of per-round ratios {ratios[other]:.3f} "
              f"[{min(per_round):.3f}-{max(per_round):.3f}]")
    return ratios


def start_programs():
    pkg = package("empty")
    shutil.copy(BUILD / "startfloor.exe", pkg / "startfloor.exe")
    return with_baseline({"pagewell": [win(pkg / "Pagewell.exe")], "floor": [win(pkg / "startfloor.exe")],
                          "check": lambda: True}, pkg)


def max_rss_kib(args, runs=5):
    """The median over a few runs: the figure moves by some 200 KiB."""
    figures = []
    for _ in range(runs):
        timed = subprocess.run(["/usr/bin/time", "-f", "%M", WINE, *args], env=ENV, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        figures.append(int(timed.stderr.strip().splitlines()[-1]))
    return int(statistics.median(figures))


def peak_memory(language, start):
    """Peak resident size of the wine64 process, which under Wine is the
    process's peak working set: Pagewell on route (i) and with no payload,
    against the start floor (same DLLs, nothing else) and the copy loop."""
    figures = {
        "pagewell, route (i)": max_rss_kib(language["pagewell"]),
        "pagewell, no payload": max_rss_kib(start["pagewell"]),
        "start floor": max_rss_kib(start["floor"]),
        "copy loop, route (i)": max_rss_kib(language["floor"]),
    }
    if "baseline" in language:
        figures["baseline, route (i)"] = max_rss_kib(language["baseline"])
    print("\n(iv) peak memory (max RSS of the wine64 process, KiB, median of 5 runs)")
    for name, kib in figures.items():
        print(f"  {name:22} {kib:7}")
    return figures


def main():
    print(f"bench: Wine prefix {PREFIX}, Pagewell {PAGEWELL}")
    set_location(4316)  # JP
    language = language_route()
    subfolders = subfolder_route()
    results = {
        "(i) per-language route, 1,000 PDFs of 256 KB": measure(
            "(i) per-language route, 1,000 PDFs of 256 KB", language, ROUNDS),
        "(ii) subfolder route, 50 x 20 PDFs of 256 KB": measure(
            "(ii) subfolder route, 50 x 20 PDFs of 256 KB", subfolders, ROUNDS),
    }
    start_cmds = start_programs()
    start = measure("(iii) start to exit, no payload", start_cmds, START_ROUNDS)
    memory = peak_memory(language, start_cmds)
    size = os.environ.get("PAGEWELL_WIN32_EXE")

    print("\nsummary against the targets (figures, not a verdict of the test suite)")
    for title, ratios in results.items():
        print(f"  {title}: {ratios['floor']:.3f}x the bare copy loop (target <= 1.10), "
              f"{ratios['xcopy']:.3f}x xcopy (target < 1)"
              + (f", {ratios['baseline']:.3f}x the baseline build" if "baseline" in ratios else ""))
    print(f"  (iii) start to exit: {start['floor']:.3f}x its floor (target <= 1.05)")
    print(f"  (iv) peak memory {memory['pagewell, route (i)'] / 1024:.1f} MiB on route (i), "
          f"{memory['pagewell, no payload'] / 1024:.1f} MiB with no payload (target < 8 MiB); "
          f"a program that only loads the same DLLs: {memory['start floor'] / 1024:.1f} MiB")
    if size and Path(size).exists():
        print(f"  (v) build/win32/Pagewell.exe: {Path(size).stat().st_size} bytes")
    else:
        print("  (v) build/win32/Pagewell.exe: not built")


if __name__ == "__main__":
    main()
