#!/usr/bin/env python3
"""Times Pagewell under Wine against floors of its own work and prints figures.

Called by bench/run.sh, which builds the programs and starts the prefix; see
there for the environment it expects. With BEFORE_EXE it times two builds of
Pagewell, "after" (PAGEWELL_EXE) and "before", in the same rounds, each
against the same floors. Prints figures only: nothing here passes or fails on
a time.
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver")
PREFIX = Path(os.environ["WINEPREFIX"])
DRIVE_C = PREFIX / "drive_c"
BUILD = Path(os.environ["BENCH_BUILD"])
AFTER = Path(os.environ["PAGEWELL_EXE"])
# BASELINE_EXE is the older name of the same setting.
_before = os.environ.get("BEFORE_EXE") or os.environ.get("BASELINE_EXE")
BEFORE = Path(_before) if _before else None
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "7"))
# "readonly": only the read-only sets, for a prefix of an unprivileged user,
# where read-only really refuses a write (as root Wine ignores it).
ONLY = os.environ.get("BENCH_ONLY", "")
START_ROUNDS = int(os.environ.get("BENCH_START_ROUNDS", "21"))

ENV = dict(os.environ, WINEDEBUG="-all")

# The builds of Pagewell timed, by the name the figures give them.
BUILDS = {"after": AFTER, "before": BEFORE} if BEFORE else {"pagewell": AFTER}
# Region values of the maker's key, and where each region's manual lies.
JP, US, AP = 4316, 5388, 2031
JP_MANUAL = DRIVE_C / "Program Files" / "Quenda" / "Manual"
US_MANUAL = DRIVE_C / "windows" / "quendasys" / "docs"
AP_MANUAL = DRIVE_C / "Program Files" / "Quenda" / "Manual" / "Orvik Manual" / "Contents"
ZBC_MANUAL = DRIVE_C / "Documentation" / "Orvik User Guide"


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


def write_pdfs(folder: Path, names, seed: int, size: int):
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    for name in names:
        (folder / name).write_bytes(rng.randbytes(size))


def set_location(value: int):
    subprocess.run([WINE, "reg", "add", r"HKLM\SOFTWARE\Quenda Corporation\Shared Info", "/v", "dwLocation",
                    "/t", "REG_DWORD", "/d", str(value), "/f", "/reg:32"], env=ENV, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def package(name: str) -> Path:
    """A package folder holding every build timed, each beside the payload."""
    folder = DRIVE_C / "bench" / name
    folder.mkdir(parents=True, exist_ok=True)
    for build, exe in BUILDS.items():
        shutil.copy(exe, folder / f"{build}.exe")
    return folder


def with_builds(programs, pkg: Path):
    return {**{build: [win(pkg / f"{build}.exe")] for build in BUILDS}, **programs}


def language_route(name: str, region: str, location: int, manual: Path, count: int, size: int,
                   read_only=False, xcopy=True):
    """COUNT PDFs of SIZE bytes in ZA\\REGION\\EN over an installed manual of
    the same names; with read_only, every installed PDF is read-only."""
    names = [f"manual{i:05}.pdf" for i in range(count)]
    pkg = package(name)
    source = pkg / "ZA" / region / "EN"
    write_pdfs(source, names, 1, size)
    (source / "Version.txt").write_bytes(b"EN 2.0\r\n")
    write_pdfs(manual, names, 2, size)
    (manual / "version.txt").write_bytes(b"EN 1.0\r\n")
    if read_only:
        # Wine keeps read-only as the Unix mode: no write bit.
        for n in names:
            (manual / n).chmod(0o444)
    floor = [win(BUILD / "copyloop.exe"), *(["/r"] if read_only else []), win(source), win(manual)]
    programs = {"floor": floor}
    if xcopy:
        programs["xcopy"] = ["xcopy", "/y", "/r", win(source) + "\\*.pdf", win(manual) + "\\"]

    last = manual / names[-1]

    def check():
        updated = last.read_bytes() == (source / names[-1]).read_bytes()
        return updated and (not read_only or not last.stat().st_mode & 0o222)

    return {"location": location, "check": check, "stale": lambda: stale(last),
            "programs": with_builds(programs, pkg)}


def stale(target: Path):
    """Makes an installed PDF old again, keeping its mode (its read-only bit)."""
    mode = target.stat().st_mode
    target.chmod(0o644)
    target.write_bytes(b"%PDF-1.4\n% an old edition\n%%EOF\n")
    target.chmod(mode & 0o777)


def subfolder_route():
    """50 subfolders of 20 PDFs of 256 KB in ZBC\\JP over an installed manual."""
    pkg = package("subfolders")
    region = pkg / "ZBC" / "JP"
    for s in range(50):
        names = [f"chapter{s:02}-{i:02}.pdf" for i in range(20)]
        write_pdfs(region / f"Part{s:02}", names, 100 + s, 256 * 1024)
        write_pdfs(ZBC_MANUAL / f"Part{s:02}", names, 200 + s, 256 * 1024)
    (region / "Version.txt").write_bytes(b"2.0\r\n")
    (ZBC_MANUAL / "version.txt").write_bytes(b"1.0\r\n")
    last = Path("Part49") / "chapter49-19.pdf"
    programs = {
        "floor": [win(BUILD / "copyloop.exe"), "/s", win(region), win(ZBC_MANUAL)],
        "xcopy": ["xcopy", "/y", "/r", "/s", win(region) + "\\*.pdf", win(ZBC_MANUAL) + "\\"],
    }
    return {"location": JP, "check": lambda: (ZBC_MANUAL / last).read_bytes() == (region / last).read_bytes(),
            "stale": lambda: stale(ZBC_MANUAL / last), "programs": with_builds(programs, pkg)}


def start_programs():
    pkg = package("empty")
    shutil.copy(BUILD / "startfloor.exe", pkg / "startfloor.exe")
    return {"location": JP, "check": lambda: True, "stale": lambda: None,
            "programs": with_builds({"floor": [win(pkg / "startfloor.exe")]}, pkg)}


def rotations(names, rounds):
    """Every round runs each program once; the order turns round by round
    (A B C, C B A, B C A, A C B, ...) so that no program always runs first."""
    orders = []
    for shift in range(len(names)):
        turned = names[shift:] + names[:shift]
        orders += [turned, turned[::-1]]
    return [orders[r % len(orders)] for r in range(rounds)]


def time_in_turns(title, programs, rounds, updating, check, make_stale):
    """Times every program in turns, rounds times, after a warm-up that is
    not counted: each program of updating runs first onto an old manual
    (make_stale before each) and must update it (check), to show that it
    really does; afterwards every run rewrites equal files. Prints each
    program's median; returns {name: [seconds per round]}."""
    names = list(programs)
    for name in names:
        if name in updating:
            make_stale()
        run(programs[name], check_exit=name != "xcopy")
        if name in updating and not check():
            sys.exit(f"bench: {title}: {name} did not update the manual")
    times = {n: [] for n in names}
    for order in rotations(names, rounds):
        for name in order:
            times[name].append(run(programs[name], check_exit=name != "xcopy"))
    if not check():
        sys.exit(f"bench: {title}: the manual is not as the programs must leave it")
    print(f"\n{title} ({rounds} rounds, seconds per run, median [min-max])")
    for name in names:
        t = times[name]
        print(f"  {name:9} {statistics.median(t):7.3f} [{min(t):.3f}-{max(t):.3f}]")
    return times


def per_round_ratio(times, a, b, width=15):
    """The median of a's per-round ratios to b, printed with their range;
    returns (median, min, max)."""
    per_round = [x / y for x, y in zip(times[a], times[b])]
    figure = (statistics.median(per_round), min(per_round), max(per_round))
    print(f"  {a + '/' + b:{width}} median of per-round ratios {figure[0]:.3f} [{figure[1]:.3f}-{figure[2]:.3f}]")
    return figure


def measure(title, bench_set, rounds):
    """Times every program of the set in turns; returns the per-round ratios'
    medians as {(build, other): (median, min, max)}, and each program's
    median seconds as {("median", name): seconds}."""
    set_location(bench_set["location"])
    programs = bench_set["programs"]
    times = time_in_turns(title, programs, rounds, BUILDS, bench_set["check"], bench_set["stale"])
    # Each program's median seconds, for the figures that split a run up.
    ratios = {("median", name): statistics.median(times[name]) for name in programs}
    pairs = [(b, o) for b in BUILDS for o in programs if o not in BUILDS]
    if BEFORE:
        pairs.append(("after", "before"))
    for build, other in pairs:
        ratios[(build, other)] = per_round_ratio(times, build, other)
    return ratios


def server_requests(args) -> int:
    """The Wine server requests of one run, as a server of its own started
    with protocol tracing (-d1) writes them, one line per request; the
    persistent server is stopped for it and started again after."""
    subprocess.run([WINESERVER, "-k"], env=ENV, check=False)
    subprocess.run([WINESERVER, "-w"], env=ENV, check=False)
    log = PREFIX / "server-trace.txt"
    with open(log, "wb") as out:
        server = subprocess.Popen([WINESERVER, "-f", "-d1"], env=ENV, stderr=out)
        time.sleep(1)
        subprocess.run([WINE, *args], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-k"], env=ENV, check=False)
        server.wait()
    request = re.compile(rb"^[0-9a-f]{4}: \w+\( ")
    with open(log, "rb") as trace:
        count = sum(1 for line in trace if request.match(line))
    log.unlink()
    subprocess.run([WINESERVER, "-p"], env=ENV, check=True)
    return count


def requests_per_file(few, many, count_few: int, count_many: int):
    """Server requests per PDF of each build and of the copy loop: the
    difference between two routes of count_many and count_few PDFs."""
    print(f"\n(vi) Wine server requests per PDF (WINEDEBUG=+server), from {count_few:,} and {count_many:,} PDFs")
    figures = {}
    for name in [*BUILDS, "floor"]:
        set_location(few["location"])
        low = server_requests(few["programs"][name])
        set_location(many["location"])
        high = server_requests(many["programs"][name])
        figures[name] = (high - low) / (count_many - count_few)
        print(f"  {name:9} {figures[name]:6.2f}")
    return figures


def request_cost(runs=5) -> float:
    """Microseconds one Wine server round trip takes here, the median of a
    few runs of bench/floor/requestcost.cpp."""
    figures = []
    for _ in range(runs):
        out = subprocess.run([WINE, win(BUILD / "requestcost.exe")], env=ENV, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, check=True)
        figures.append(float(out.stdout.strip().splitlines()[-1]))
    return statistics.median(figures)


def request_share(results, requests, start, counts):
    """How much of each program's time per PDF its server requests take, at
    the measured cost of one; and the ratio to the copy loop that a build
    making its requests would reach if its bytes and its own work cost what
    the loop's do: the floor that the request count sets."""
    cost = request_cost()
    print(f"\n(vii) one Wine server request: {cost:.1f} us (median of 5 runs of 20,000 pairs)")
    start_seconds = start[("median", "floor")]
    floors = {}
    for title, count in counts.items():
        print(f"  {title}: per PDF, us: whole run, requests, the rest (bytes and own work)")
        ratios = results[title]
        per_pdf = {}
        for name in [*BUILDS, "floor"]:
            whole = (ratios[("median", name)] - start_seconds) / count * 1e6
            asked = requests[name] * cost
            per_pdf[name] = (whole, asked, whole - asked)
            print(f"    {name:8} {whole:7.1f} {asked:7.1f} {whole - asked:7.1f}")
        loop_rest = per_pdf["floor"][2]
        for build in BUILDS:
            floors[(title, build)] = (requests[build] * cost + loop_rest) / (requests["floor"] * cost + loop_rest)
            print(f"    {build}: at the loop's cost of the rest, {floors[(title, build)]:.3f}x the loop")
    return cost, floors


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
    process's peak working set: each build on route (i) and with no payload,
    against the start floor (same DLLs, nothing else) and the copy loop."""
    set_location(language["location"])
    figures = {}
    for build in BUILDS:
        figures[f"{build}, route (i)"] = max_rss_kib(language["programs"][build])
        figures[f"{build}, no payload"] = max_rss_kib(start["programs"][build])
    figures["start floor"] = max_rss_kib(start["programs"]["floor"])
    figures["copy loop, route (i)"] = max_rss_kib(language["programs"]["floor"])
    print("\n(iv) peak memory (max RSS of the wine64 process, KiB, median of 5 runs)")
    for name, kib in figures.items():
        print(f"  {name:22} {kib:7}")
    return figures


def main_read_only():
    """The read-only sets alone, in an unprivileged prefix."""
    began = time.monotonic()
    print(f"bench: Wine prefix {PREFIX}, user {os.getuid()}: read-only targets")
    sets = {
        "(i-r) per-language route, 1,000 read-only PDFs of 256 KB":
            language_route("readonly", "AP", AP, AP_MANUAL, 1000, 256 * 1024, read_only=True, xcopy=False),
        "(i-rs) per-language route, 10,000 read-only PDFs of 16 KB":
            language_route("readonly-small", "US", US, US_MANUAL, 10000, 16 * 1024, read_only=True, xcopy=False),
    }
    results = {title: measure(title, bench_set, ROUNDS) for title, bench_set in sets.items()}
    few, many = sets.values()
    requests = requests_per_file(few, many, 1000, 10000)
    start = measure("(iii) start to exit, no payload", start_programs(), START_ROUNDS)
    cost, request_floors = request_share(results, requests, start, dict(zip(sets, (1000, 10000))))
    print("\nsummary, read-only targets of an unprivileged user, against a loop that clears read-only, "
          "copies with CopyFileW and sets it back (median of per-round ratios)")
    for title, ratios in results.items():
        print(f"  {title}:")
        for build in BUILDS:
            print(f"    {build:8} {ratios[(build, 'floor')][0]:.3f}x")
        if BEFORE:
            print(f"    after/before {ratios[('after', 'before')][0]:.3f}")
    print("  (vi) Wine server requests per PDF:")
    for name, count in requests.items():
        print(f"    {name:8} {count:.2f}")
    print_request_floors(cost, request_floors)
    print(f"\nbench: measured in {time.monotonic() - began:.0f} s")


def print_request_floors(cost, request_floors):
    print(f"  (vii) one Wine server request: {cost:.1f} us; the ratio the requests alone allow, the rest "
          "costing what the loop's does:")
    for (title, build), ratio in request_floors.items():
        print(f"    {title.split(' ')[0]} {build:8} {ratio:.3f}x")


def main():
    if ONLY == "readonly":
        return main_read_only()
    began = time.monotonic()
    print(f"bench: Wine prefix {PREFIX}")
    for build, exe in BUILDS.items():
        print(f"bench: {build}: {exe}")
    # The two per-language sets, by their titles and PDF counts: the request
    # figures are taken from them.
    counts = {"(i) per-language route, 1,000 PDFs of 256 KB": 1000,
              "(i-s) per-language route, 10,000 PDFs of 16 KB": 10000}
    route_i, route_is = counts
    sets = {
        route_i: language_route("language", "JP", JP, JP_MANUAL, counts[route_i], 256 * 1024),
        route_is: language_route("small", "US", US, US_MANUAL, counts[route_is], 16 * 1024, xcopy=False),
        "(ii) subfolder route, 50 x 20 PDFs of 256 KB": subfolder_route(),
    }
    results = {title: measure(title, bench_set, ROUNDS) for title, bench_set in sets.items()}
    requests = requests_per_file(sets[route_i], sets[route_is], counts[route_i], counts[route_is])
    start_set = start_programs()
    start = measure("(iii) start to exit, no payload", start_set, START_ROUNDS)
    cost, request_floors = request_share(results, requests, start, counts)
    memory = peak_memory(sets[route_i], start_set)
    size = os.environ.get("PAGEWELL_WIN32_EXE")

    print("\nsummary (figures, not a verdict of the test suite; median of per-round ratios)")
    for title, ratios in results.items():
        print(f"  {title}, against a bare CopyFileW loop:")
        for build in BUILDS:
            line = f"    {build:8} {ratios[(build, 'floor')][0]:.3f}x"
            if (build, "xcopy") in ratios:
                line += f"   ({ratios[(build, 'xcopy')][0]:.3f}x xcopy /y /r)"
            print(line)
        if BEFORE:
            print(f"    after/before {ratios[('after', 'before')][0]:.3f}")
    print("  (vi) Wine server requests per PDF:")
    for name, count in requests.items():
        print(f"    {name:8} {count:.2f}")
    print_request_floors(cost, request_floors)
    print("  (iii) start to exit with no payload, against its floor:")
    for build in BUILDS:
        print(f"    {build:8} {start[(build, 'floor')][0]:.3f}x")
    if BEFORE:
        print(f"    after/before {start[('after', 'before')][0]:.3f}")
    print("  (iv) peak memory:")
    for build in BUILDS:
        print(f"    {build:8} {memory[f'{build}, route (i)'] / 1024:.1f} MiB on route (i), "
              f"{memory[f'{build}, no payload'] / 1024:.1f} MiB with no payload")
    print(f"    a program that only loads the same DLLs: {memory['start floor'] / 1024:.1f} MiB")
    if size and Path(size).exists():
        print(f"  (v) {size}: {Path(size).stat().st_size} bytes")
    else:
        print("  (v) the i686 build's size: not measured (only when run.sh builds the working tree)")
    print(f"\nbench: measured in {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    main()
