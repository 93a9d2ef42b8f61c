#!/usr/bin/env python3
"""The package check's outputs on the packages its tests and scripts make,
for comparing two builds of the check byte for byte.

    python3 tests/check_outputs.py lay DIR
    python3 tests/check_outputs.py print DIR [--check BIN] >outputs.txt

lay makes the packages below DIR (it must not exist yet): the sample, the
Windows check's set (a broken PDF of each kind, device names and a hard
link, the program's place, a sealed package and a copy changed after
sealing), the end-to-end tests' sealed payload, unsealed and sealed, and
the benchmark's packages of 2,000 PDFs, unsealed and sealed. It needs
build/host/pagewell-seal, qpdf and MinGW (i686-w64-mingw32-gcc, windres);
the program beside a payload is build/win32/Pagewell.exe where it is
built, else a MinGW-linked stub.

print runs the check (default build/host/pagewell-check) on every package
in plain text, --json and --layout-only, and writes each run's exit code,
standard output and standard error, the package's own path replaced by
its name below DIR. Compare two builds with diff:

    python3 tests/check_outputs.py print DIR --check before/pagewell-check >before.txt
    python3 tests/check_outputs.py print DIR >after.txt
    cmp before.txt after.txt
"""
import argparse
import functools
import importlib.util
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "sample/package"
EN = SAMPLE / "ZA/JP/EN"
MODES = ([], ["--json"], ["--layout-only"])


@functools.cache
def bench_check():
    """bench/check.py, loaded once: its package and program makers."""
    path = ROOT / "bench/check.py"
    located = importlib.util.spec_from_file_location("bench_check", path)
    module = importlib.util.module_from_spec(located)
    sys.path.insert(0, str(path.parent))
    located.loader.exec_module(module)
    return module


def write(path: Path, content: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)


def copy_files(source: Path, target: Path) -> None:
    target.mkdir(parents=True, exist_ok=True)
    for entry in source.iterdir():
        if entry.is_file():
            shutil.copyfile(entry, target / entry.name)


def stub(work: Path, seal: Path | None) -> bytes:
    """A Windows program that MinGW links, with seal as its seal resource."""
    return bench_check().program(work, seal)


def the_program(work: Path) -> bytes:
    built = ROOT / "build/win32/Pagewell.exe"
    return built.read_bytes() if built.is_file() else stub(work, None)


def sealed_by_tool(package: Path, work: Path) -> None:
    """package/Pagewell.exe: a program carrying pagewell-seal's seal of it."""
    seal = work / f"{package.name}.seal.txt"
    subprocess.run([str(ROOT / "build/host/pagewell-seal"), str(package), str(seal)], check=True,
                   stderr=subprocess.DEVNULL)
    (package / "Pagewell.exe").write_bytes(stub(work, seal))


def lay_wincheck_set(base: Path, work: Path, program: bytes) -> None:
    broken = base / "wincheck/broken/ZA/JP/EN"
    copy_files(EN, broken)
    recovery = (EN / "Recovery.pdf").read_bytes()
    write(broken / "Cut.pdf", recovery[:200])
    write(broken / "Empty.pdf", b"")
    write(broken / "Word.pdf", b"PK\003\004\024\000\006\000[Content_Types].xml")
    write(broken / "Old.pdf", b"\320\317\021\340\241\261\032\341\000\000")
    write(broken / "Page.pdf", b"<!DOCTYPE html><html><body>Not found</body></html>")
    write(broken / "Image.pdf", b"\211PNG\r\n\032\n\000\000\000\rIHDR")
    write(broken / "._Guide.pdf", b"\000\005\026\007\000\002\000\000Mac OS X        ")
    subprocess.run(["qpdf", "--encrypt", "user", "owner", "256", "--", str(EN / "Recovery.pdf"),
                    str(broken / "Locked.pdf")], check=True)
    write(base / "wincheck/broken/Pagewell.exe", program)

    names = base / "wincheck/names/ZA"
    copy_files(EN, names / "JP/EN")
    (names / "JP/EN/Second name.pdf").hardlink_to(names / "JP/EN/Recovery.pdf")
    for name in ("CON.pdf", "NUL.pdf", "aux.pdf", "COM1.pdf", "LPT1.pdf", "Prn .pdf", "com\u00b9.pdf"):
        write(names / "JP/EN" / name, recovery)
    for folder in ("DE", "CON", "Lpt1"):
        write(names / "EU" / folder / "Recovery.pdf", recovery)
    write(names / "EU/Version.txt", b"Orvik User Guide 2.0 EU\n")
    write(names / "Pagewell.exe", program)  # inside the payload, none beside it

    placed = base / "wincheck/placed"
    shutil.copytree(SAMPLE / "ZA", placed / "ZA")
    write(placed / "Pagewell.exe", program)
    write(placed / "Readme.txt", b"Read me first\n")

    sealed = base / "wincheck/sealed"
    shutil.copytree(SAMPLE / "ZA", sealed / "ZA")
    sealed_by_tool(sealed, work)
    changed = base / "wincheck/changed"
    shutil.copytree(sealed, changed)
    pdfs = sorted((changed / "ZA/JP/EN").glob("*.pdf"))
    with open(pdfs[0], "r+b") as pdf:
        pdf.seek(100)
        pdf.write(b"X")
    pdfs[1].unlink()
    shutil.copyfile(EN / "Recovery.pdf", changed / "ZA/JP/EN/Added.pdf")
    write(changed / "ZA/JP/EN/Version.txt", b"Orvik User Guide 2.1 EN\n")


def lay_e2e_sealed(base: Path, work: Path, program: bytes) -> None:
    for name in ("unsealed", "sealed"):
        package = base / "e2e" / name
        subprocess.run([sys.executable, str(ROOT / "tests/e2e/scenarios.py"), "--build-dir", str(ROOT / "build/win64"),
                        "--work", str(work), "--lay-sealed", str(package)], check=True)
    write(base / "e2e/unsealed/Pagewell.exe", program)
    sealed_by_tool(base / "e2e/sealed", work)


def lay_bench(base: Path, work: Path) -> None:
    bench = bench_check()
    manual = bench.manual_pdf(work, 590, 1)
    unsealed = bench.make_package(base / "bench", "manuals2000", 2000, manual)
    (unsealed / "Pagewell.exe").write_bytes(bench.program(work, None))
    sealed = bench.make_package(base / "bench", "sealed2000", 2000, manual)
    sealed_by_tool(sealed, work)


def packages(base: Path) -> list[tuple[str, Path]]:
    found = [("sample/package", SAMPLE)]
    for group in ("wincheck", "e2e", "bench"):
        if (base / group).is_dir():
            found += [(f"{group}/{p.name}", p) for p in sorted((base / group).iterdir()) if p.is_dir()]
    return found


def print_outputs(base: Path, check: Path) -> None:
    out = sys.stdout.buffer
    for name, package in packages(base):
        for mode in MODES:
            run = subprocess.run([str(check), *mode, str(package)], capture_output=True)
            shown = str(package).encode()
            out.write(b"=== %s %s: exit %d\n" % (name.encode(), " ".join(mode or ["plain"]).encode(),
                                                  run.returncode))
            out.write(run.stdout.replace(shown, name.encode()))
            out.write(b"--- stderr\n" + run.stderr.replace(shown, name.encode()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    lay = sub.add_parser("lay")
    lay.add_argument("dir", type=Path)
    show = sub.add_parser("print")
    show.add_argument("dir", type=Path)
    show.add_argument("--check", type=Path, default=ROOT / "build/host/pagewell-check")
    args = parser.parse_args()
    if args.command == "print":
        print_outputs(args.dir, args.check)
        return 0
    args.dir.mkdir(parents=True)
    work = Path(tempfile.mkdtemp(prefix="pagewell-outputs."))
    try:
        program = the_program(work)
        lay_wincheck_set(args.dir, work, program)
        lay_e2e_sealed(args.dir, work, program)
        lay_bench(args.dir, work)
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
