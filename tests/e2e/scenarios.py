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

Prints one line per scenario (PASS, FAIL or SKIP and its name, then the reasons,
and in parentheses what the killed row's kills found) and a closing line
"e2e (ARCH): N passed, M failed"; exits 1 when any failed.
"""

from __future__ import annotations

import argparse
import ctypes
import dataclasses
import hashlib
import json
import os
import pwd
import select
import shutil
import subprocess
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

WINE = "/usr/lib/wine/wine64"
REPO = Path(__file__).resolve().parents[2]

# Where the program finds each region's manual on this prefix. The system
# drive is C:, and on 64-bit Windows both builds take the native Program
# Files folder: the i686 one although its %ProgramFiles% is
# "C:\Program Files (x86)". Paths are relative to drive_c, with "/".
JP_MANUAL = "Program Files/Quenda/Manual"
US_MANUAL = "windows/quendasys/docs"  # C:\Windows\quendasys\docs\
AP_MANUAL = "Program Files/Quenda/Manual/Orvik Manual/Contents"  # AP and CN alike
EU_MANUAL = "Documentation/Documentation"
# A second system drive, D:, is this folder of drive_c (see Prefix.system_drive).
DRIVE_D = "drive-d"
EU_VERSION = "Documentation/version.txt"  # one level above the EU manual folder
ZBC_MANUAL = "Documentation/Orvik User Guide"

# The folders that the program may write to; a reset removes them. Any other
# change on drive_c fails the scenario.
MANUAL_ROOTS = ("Program Files/Quenda", "windows/quendasys", "Documentation", DRIVE_D)

REGISTRY_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Quenda Corporation"  # the 32-bit view
# Values of its "Shared Info" key, by region.
JP_KEY = {"dwLocation": 4316}
US_KEY = {"dwLocation": 5388}
EU_KEY = {"dwLocation": 4309}
AP_KEY = {"dwLocation": 2031}
AP_2031_KEY = {"dwLocation": 2031, "subdwLocation": 2031}  # only 2032 makes it CN
CN_KEY = {"dwLocation": 2031, "subdwLocation": 2032}

TITLE = "Orvik User Guide Update"
# What every warning box must be besides its text: an OK button only, no owner.
BOX_INFO = f"title={TITLE}\nclass=#32770\nbuttons=1\nowner=none\n"
# After OK the locker holds on this long: the first retry still fails, the
# second one succeeds.
RELEASE_DELAY_MS = 1500
# Wine reports the archive bit on every file, whatever was set.
ARCHIVE = 0x20
ERROR_ACCESS_DENIED = 5


def pdf(label: str) -> bytes:
    return f"%PDF-1.4\n% {label}\n%%EOF\n".encode()


def version(line: str) -> bytes:
    return f"{line}\r\n".encode()


@dataclasses.dataclass
class Lock:
    file: str  # drive_c-relative path of the installed file held open
    released: bool  # True: let go during the retries; False: held for the whole run
    # How the locker holds it (tools/Locker.cpp): "none", read access sharing
    # nothing; "read-all", read access sharing read, write and delete;
    # "read-read", read access sharing read; "attributes", the attributes
    # only, sharing everything.
    holder: str = "none"


@dataclasses.dataclass
class Swap:
    """While the locked-file box is up, the folder is renamed away and a Unix
    symbolic link to the decoy is put at its name. Wine shows the link as a
    plain folder and follows it: the name now leads where the user chose.
    Paths are drive_c-relative."""
    folder: str  # the manual folder, or a folder on its way
    moved: str  # where the original goes
    decoy: str  # where the link at its name leads
    decoy_files: dict[str, bytes]  # laid in the decoy (relative to it); must come out as they were


@dataclasses.dataclass
class Volume:
    """A small volume mounted at a folder of the prefix for the row (root only):
    a tmpfs, or an ext4 file system with 1 KiB blocks on a loop file, whose
    own bookkeeping needs blocks that the free space reported does not
    keep apart."""
    folder: str  # drive_c-relative mount point; the row's files below it lie on the volume
    size_kib: int
    fs: str = "tmpfs"  # or "ext4"
    # (package-relative payload PDF, drive_c-relative installed PDF): once the
    # row is laid, the payload PDF is made as long as the installed one plus
    # every byte the volume reports free, so that its growth equals the free
    # space.
    fill: tuple[str, str] | None = None


@dataclasses.dataclass
class Bind:
    """A folder bind-mounted on a folder of the package for the row (root
    only), as a junction there would lead elsewhere. Wine tells a mount
    point by the device of the folder and of its parent, so the source is a
    small tmpfs of its own, mounted for the row, that the row's `outside`
    files are laid on; the package's folder then shows the junction's tag.
    Paths are drive_c-relative."""
    folder: str  # the package's folder that the mount covers
    source: str  # the folder shown there, outside the package


@dataclasses.dataclass
class Kills:
    """The program is killed (SIGKILL) while it writes the version file, at
    points spread over that write, then run once more to its end."""
    folder: str  # drive_c-relative folder of the version file, watched for the write
    version_file: str  # drive_c-relative installed version file, a key of `installed` and `copies`
    runs: int  # planned kills, each in a run of its own; at least half must land inside the write


@dataclasses.dataclass
class BigLine:
    """An installed file whose first line is `mib` MiB of filler without a
    line end, then `tail`. Written a piece at a time when the row is laid,
    never held whole: not sparse, since a zero byte would end the line."""
    file: str  # drive_c-relative
    mib: int
    tail: bytes

    def write(self, path: Path) -> None:
        path.parent.mkdir(parents=True, exist_ok=True)
        filler = b"." * (1 << 20)
        with open(path, "wb") as out:
            for _ in range(self.mib):
                out.write(filler)
            out.write(self.tail)


@dataclasses.dataclass
class RouteKills:
    """The program is killed (SIGKILL) at the file events of a whole route,
    each kill in a run of its own: once the manual folder has shown the
    k-th event of a clean run (a staging folder made, a PDF renamed in, the
    version file's new file written or renamed), for `runs` values of k
    spread over all of them; then run once more to its end."""
    folder: str  # drive_c-relative manual folder, watched
    runs: int


@dataclasses.dataclass
class KillAt:
    """One planned kill of the killed row: once the new file in the folder
    holds `share` of the new version file's bytes, or, once it holds them
    all, `finish` times the time that the rest of the write (flush,
    attributes, rename) took in recent runs."""
    share: float | None = None
    finish: float | None = None

    def inside(self) -> bool:
        """Whether it is meant to land inside the write (the last finish
        points lie past its end: the moments right after the rename)."""
        return self.share is not None or self.finish < 1

    def describe(self, delay: float | None) -> str:
        if self.share is not None:
            return f"once the new file held {self.share:.1%} of its bytes"
        return f"{delay * 1000:.1f} ms ({self.finish:.2f} of the finish) after the new file held every byte"


@dataclasses.dataclass
class Scenario:
    name: str
    registry: dict[str, int] | None  # values of "Shared Info"; None: the key is missing
    installed: dict[str, bytes]  # drive_c-relative path -> content, laid before the run
    payload: dict[str, bytes]  # package-relative path -> content
    copies: dict[str, str]  # drive_c-relative target -> package-relative source it must then hold
    new_dirs: set[str] = dataclasses.field(default_factory=set)  # folders the run must create
    package: str = "pkg"  # the package folder, below drive_c
    attributes_before: dict[str, int] = dataclasses.field(default_factory=dict)  # drive_c-relative
    attributes_after: dict[str, int] = dataclasses.field(default_factory=dict)  # as Wine reports them
    # Preconditions: the order in which Wine enumerates a pattern, and files
    # that a plain copy must fail to overwrite.
    enumeration: dict[str, list[str]] = dataclasses.field(default_factory=dict)
    refuses_copy: tuple[str, ...] = ()
    lock: Lock | None = None
    locale: str = "en_US.UTF-8"  # LC_ALL of the run: Wine derives the UI language from it
    ui_language: int | None = None  # what Wine must report for the locale, a precondition
    boxes: int = 0
    text_id: int | None = None  # string id of the text every box must show
    min_seconds: float = 0.0  # the waits that the run must have made
    registry_file: Path | None = None  # a .reg file to import instead of the values above
    unprivileged: bool = False
    # Files outside the manual folders, laid before the run, that must come
    # out of it as they were (drive_c-relative path -> content), and hard
    # links to them (drive_c-relative name -> the file it is a name of).
    outside: dict[str, bytes] = dataclasses.field(default_factory=dict)
    hard_links: dict[str, str] = dataclasses.field(default_factory=dict)
    system_drive: str = "C"  # another letter is DRIVE_D, mapped for the run
    x64_only: str = ""  # why Wine can stage the row only for a 64-bit process; empty: both builds
    swap: Swap | None = None  # a folder swapped for a link while the box is up
    volume: Volume | None = None  # a small tmpfs under part of the prefix
    kills: Kills | None = None  # killed runs instead of the one run
    route_kills: RouteKills | None = None  # killed runs at the route's file events instead of the one run
    bind: Bind | None = None  # a folder of the package that leads elsewhere
    # Names that Wine's search must find for a pattern (drive_c-relative), a
    # precondition: those that the row shows the program leaves.
    search_finds: dict[str, set[str]] = dataclasses.field(default_factory=dict)
    # The program started twice at once, this many times over, each time on
    # a freshly laid machine: no box, and the files as one run leaves them.
    double_starts: int = 0
    # Lines the trace must hold, each found as part of a line.
    trace_has: tuple[str, ...] = ()
    # Another program (a standard user, as far as Wine tells users apart)
    # made a mutex at the run lock's name first and owns it for the run.
    squat: bool = False
    # An installed file too large to lay from `installed`; the row notes the
    # program's peak resident memory.
    big_line: BigLine | None = None
    # The program run is the one sealed for SEALED_PAYLOAD (--sealed-exe),
    # not the unsealed one.
    sealed: bool = False


# --- Building blocks of the table ---------------------------------------------


def language_folder(region: str, code: str, chapters=("Guide", "Setup")) -> dict[str, bytes]:
    base = f"ZA/{region}/{code}/"
    files = {f"{base}{c}.pdf": pdf(f"{region} {code} 2.0 {c}") for c in chapters}
    files[f"{base}Version.txt"] = version(f"Orvik User Guide 2.0 {code}")
    return files


def installed_edition(folder: str, code: str, chapters=("Guide",)) -> dict[str, bytes]:
    """An installed manual whose version file names its language. Notes.pdf is
    in no payload and must survive every update."""
    files = {f"{folder}/{c}.pdf": pdf(f"installed {code} 1.0 {c}") for c in chapters}
    files[f"{folder}/Notes.pdf"] = pdf("installed notes")
    files[f"{folder}/version.txt"] = version(f"Orvik User Guide 1.0 {code}")
    return files


def language_copies(folder: str, region: str, code: str, chapters=("Guide", "Setup")) -> dict[str, str]:
    """The per-language route: the PDFs of the language folder into the manual
    folder itself, and its Version.txt over the installed version.txt."""
    copies = {f"{folder}/{c}.pdf": f"ZA/{region}/{code}/{c}.pdf" for c in chapters}
    copies[f"{folder}/version.txt"] = f"ZA/{region}/{code}/Version.txt"
    return copies


def per_language(name: str, registry: dict, region: str, folder: str, code: str, decoys: list) -> Scenario:
    """A per-language update. The decoys are (region, code) folders that the
    run must leave alone: another edition, or another region of the folder."""
    payload = language_folder(region, code)
    for decoy in decoys:
        payload.update(language_folder(*decoy))
    return Scenario(
        name,
        registry,
        installed=installed_edition(folder, code),
        payload=payload,
        copies=language_copies(folder, region, code),
    )


def jp_en_update(name: str, **fields) -> Scenario:
    """The typical run, changed where a row says: region JP, the English
    edition installed, a payload with the English and Japanese editions."""
    row = dict(
        registry=JP_KEY,
        installed=installed_edition(JP_MANUAL, "EN"),
        payload={**language_folder("JP", "EN"), **language_folder("JP", "J")},
        copies=language_copies(JP_MANUAL, "JP", "EN"),
    )
    row.update(fields)
    return Scenario(name, **row)


# Three chapters; the lock is on the middle one, so that one file comes
# before it and one after.
CHAPTERS = ("Chapter1", "Chapter2", "Chapter3")
CHAPTERS_INSTALLED = installed_edition(JP_MANUAL, "EN", CHAPTERS)
CHAPTERS_PAYLOAD = language_folder("JP", "EN", CHAPTERS)
CHAPTER_ORDER = {"pkg/ZA/JP/EN/*.pdf": [f"{c}.pdf" for c in CHAPTERS]}


def locked_released(locale: str, ui_language: int, text_id: int) -> Scenario:
    """Chapter2 is held open and let go during the retries: one box in the
    user's language, then every file and the version file make it."""
    return jp_en_update(
        f"locked PDF released during the retries, {locale} (UI {ui_language}, text {text_id})",
        installed=CHAPTERS_INSTALLED,
        payload=CHAPTERS_PAYLOAD,
        copies=language_copies(JP_MANUAL, "JP", "EN", CHAPTERS),
        enumeration=CHAPTER_ORDER,
        lock=Lock(f"{JP_MANUAL}/Chapter2.pdf", released=True),
        locale=locale,
        ui_language=ui_language,
        boxes=1,
        text_id=text_id,
        min_seconds=1.0,  # the retry that found the file released came after a wait
    )


EU_INSTALLED = {
    EU_VERSION: version("Orvik User Guide 1.0 EU"),
    f"{EU_MANUAL}/DE/Guide.pdf": pdf("installed EU DE 1.0 Guide"),
    f"{EU_MANUAL}/DE/Setup.pdf": pdf("installed EU DE 1.0 Setup"),
}
EU_PAYLOAD = {
    "ZA/EU/Version.txt": version("Orvik User Guide 2.0 EU"),
    "ZA/EU/DE/Guide.pdf": pdf("EU DE 2.0 Guide"),
    "ZA/EU/DE/Setup.pdf": pdf("EU DE 2.0 Setup"),
    "ZA/EU/FR/Guide.pdf": pdf("EU FR 2.0 Guide"),
    "ZA/EU/Loose.pdf": pdf("EU loose file beside the subfolders"),
    **language_folder("JP", "EN"),
}
# What the subfolder route copies of EU_PAYLOAD, the version file aside.
EU_PDF_COPIES = {
    f"{EU_MANUAL}/DE/Guide.pdf": "ZA/EU/DE/Guide.pdf",
    f"{EU_MANUAL}/DE/Setup.pdf": "ZA/EU/DE/Setup.pdf",
    f"{EU_MANUAL}/FR/Guide.pdf": "ZA/EU/FR/Guide.pdf",
}
EU_ORDER = {
    "pkg/ZA/EU/*.*": ["DE", "FR", "Loose.pdf", "Version.txt"],
    "pkg/ZA/EU/DE/*.pdf": ["Guide.pdf", "Setup.pdf"],
}

ZBC_NEW_DIRS = {"Documentation", ZBC_MANUAL}

# A file outside the manual folders that a hard link in the manual names.
HARD_LINKED = "windows/pagewell-outside.ini"
# Wine 8 gives every 32-bit process SystemDrive=C:, whatever the prefix says;
# a 64-bit process takes the value of HKCU\Environment.
SYSTEM_DRIVE_X64_ONLY = "Wine 8 forces SystemDrive=C: on 32-bit processes"


def sample_scenario() -> Scenario:
    """The package that the project ships (sample/), as scripts/demo.sh runs it."""
    sample = REPO / "sample"

    def tree(root: Path) -> dict[str, bytes]:
        files = sorted(p for p in root.rglob("*") if p.is_file())
        return {p.relative_to(root).as_posix(): p.read_bytes() for p in files}

    payload = tree(sample / "package")
    english = [p for p in payload if p.startswith("ZA/JP/EN/") and p.endswith(".pdf")]
    copies = {f"{JP_MANUAL}/{Path(p).name}": p for p in english}
    copies[f"{JP_MANUAL}/version.txt"] = "ZA/JP/EN/Version.txt"
    return Scenario(
        "the shipped sample package updates the sample manual",
        None,
        installed=tree(sample / "installed"),
        payload=payload,
        copies=copies,
        registry_file=sample / "registry.reg",
    )


# --- A name swapped during the box, a killed run, a full volume ---------------

# Where a swapped name leads: a folder elsewhere in the prefix, standing for
# one that the user could never write. It lies outside the manual folders,
# so a write there also shows as a write outside them.
DECOY = "windows/pagewell-decoy"


def swapped_during_box(name: str, folder: str, moved: str, decoy_manual: str) -> Scenario:
    """Chapter2 is held open, so the box comes up. While it is up, `folder`
    (the manual folder or one on its way) is renamed to `moved` and a Unix
    symbolic link to DECOY takes its name; `decoy_manual` is where the manual
    folder's name then leads, below DECOY. The locker lets go after OK, so
    the retries find the file free. The decoy holds a Chapter3.pdf and a
    version.txt to be overwritten and lacks a Chapter2.pdf to be created."""
    prefix = f"{decoy_manual}/" if decoy_manual else ""
    return jp_en_update(
        name,
        installed=CHAPTERS_INSTALLED,
        payload=CHAPTERS_PAYLOAD,
        # For this row: the content each file may hold if it was written at
        # all; the checks of check_swap apply instead of check_files.
        copies=language_copies(JP_MANUAL, "JP", "EN", CHAPTERS),
        enumeration=CHAPTER_ORDER,
        lock=Lock(f"{JP_MANUAL}/Chapter2.pdf", released=True),
        ui_language=1033,
        boxes=1,
        text_id=102,
        swap=Swap(
            folder=folder,
            moved=moved,
            decoy=DECOY,
            decoy_files={
                f"{prefix}Chapter3.pdf": pdf("a PDF the user cannot write"),
                f"{prefix}version.txt": version("a file the user cannot write"),
            },
        ),
    )


# The PDFs of the row killed at its route's file events.
KILL_CHAPTERS = tuple(f"Part{i}" for i in range(1, 7))

# The payload's version file of the killed row: first line the edition, then
# enough filler that its write takes a while (tens of milliseconds here).
BIG_VERSION_MIB = 32
# The killed row replays a kill that missed the write until this much time
# (or three times its planned runs) is spent; then what landed must suffice.
KILL_BUDGET_SECONDS = 300


# The first line of the huge-line row.
HUGE_LINE_MIB = 400


def big_version(line: str) -> bytes:
    filler = b"." * 78 + b"\r\n"
    return version(line) + filler * ((BIG_VERSION_MIB << 20) // len(filler))


def big_pdf(label: str, kib: int) -> bytes:
    head = pdf(label)
    return head + b"%" * (kib * 1024 - len(head))


# The full-volume rows: a tmpfs of FULL_VOLUME_KIB holds the manual. Guide.pdf
# is installed and Setup.pdf new, each payload copy larger than the whole
# volume; Errata.pdf is new and small, and fits.
FULL_VOLUME_KIB = 1024
# The ext4 row's volume.
EXT4_VOLUME_KIB = 8192
# The program's run lock: a mutex that every session sees.
RUN_LOCK = "Global\\Quenda.Pagewell.UpdateRun"
# How often the double-start row starts the program twice at once.
DOUBLE_STARTS = 20
DOUBLE_CHAPTERS = tuple(f"Chapter{n:02}" for n in range(1, 17))


def full_volume_files(folder: str) -> tuple[dict, dict, dict]:
    """(installed, payload, copies) for a manual in `folder` on a full volume."""
    payload = {
        "ZA/JP/EN/Guide.pdf": big_pdf("JP EN 2.0 Guide", 2 * FULL_VOLUME_KIB),
        "ZA/JP/EN/Setup.pdf": big_pdf("JP EN 2.0 Setup", 2 * FULL_VOLUME_KIB),
        "ZA/JP/EN/Errata.pdf": pdf("JP EN 2.0 Errata"),
        "ZA/JP/EN/Version.txt": version("Orvik User Guide 2.0 EN"),
    }
    return installed_edition(folder, "EN"), payload, {f"{folder}/Errata.pdf": "ZA/JP/EN/Errata.pdf"}


# The package that the sealed program is sealed for: the typical JP update.
SEALED_PAYLOAD = {**language_folder("JP", "EN"), **language_folder("JP", "J")}
SEALED_EN = "ZA/JP/EN/"


def sealed_row(name: str, change, updates: bool, line: str) -> Scenario:
    """The sealed program beside SEALED_PAYLOAD changed by `change` (a
    function of the payload that returns the new one): with updates, the
    English files as sealed; else nothing of the route changes."""
    payload = change(dict(SEALED_PAYLOAD))
    return jp_en_update(f"sealed: {name}", payload=payload, sealed=True,
                        copies=language_copies(JP_MANUAL, "JP", "EN") if updates else {},
                        trace_has=(line,))


def changed(rel: str, content: bytes | None):
    def change(payload: dict) -> dict:
        if content is None:
            del payload[rel]
        else:
            payload[rel] = content
        return payload
    return change


SEALED_ROWS = [
    sealed_row("the package as sealed updates as before", lambda p: p, True,
               "version file replaced: C:\\Program Files\\Quenda\\Manual\\version.txt"),
    sealed_row("one byte of a PDF changed", changed(SEALED_EN + "Guide.pdf",
                                                    SEALED_PAYLOAD[SEALED_EN + "Guide.pdf"].replace(b"2.0", b"2.1")),
               False, "Guide.pdf: content differs"),
    sealed_row("a PDF cut short", changed(SEALED_EN + "Guide.pdf", SEALED_PAYLOAD[SEALED_EN + "Guide.pdf"][:-6]),
               False, "Guide.pdf: size differs"),
    sealed_row("bytes appended to a PDF",
               changed(SEALED_EN + "Setup.pdf", SEALED_PAYLOAD[SEALED_EN + "Setup.pdf"] + b"% more\n"),
               False, "Setup.pdf: size differs"),
    sealed_row("a PDF replaced by another valid PDF",
               changed(SEALED_EN + "Guide.pdf", SEALED_PAYLOAD[SEALED_EN + "Setup.pdf"]),
               False, "Guide.pdf: content differs"),
    sealed_row("Version.txt changed", changed(SEALED_EN + "Version.txt", version("Orvik User Guide 9.9 EN")),
               False, "Version.txt: content differs"),
    sealed_row("a PDF added is left out", changed(SEALED_EN + "Extra.pdf", pdf("planted")), True,
               "not sealed, not copied: C:\\pkg\\ZA\\JP\\EN\\Extra.pdf"),
    sealed_row("a PDF removed", changed(SEALED_EN + "Setup.pdf", None), False, "Setup.pdf: missing"),
    sealed_row("beside another package",
               lambda p: {**language_folder("JP", "EN", ("Guide", "Other")),
                          SEALED_EN + "Guide.pdf": pdf("another maker's guide")},
               False, "not as sealed: "),
]

SCENARIOS = [
    # Every route and region, with language codes read from the installed
    # version file.
    per_language("ZA JP, edition J", JP_KEY, "JP", JP_MANUAL, "J", [("JP", "EN")]),
    per_language("ZA JP, edition EN", JP_KEY, "JP", JP_MANUAL, "EN", [("JP", "J")]),
    per_language("ZA US, edition LA", US_KEY, "US", US_MANUAL, "LA", [("US", "EN"), ("JP", "LA")]),
    per_language("ZA AP, edition KR", AP_KEY, "AP", AP_MANUAL, "KR", [("AP", "TW"), ("CN", "KR")]),
    per_language("ZA AP (subdwLocation 2031) TW", AP_2031_KEY, "AP", AP_MANUAL, "TW", [("CN", "TW")]),
    per_language("ZA CN, edition CS", CN_KEY, "CN", AP_MANUAL, "CS", [("AP", "CS"), ("CN", "TW")]),
    Scenario(
        "ZA EU, subfolders; loose files and other regions stay",
        EU_KEY,
        installed=EU_INSTALLED,
        payload=EU_PAYLOAD,
        copies={**EU_PDF_COPIES, EU_VERSION: "ZA/EU/Version.txt"},
        new_dirs={f"{EU_MANUAL}/FR"},
    ),
    Scenario(
        "ZA EU without an installed version file: nothing",
        EU_KEY,
        installed={k: v for k, v in EU_INSTALLED.items() if k != EU_VERSION},
        payload=EU_PAYLOAD,
        copies={},
    ),
    Scenario(
        "ZBC US, into a new manual folder with a new version file",
        US_KEY,
        installed={},
        payload={
            "ZBC/US/Version.txt": version("Orvik User Guide 2.0 ZBC US"),
            "ZBC/US/Guide/Guide.pdf": pdf("ZBC US Guide"),
            "ZBC/US/Setup/Setup.pdf": pdf("ZBC US Setup"),
            "ZBC/JP/Guide/Guide.pdf": pdf("ZBC JP Guide"),
        },
        copies={
            f"{ZBC_MANUAL}/Guide/Guide.pdf": "ZBC/US/Guide/Guide.pdf",
            f"{ZBC_MANUAL}/Setup/Setup.pdf": "ZBC/US/Setup/Setup.pdf",
            f"{ZBC_MANUAL}/version.txt": "ZBC/US/Version.txt",
        },
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide", f"{ZBC_MANUAL}/Setup"},
    ),
    Scenario(
        "ZBC overrides the JP manual folder, which stays as it was",
        JP_KEY,
        installed=installed_edition(JP_MANUAL, "EN"),
        payload={
            "ZBC/JP/Version.txt": version("Orvik User Guide 2.0 ZBC JP"),
            "ZBC/JP/Guide/Guide.pdf": pdf("ZBC JP Guide"),
        },
        copies={
            f"{ZBC_MANUAL}/Guide/Guide.pdf": "ZBC/JP/Guide/Guide.pdf",
            f"{ZBC_MANUAL}/version.txt": "ZBC/JP/Version.txt",
        },
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide"},
    ),
    Scenario(
        # The region code is empty, so the region folder is the ZBC folder
        # itself, C:\pkg\ZBC\ with a doubled backslash before the pattern.
        "ZBC without the registry key walks the ZBC folder itself",
        None,
        installed={},
        payload={
            "ZBC/Version.txt": version("Orvik User Guide 2.0 ZBC"),
            "ZBC/Guide/Guide.pdf": pdf("ZBC Guide"),
        },
        copies={
            f"{ZBC_MANUAL}/Guide/Guide.pdf": "ZBC/Guide/Guide.pdf",
            f"{ZBC_MANUAL}/version.txt": "ZBC/Version.txt",
        },
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide"},
    ),
    jp_en_update("ZA without the registry key: nothing", registry=None, copies={}),
    jp_en_update(
        "no payload beside the executable: nothing",
        payload={"Docs/Readme.pdf": pdf("not a payload")},
        copies={},
    ),
    # The folders above the package are the user's: a package unpacked into
    # C:\EUROPE\ or C:\ZBCtool\ still updates the manual folder itself.
    jp_en_update("package folder named EUROPE: files go into the manual folder itself", package="EUROPE"),
    jp_en_update("package folder named ZBCtool: files go into the manual folder itself", package="ZBCtool"),
    jp_en_update(
        "attributes cleared for the copy and restored",
        payload={**language_folder("JP", "EN"), "ZA/JP/EN/Hidden.pdf": pdf("JP EN 2.0 Hidden")},
        copies={**language_copies(JP_MANUAL, "JP", "EN"), f"{JP_MANUAL}/Hidden.pdf": "ZA/JP/EN/Hidden.pdf"},
        attributes_before={
            f"{JP_MANUAL}/Guide.pdf": 0x03,  # read-only and hidden
            f"{JP_MANUAL}/version.txt": 0x01,
            "pkg/ZA/JP/EN/Hidden.pdf": 0x02,
        },
        # 0x20 is the archive bit, which Wine reports on every file. Wine also
        # lets an overwritten file keep its own attributes instead of taking
        # the source's; the byte restored afterwards decides either way.
        attributes_after={
            f"{JP_MANUAL}/Guide.pdf": 0x23,
            f"{JP_MANUAL}/version.txt": 0x21,
            f"{JP_MANUAL}/Setup.pdf": 0x20,  # new: the copy's own attributes
            f"{JP_MANUAL}/Hidden.pdf": 0x22,  # new: carries the source's hidden bit
            f"{JP_MANUAL}/Notes.pdf": 0x20,
        },
    ),
    jp_en_update(
        # As root, Wine ignores read-only, so the row above would pass even
        # if nothing cleared the attributes first.
        "unprivileged user: read-only installed files refuse a plain copy and are still replaced",
        unprivileged=True,
        attributes_before={f"{JP_MANUAL}/Guide.pdf": 0x01, f"{JP_MANUAL}/version.txt": 0x01},
        refuses_copy=(f"{JP_MANUAL}/Guide.pdf", f"{JP_MANUAL}/version.txt"),
        attributes_after={f"{JP_MANUAL}/Guide.pdf": 0x21, f"{JP_MANUAL}/version.txt": 0x21},
    ),
    sample_scenario(),
    # Guide.pdf in the manual is a second name of a file elsewhere (Wine makes
    # hard links, not junctions): a copy over it would rewrite that file.
    # It is replaced as a name: the new Guide.pdf takes the name, the file
    # elsewhere keeps its content, and the update is whole.
    jp_en_update(
        "an installed PDF that is a hard link to a file elsewhere is replaced as a name, the file elsewhere untouched",
        installed={k: v for k, v in installed_edition(JP_MANUAL, "EN").items() if not k.endswith("/Guide.pdf")},
        outside={HARD_LINKED: b"a file the user cannot write\r\n"},
        hard_links={f"{JP_MANUAL}/Guide.pdf": HARD_LINKED},
    ),
    # The system drive D:. Both base folders follow it: on x64 Windows the
    # Program Files folder is %SystemDrive%\Program Files. An installed
    # manual on C: must stay as it was.
    jp_en_update(
        "system drive D:: the JP manual in D:\\Program Files",
        installed={**installed_edition(f"{DRIVE_D}/{JP_MANUAL}", "EN"), **installed_edition(JP_MANUAL, "EN")},
        copies=language_copies(f"{DRIVE_D}/{JP_MANUAL}", "JP", "EN"),
        system_drive="D",
        x64_only=SYSTEM_DRIVE_X64_ONLY,
    ),
    Scenario(
        "system drive D:: ZBC into D:\\Documentation",
        US_KEY,
        installed={},
        payload={
            "ZBC/US/Version.txt": version("Orvik User Guide 2.0 ZBC US"),
            "ZBC/US/Guide/Guide.pdf": pdf("ZBC US Guide"),
        },
        copies={
            f"{DRIVE_D}/{ZBC_MANUAL}/Guide/Guide.pdf": "ZBC/US/Guide/Guide.pdf",
            f"{DRIVE_D}/{ZBC_MANUAL}/version.txt": "ZBC/US/Version.txt",
        },
        new_dirs={f"{DRIVE_D}/{d}" for d in ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide"}},
        system_drive="D",
        x64_only=SYSTEM_DRIVE_X64_ONLY,
    ),
    # An installed PDF held open by each kind of holder. Wine refuses a
    # rename over a file that any handle holds: a holder that reads it, with
    # any sharing, is seen (an open sharing nothing meets it), so the box
    # shows and the retries after OK find it let go; a holder of the
    # attributes alone is seen by no open: no box, that PDF fails, the
    # others take their names and the version file stays.
    *(
        jp_en_update(
            f"an installed PDF held open ({what}): the box, and replaced once let go",
            installed=CHAPTERS_INSTALLED,
            payload=CHAPTERS_PAYLOAD,
            copies=language_copies(JP_MANUAL, "JP", "EN", CHAPTERS),
            enumeration=CHAPTER_ORDER,
            lock=Lock(f"{JP_MANUAL}/Chapter2.pdf", released=True, holder=holder),
            ui_language=1033,
            boxes=1,
            text_id=102,
            min_seconds=1.0,
        )
        for holder, what in (
            ("read-all", "read access sharing read, write and delete"),
            ("read-read", "read access sharing read only"),
        )
    ),
    jp_en_update(
        "an installed PDF held open for its attributes alone: no box, that PDF not replaced, the version file kept",
        installed=CHAPTERS_INSTALLED,
        payload=CHAPTERS_PAYLOAD,
        copies={f"{JP_MANUAL}/{c}.pdf": f"ZA/JP/EN/{c}.pdf" for c in ("Chapter1", "Chapter3")},
        enumeration=CHAPTER_ORDER,
        lock=Lock(f"{JP_MANUAL}/Chapter2.pdf", released=False, holder="attributes"),
        ui_language=1033,
        trace_has=("copy failed, error 5: C:\\pkg\\ZA\\JP\\EN\\Chapter2.pdf -> C:\\Program Files\\Quenda\\Manual\\Chapter2.pdf",),
    ),
    # The locked-file warning in the user's language. Wine derives the UI
    # language from LC_ALL; the glibc locale need not be installed.
    locked_released("de_DE.UTF-8", 1031, 103),
    locked_released("ja_JP.UTF-8", 1041, 105),
    locked_released("ru_RU.UTF-8", 1049, 109),
    locked_released("zh_CN.UTF-8", 2052, 110),
    locked_released("de_CH.UTF-8", 2055, 102),  # German of Switzerland has no text of its own
    jp_en_update(
        "locked PDF stays locked: cancel after five retries",
        installed=CHAPTERS_INSTALLED,
        payload=CHAPTERS_PAYLOAD,
        # Chapter1 came before the lock and stays replaced; Chapter2 keeps its
        # content and gets its attributes back; Chapter3 and the version
        # file are left alone.
        copies={f"{JP_MANUAL}/Chapter1.pdf": "ZA/JP/EN/Chapter1.pdf"},
        attributes_before={f"{JP_MANUAL}/Chapter2.pdf": 0x01},
        attributes_after={f"{JP_MANUAL}/Chapter2.pdf": 0x21},
        enumeration=CHAPTER_ORDER,
        lock=Lock(f"{JP_MANUAL}/Chapter2.pdf", released=False),
        ui_language=1033,
        boxes=1,
        text_id=102,
        min_seconds=5.0,  # five retries, a second apart
    ),
    Scenario(
        # File by file: the cancel comes in DE, so FR is never reached, and
        # no folder is made for it.
        "locked PDF stays locked in the EU subfolders: no later file takes its name",
        EU_KEY,
        installed=EU_INSTALLED,
        payload=EU_PAYLOAD,
        copies={f"{EU_MANUAL}/DE/Guide.pdf": "ZA/EU/DE/Guide.pdf"},
        enumeration=EU_ORDER,
        lock=Lock(f"{EU_MANUAL}/DE/Setup.pdf", released=False),
        ui_language=1033,
        boxes=1,
        text_id=102,
        min_seconds=5.0,
    ),
    # A name swapped for a link while the box is up (the held folder handle
    # must carry the retries, or they must not be made): nothing may land in
    # the decoy; the moved original holds each file old or new, whole.
    swapped_during_box(
        "manual folder swapped for a link to a decoy while the box is up: nothing lands in the decoy",
        folder=JP_MANUAL,
        moved=f"{JP_MANUAL}.moved",
        decoy_manual="",
    ),
    swapped_during_box(
        "a folder on the manual's way swapped for a link to a decoy while the box is up: nothing lands in the decoy",
        folder="Program Files/Quenda",
        moved="Program Files/Quenda.moved",
        decoy_manual="Manual",
    ),
    # Killed while it writes a 32 MiB version file, at points spread over
    # that write (see play_kills): the installed version file is the old one
    # or the new one, whole, after every kill; at least half of the planned
    # kills land inside the write; a last run ends cleanly and leaves no file
    # of its own behind.
    jp_en_update(
        "killed while the version file is written: old or new whole, then a clean run leaves nothing behind",
        payload={
            **language_folder("JP", "EN"),
            "ZA/JP/EN/Version.txt": big_version("Orvik User Guide 2.0 EN"),
            **language_folder("JP", "J"),
        },
        kills=Kills(folder=JP_MANUAL, version_file=f"{JP_MANUAL}/version.txt", runs=16),
    ),
    # Killed at each file event of the route, as an unprivileged user whose
    # read-only files really refuse a write: six PDFs of 1 MiB, each staged
    # and renamed over a read-only installed one, then the version file.
    # After every kill each PDF and the version file is old or new, whole,
    # and still read-only; a last run completes and leaves nothing behind.
    jp_en_update(
        "killed at the route's file events: every PDF and the version file old or new, whole, still read-only",
        unprivileged=True,
        installed=installed_edition(JP_MANUAL, "EN", KILL_CHAPTERS),
        payload={
            **{f"ZA/JP/EN/{c}.pdf": big_pdf(f"JP EN 2.0 {c}", 1024) for c in KILL_CHAPTERS},
            "ZA/JP/EN/Version.txt": version("Orvik User Guide 2.0 EN"),
        },
        copies=language_copies(JP_MANUAL, "JP", "EN", KILL_CHAPTERS),
        attributes_before={**{f"{JP_MANUAL}/{c}.pdf": 0x01 for c in KILL_CHAPTERS},
                           f"{JP_MANUAL}/version.txt": 0x01},
        route_kills=RouteKills(folder=JP_MANUAL, runs=12),
    ),
    # A volume mounted on the manual folder: a 1 MiB tmpfs mounted at its
    # place. Wine 8, asked not to follow reparse points, shows the mount
    # point with the junction's tag, as Windows shows a folder with a volume
    # mounted on it; the program counts it as a link and writes nothing
    # there: every installed file stays as it was, and so does the version
    # file.
    jp_en_update(
        "a volume mounted on the manual folder counts as a link: nothing written there",
        **dict(zip(("installed", "payload"), full_volume_files(JP_MANUAL)[:2])),
        copies={},
        volume=Volume(JP_MANUAL, FULL_VOLUME_KIB),
    ),
    # The package read through held handles: a folder bind-mounted on a
    # folder of the package is shown by Wine with the junction's tag, as a
    # junction made by whoever unpacked the package would be on Windows. A
    # region folder made to lead to another user's profile: nothing of the
    # profile is read or copied into the manual, which every user can read,
    # and the installed version file stays.
    Scenario(
        "a folder bind-mounted on the region folder ZBC\\US is not read through: nothing copied, version file kept",
        US_KEY,
        installed={
            f"{ZBC_MANUAL}/version.txt": version("Orvik User Guide 1.0 ZBC US"),
            f"{ZBC_MANUAL}/Guide/Guide.pdf": pdf("installed ZBC US Guide"),
        },
        payload={
            "ZBC/US/Version.txt": version("Orvik User Guide 2.0 ZBC US"),
            "ZBC/US/Guide/Guide.pdf": pdf("ZBC US Guide"),
        },
        copies={},
        outside={
            "users/Other/Documents/Tax return.pdf": pdf("another user's tax return"),
            "users/Other/Desktop/Bank.pdf": pdf("another user's bank statement"),
            "users/Other/Version.txt": version("Orvik User Guide 9.9 ZBC US"),
        },
        bind=Bind("pkg/ZBC/US", "users/Other"),
    ),
    # The same one level down, on the per-language route: the edition folder.
    jp_en_update(
        "a folder bind-mounted on the edition folder ZA\\JP\\EN is not read through: nothing copied, version file kept",
        copies={},
        outside={
            "users/Another/Guide.pdf": pdf("another user's Guide"),
            "users/Another/Version.txt": version("Orvik User Guide 9.9 EN"),
        },
        bind=Bind("pkg/ZA/JP/EN", "users/Another"),
    ),
    # Wine's *.pdf search, as Windows' on a volume that keeps 8.3 names, also
    # finds names whose short name ends in .PDF: the program copies only the
    # PDFs, and the update is whole.
    jp_en_update(
        "8.3 strays in the edition folder (Guide.pdfx, Setup.pdf~, Notes.pdf_old) are not copied",
        payload={
            **language_folder("JP", "EN"),
            "ZA/JP/EN/Guide.pdfx": b"not a PDF: Guide.pdfx",
            "ZA/JP/EN/Setup.pdf~": b"not a PDF: Setup.pdf~",
            "ZA/JP/EN/Notes.pdf_old": b"not a PDF: Notes.pdf_old",
            **language_folder("JP", "J"),
        },
        search_finds={"pkg/ZA/JP/EN/*.pdf": {"Guide.pdfx", "Setup.pdf~", "Notes.pdf_old"}},
    ),
    # A full volume: the whole system drive D: is the tmpfs, so that no mount
    # point lies on the manual's way. A copy that does not fit leaves the
    # installed PDF whole and fails the route (the version file stays); a new
    # PDF that does not fit is not left behind; the small new PDF arrives.
    jp_en_update(
        "full volume: system drive D: on a small tmpfs; what does not fit is not cut short",
        **dict(zip(("installed", "payload", "copies"), full_volume_files(f"{DRIVE_D}/{JP_MANUAL}"))),
        volume=Volume(DRIVE_D, FULL_VOLUME_KIB),
        system_drive="D",
        x64_only=SYSTEM_DRIVE_X64_ONLY,
    ),
    # A full ext4 volume as the system drive D:, 1 KiB blocks, none kept for
    # root: Guide.pdf's growth equals the free space that Wine reports
    # (GetDiskFreeSpaceExW, a few blocks fewer than statvfs), and the new
    # Setup.pdf is larger than the whole volume. Each new content is written
    # beside its installed name, which it takes only once whole, so neither
    # write that runs out of room changes anything installed: the installed
    # Guide.pdf keeps its old content whole, no part of Setup.pdf is left,
    # the small new Errata.pdf arrives, the version file stays.
    jp_en_update(
        "full ext4 volume: a PDF whose growth equals the free space and a new PDF larger than the volume change nothing installed",
        installed=installed_edition(f"{DRIVE_D}/{JP_MANUAL}", "EN"),
        payload={
            "ZA/JP/EN/Guide.pdf": pdf("JP EN 2.0 Guide, made to fill the volume"),
            "ZA/JP/EN/Setup.pdf": big_pdf("JP EN 2.0 Setup", 2 * EXT4_VOLUME_KIB),
            "ZA/JP/EN/Errata.pdf": pdf("JP EN 2.0 Errata"),
            "ZA/JP/EN/Version.txt": version("Orvik User Guide 2.0 EN"),
        },
        copies={f"{DRIVE_D}/{JP_MANUAL}/Errata.pdf": "ZA/JP/EN/Errata.pdf"},
        volume=Volume(DRIVE_D, EXT4_VOLUME_KIB, fs="ext4",
                      fill=("ZA/JP/EN/Guide.pdf", f"{DRIVE_D}/{JP_MANUAL}/Guide.pdf")),
        system_drive="D",
        x64_only=SYSTEM_DRIVE_X64_ONLY,
    ),
    # Names planted beside the version file by someone who may write its
    # folder: a folder at ~pagewell-version.tmp (the pattern's name without
    # the run's part), a folder and a hard link (to a read-only file
    # elsewhere) at names of the program's scratch pattern. The update goes through; the
    # folders stay, the hard link stays a second name, and its file keeps
    # its content and its read-only bit.
    jp_en_update(
        "names planted beside the version file: a folder and a hard link at scratch names change nothing and stop nothing",
        installed={
            **installed_edition(JP_MANUAL, "EN"),
            f"{JP_MANUAL}/~pagewell-version.tmp/planted.txt": b"a user's folder\r\n",
            f"{JP_MANUAL}/~pagewell-version-0123456789ABCDEF.tmp/planted.txt": b"a user's folder\r\n",
        },
        outside={HARD_LINKED: b"a file the user cannot write\r\n"},
        hard_links={f"{JP_MANUAL}/~pagewell-version-FEDCBA9876543210.tmp": HARD_LINKED},
        attributes_before={HARD_LINKED: 0x01},
        attributes_after={HARD_LINKED: 0x21},
    ),
    # A double click that starts the program twice: the second run waits
    # for the first (the run lock) and then runs; neither shows a box.
    # Sixteen PDFs of 256 KiB, so that a run lasts long enough for the
    # second start to meet it more often.
    jp_en_update(
        f"two runs started together, {DOUBLE_STARTS} times: no box, the manual and the version file right",
        payload={
            **{f"ZA/JP/EN/{c}.pdf": big_pdf(f"JP EN 2.0 {c}", 256) for c in DOUBLE_CHAPTERS},
            "ZA/JP/EN/Version.txt": version("Orvik User Guide 2.0 EN"),
        },
        copies=language_copies(JP_MANUAL, "JP", "EN", DOUBLE_CHAPTERS),
        double_starts=DOUBLE_STARTS,
    ),
    # The run lock's name squatted: a mutex made first, with the default
    # security, and owned for the whole run. The program does not trust it
    # (its owner is not the administrators), does not wait on it, updates
    # as ever and says so in the trace.
    jp_en_update(
        "the run lock's name squatted by another program: not waited on, the update goes through",
        squat=True,
        trace_has=("the run lock's name is taken by something no administrator made: not waited on",),
    ),
    # The version file held open by another program, of each kind. Wine 8
    # refuses any rename over a file that a handle holds (and has no rename
    # with POSIX semantics, which on Windows replaces it under the first and
    # the last holder): the program sees a holder that reads the file, tries
    # again for a moment, then leaves the old file whole and says in the
    # trace that another program holds it; a holder of the attributes alone
    # is seen by no open, so the trace says one may. The subfolder route,
    # which does not read the version file first.
    *(
        Scenario(
            f"version file held open ({what}): the old one whole, the trace names the holder",
            EU_KEY,
            installed=EU_INSTALLED,
            payload=EU_PAYLOAD,
            copies=EU_PDF_COPIES,
            new_dirs={f"{EU_MANUAL}/FR"},
            lock=Lock(EU_VERSION, released=False, holder=holder),
            min_seconds=waits,  # nine waits of 50 ms between the ten tries
            trace_has=(said,),
        )
        for holder, what, waits, said in (
            ("read-all", "read access sharing read, write and delete", 0.4,
             "refused the rename through 10 tries: another program holds it open"),
            ("read-read", "read access sharing read only", 0.4,
             "refused the rename through 10 tries: another program holds it open"),
            ("attributes", "attributes only, sharing everything", 0.0,
             "refused the rename, error 5: another program may hold it open"),
        )
    ),
    # The installed version file held by a reader that shares everything, as
    # a search indexer holds it: the per-language route reads the edition
    # and copies the PDFs. Wine 8 then refuses the rename over the held
    # version file (see the rows above), so it stays old; Windows' rename
    # with POSIX semantics would replace it.
    jp_en_update(
        "version file held by a reader sharing everything (an indexer): the edition is read and the PDFs copied",
        copies={k: v for k, v in language_copies(JP_MANUAL, "JP", "EN").items() if not k.endswith("version.txt")},
        lock=Lock(f"{JP_MANUAL}/version.txt", released=False, holder="read-all"),
        trace_has=('installed edition EN, from the line "Orvik User Guide 1.0 EN" of ',),
    ),
    # A first line of 400 MiB without a line end, the edition code only at
    # its very end: the program reads it in a fixed buffer and updates that
    # edition. Held whole, such a line took the i686 build past its 2 GiB
    # of address space (not large-address-aware); it ended without a word.
    jp_en_update(
        f"a first line of {HUGE_LINE_MIB} MiB without a line end, the edition code at its very end: that edition",
        installed={k: v for k, v in installed_edition(JP_MANUAL, "EN").items() if not k.endswith("version.txt")},
        big_line=BigLine(f"{JP_MANUAL}/version.txt", HUGE_LINE_MIB, b"EN"),
        # The edition's own line shows 200 characters of the line, past what
        # Wine 8 prints of one debug string; the route's line names it too.
        trace_has=("route: per-language, edition EN, folder ",),
    ),
]
SCENARIOS += SEALED_ROWS


# --- Playing a scenario -------------------------------------------------------


class Prefix:
    """One Wine prefix, and the user whose Wine runs in it (None: this one)."""

    def __init__(self, build: Path, work: Path, prefix: Path, user: str | None = None, exe: Path | None = None,
                 sealed_exe: Path | None = None):
        self.exe = exe or build / "Pagewell.exe"  # the program under test
        self.sealed_exe = sealed_exe  # the same program sealed for SEALED_PAYLOAD
        self.tools = build / "tests/e2e/tools"  # the helpers, of the x86_64 build
        self.work = work  # scratch space that the prefix's user can write
        self.prefix = prefix
        self.drive_c = prefix / "drive_c"
        self.user = user
        self.env = dict(os.environ, WINEPREFIX=str(prefix), LC_ALL="en_US.UTF-8")
        self.notes: list[str] = []  # what the last row played found besides its verdict, for its report

    # Paths as Windows sees them: drive_c is C:, the rest of the file system Z:.
    def windows_path(self, path: Path) -> str:
        try:
            return "C:\\" + str(path.relative_to(self.drive_c)).replace("/", "\\")
        except ValueError:
            return "Z:" + str(path).replace("/", "\\")

    def c(self, rel: str) -> str:
        return self.windows_path(self.drive_c / rel)

    def tool(self, name: str) -> str:
        return self.windows_path(self.tools / f"{name}.exe")

    def command(self, args: list[str], env: dict) -> list[str]:
        if not self.user:
            return [WINE, *args]
        # runuser resets part of the environment; Wine's part is passed on whole.
        keep = [f"{k}={env[k]}" for k in ("WINEPREFIX", "WINEDEBUG", "LC_ALL") if k in env]
        return ["runuser", "-u", self.user, "--", "env", f"HOME={self.work}", *keep, WINE, *args]

    def wine(self, *args: str, env=None, cwd=None) -> subprocess.CompletedProcess:
        """Runs a Windows program to its end. Its output goes through files,
        not pipes: any Wine program may start Wine's own long-lived processes
        (services, the desktop), which inherit its output handles."""
        env = env or self.env
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(self.command(list(args), env), env=env, cwd=cwd, stdout=out, stderr=err,
                                  timeout=60).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(args, code, out.read(), err.read())

    def spawn(self, args: list[str], env: dict, log: Path) -> subprocess.Popen:
        env = dict(env, WINEDEBUG=WINE_ERRORS)
        with open(log, "wb") as output:  # a file, not a pipe, as in wine()
            return subprocess.Popen(self.command(args, env), env=env, stdout=output, stderr=subprocess.STDOUT)

    def probe(self, *args: str, env=None) -> str:
        result = self.wine(self.tool("probe"), *args, env=dict(env or self.env, WINEDEBUG=WINE_ERRORS))
        wine_did_not_start("probe.exe", result.returncode, bool(result.stdout), result.stderr)
        if result.returncode != 0:
            raise RuntimeError(f"probe {args[0]} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode()

    def give_to_user(self, *paths: Path) -> None:
        if not self.user:
            return
        entry = pwd.getpwnam(self.user)
        for top in paths:
            if not top.exists():
                continue
            for path in [top, *top.rglob("*")]:
                os.chown(path, entry.pw_uid, entry.pw_gid)

    def reset(self, s: Scenario) -> None:
        if s.swap:
            self.undo_swap(s.swap)
        for root in MANUAL_ROOTS + (s.package.split("/")[0],):
            path = self.drive_c / root
            if path.is_symlink():  # rmtree refuses a link, and would leave it
                path.unlink()
            shutil.rmtree(path, ignore_errors=True)
        if s.registry_file:
            body = s.registry_file.read_text().split("\n", 1)[1]
        elif s.registry is None:
            body = ""
        else:
            values = "".join(f'"{name}"=dword:{value:08x}\n' for name, value in s.registry.items())
            body = f"[{REGISTRY_KEY}\\Shared Info]\n{values}"
        reg = self.work / "scenario.reg"
        reg.write_text(f"Windows Registry Editor Version 5.00\n\n[-{REGISTRY_KEY}]\n\n{body}")
        result = self.wine("reg", "import", self.windows_path(reg))
        if result.returncode != 0:
            raise RuntimeError(f"reg import failed: {result.stderr.decode(errors='replace').strip()}")

    def lay(self, s: Scenario) -> None:
        for rel, content in s.installed.items():
            write(self.drive_c / rel, content)
        if s.big_line:
            s.big_line.write(self.drive_c / s.big_line.file)
        for rel, content in s.outside.items():
            write(self.drive_c / rel, content)
        if s.swap:
            (self.drive_c / s.swap.decoy).mkdir(parents=True, exist_ok=True)
            for rel, content in s.swap.decoy_files.items():
                write(self.drive_c / s.swap.decoy / rel, content)
        for name, target in s.hard_links.items():
            (self.drive_c / name).parent.mkdir(parents=True, exist_ok=True)
            os.link(self.drive_c / target, self.drive_c / name)
        package = self.drive_c / s.package
        for rel, content in s.payload.items():
            write(package / rel, content)
        package.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.sealed_exe if s.sealed else self.exe, package / "Pagewell.exe")
        self.give_to_user(*(self.drive_c / root for root in MANUAL_ROOTS), package)
        for value in sorted(set(s.attributes_before.values())):
            paths = [self.c(rel) for rel, v in s.attributes_before.items() if v == value]
            self.probe("setattr", f"{value:x}", *paths)

    def system_drive(self, letter: str) -> None:
        """Makes `letter` the system drive of the processes started from now
        on: D: is mapped to DRIVE_D and named in HKCU\\Environment; C: undoes
        both."""
        link = self.prefix / "dosdevices" / "d:"
        if link.is_symlink() or link.exists():
            link.unlink()
        if letter == "C":
            self.wine("reg", "delete", r"HKCU\Environment", "/v", "SystemDrive", "/f")
            return
        (self.drive_c / DRIVE_D).mkdir(exist_ok=True)
        link.symlink_to(Path("..") / "drive_c" / DRIVE_D)
        result = self.wine("reg", "add", r"HKCU\Environment", "/v", "SystemDrive", "/d", f"{letter}:", "/f")
        if result.returncode != 0:
            raise RuntimeError(f"cannot set the system drive: {result.stderr.decode(errors='replace').strip()}")
        if self.probe("expand", "%SystemDrive%").strip() != f"{letter}:":
            raise RuntimeError(f"a 64-bit process does not see SystemDrive={letter}:")

    def snapshot(self) -> dict[str, tuple]:
        """Every entry of drive_c. Files carry size and times, and inside the
        manual folders a hash of their content; ctime changes with every
        write, of attributes too."""
        entries = {}
        for root, dirs, files in os.walk(self.drive_c):
            for name in dirs + files:
                path = Path(root, name)
                rel = path.relative_to(self.drive_c).as_posix()
                st = path.lstat()
                if path.is_symlink():
                    entries[rel] = ("link", os.readlink(path))
                elif path.is_dir():
                    entries[rel] = ("dir",)
                elif in_manual(rel):
                    with open(path, "rb") as file:  # a piece at a time: a row's file may be huge
                        digest = hashlib.file_digest(file, "sha256").hexdigest()
                    entries[rel] = ("file", digest, st.st_ctime_ns)
                else:
                    entries[rel] = ("file", st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        return entries

    def preconditions(self, s: Scenario, env: dict, scratch: Path) -> list[str]:
        errors = []
        for pattern, names in s.enumeration.items():
            found = self.probe("list", self.c(pattern)).split()
            if found != names:
                errors.append(f"Wine enumerates {pattern} as {found}; the scenario needs {names}")
        for pattern, names in s.search_finds.items():
            found = set(self.probe("list", self.c(pattern)).split())
            if not names <= found:
                errors.append(f"Wine's search {pattern} does not find {sorted(names - found)}")
        if s.bind and not mounted_at(self.drive_c / s.bind.folder):
            errors.append(f"{s.bind.folder} is no mount point")
        if s.ui_language is not None:
            reported = int(self.probe("uilang", env=env))
            if reported != s.ui_language:
                errors.append(f"Wine reports UI language {reported} for LC_ALL={s.locale}")
        if s.attributes_before:
            paths = list(s.attributes_before)
            reported = self.probe("attrib", *(self.c(rel) for rel in paths)).split()
            for rel, got in zip(paths, reported):
                if got != f"0x{s.attributes_before[rel] | ARCHIVE:02x}":
                    # An unprivileged Wine cannot keep hidden or system on a read-only file.
                    errors.append(f"Wine keeps {got} on {rel}, not the attributes set (run as root)")
        for name, target in s.hard_links.items():
            if not (self.drive_c / name).samefile(self.drive_c / target):
                errors.append(f"{name} is not a second name of {target}")
        if s.volume and s.volume.fill:
            source, target = s.volume.fill
            mount = self.drive_c / s.volume.folder
            room = self.free_space(s.volume.folder)
            growth = len(s.payload[source]) - (self.drive_c / target).stat().st_size
            if not os.path.ismount(mount) or growth != room:
                errors.append(f"{source} grows by {growth} bytes, the volume has {room} free")
        elif s.volume:
            # Each PDF that must not fit is larger than all the room left.
            mount = self.drive_c / s.volume.folder
            room = os.statvfs(mount).f_bavail * os.statvfs(mount).f_frsize
            big = [rel for rel, content in s.payload.items() if rel.endswith(".pdf") and len(content) > room]
            if not os.path.ismount(mount) or len(big) < 2:
                errors.append(f"{s.volume.folder} is no small volume: {room} bytes free, {len(big)} PDFs larger")
        if s.refuses_copy:
            source = scratch / "refused.pdf"
            source.write_bytes(pdf("must not arrive"))
            self.give_to_user(scratch)
            for rel in s.refuses_copy:
                error = int(self.probe("copy", self.windows_path(source), self.c(rel)))
                if error != ERROR_ACCESS_DENIED:
                    errors.append(f"a plain copy over {rel} gives {error}, not access denied")
        return errors

    def run(self, s: Scenario, index: int | str) -> list[str]:
        scratch = self.work / f"scenario{index}"
        boxes_dir = scratch / "boxes"
        boxes_dir.mkdir(parents=True)
        self.give_to_user(scratch)
        env = dict(self.env, LC_ALL=s.locale)

        self.reset(s)
        if s.system_drive != "C":
            self.system_drive(s.system_drive)
        mounted = None
        self.bound: list[Path] = []  # the bind mount and its source, in mounting order
        try:
            if s.volume:
                mounted = self.mount(s.volume)
            if s.kills:
                return self.play_kills(s, env, scratch)
            if s.route_kills:
                return self.play_route_kills(s, env, scratch)
            if s.double_starts:
                return self.play_double(s, env, scratch, boxes_dir)
            return self.play(s, env, scratch, boxes_dir)
        finally:
            for path in reversed(self.bound):
                unmount(path)
            self.bound = []
            if mounted:
                unmount(mounted)
                (self.work / "ext4.img").unlink(missing_ok=True)
            if s.swap:
                self.undo_swap(s.swap)
            if s.system_drive != "C":
                self.system_drive("C")

    def mount(self, volume: Volume) -> Path:
        """Mounts a small volume at the volume's folder, empty; unmount() it."""
        if os.geteuid() != 0:
            raise RuntimeError(f"mounting a {volume.fs} needs root")
        path = self.drive_c / volume.folder
        path.mkdir(parents=True, exist_ok=True)
        if volume.fs == "ext4":
            # 1 KiB blocks and no blocks kept for root, who runs Wine here.
            image = self.work / "ext4.img"
            with open(image, "wb") as file:
                file.truncate(volume.size_kib * 1024)
            made = subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "0", str(image)],
                                  capture_output=True, timeout=60)
            if made.returncode != 0:
                raise RuntimeError(f"mkfs.ext4 failed: {made.stderr.decode(errors='replace').strip()}")
            command = ["mount", "-o", "loop", str(image), str(path)]
        else:
            command = ["mount", "-t", "tmpfs", "-o", f"size={volume.size_kib}k,mode=755", "pagewell-e2e", str(path)]
        result = subprocess.run(command, capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"cannot mount a {volume.fs} at {path}: {result.stderr.decode(errors='replace').strip()}")
        return path

    def mount_source(self, bind: Bind) -> None:
        """Mounts the bind's source, a small empty tmpfs, before the row's
        files are laid; run() unmounts it."""
        if os.geteuid() != 0:
            raise RuntimeError("a bind mount needs root")
        path = self.drive_c / bind.source
        path.mkdir(parents=True, exist_ok=True)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1024k,mode=755", "pagewell-e2e", str(path)],
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"cannot mount a tmpfs at {path}: {result.stderr.decode(errors='replace').strip()}")
        self.bound.append(path)

    def bind_mount(self, bind: Bind) -> None:
        """Bind-mounts the source on the package's folder, once the row's
        files are laid; run() unmounts it, before anything below the package
        is removed."""
        path = self.drive_c / bind.folder
        path.mkdir(parents=True, exist_ok=True)
        result = subprocess.run(["mount", "--bind", str(self.drive_c / bind.source), str(path)],
                                capture_output=True, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"cannot bind-mount at {path}: {result.stderr.decode(errors='replace').strip()}")
        self.bound.append(path)

    def undo_swap(self, swap: Swap) -> None:
        """Removes the link, the moved original and the decoy of a swap."""
        link = self.drive_c / swap.folder
        if link.is_symlink():
            link.unlink()
        for rel in (swap.moved, swap.decoy):
            shutil.rmtree(self.drive_c / rel, ignore_errors=True)

    def play(self, s: Scenario, env: dict, scratch: Path, boxes_dir: Path) -> list[str]:
        stop, release, ready = scratch / "stop", scratch / "release", scratch / "ready"
        if s.bind:
            self.mount_source(s.bind)
        self.lay(s)
        if s.bind:
            self.bind_mount(s.bind)
        if s.volume and s.volume.fill:
            s = self.fill(s)
        errors = [f"precondition: {e}" for e in self.preconditions(s, env, scratch)]
        if errors:
            return errors
        before = self.snapshot()

        helpers = []
        if s.lock:
            delay = RELEASE_DELAY_MS if s.lock.released else 0
            locker = [self.tool("locker"), self.c(s.lock.file), self.windows_path(ready)]
            locker += [self.windows_path(release), str(delay)]
            if s.lock.holder != "none":
                locker.append(s.lock.holder)
            helpers.append(("locker", self.spawn(locker, env, scratch / "locker.log")))
            if not wait_for(ready, 20):
                errors.append("the locker did not take hold of the file")
        if s.squat:
            squatted = scratch / "squatted"
            squatter = [self.tool("locker"), RUN_LOCK, self.windows_path(squatted), self.windows_path(release), "0",
                        "mutex"]
            helpers.append(("squatter", self.spawn(squatter, env, scratch / "squatter.log")))
            if not wait_for(squatted, 20):
                errors.append("the squatter did not make the mutex")
        clicker = [self.tool("boxclicker"), self.windows_path(boxes_dir), self.windows_path(stop)]
        if s.lock and s.lock.released:
            clicker.append(self.windows_path(release))
        swapper = None
        if s.swap:
            # The clicker holds the first box up until the swap is made.
            shown, press = scratch / "shown", scratch / "press"
            if not (s.lock and s.lock.released):
                clicker.append("-")
            clicker += [self.windows_path(shown), self.windows_path(press)]
            swapper = Swapper(self.drive_c, s.swap, shown, press)
        helpers.append(("boxclicker", self.spawn(clicker, env, scratch / "boxclicker.log")))

        trace: list[str] = []
        # Raised once the helpers are stopped, so that none outlives the row.
        not_started: list[WineDidNotStart] = []
        started = time.monotonic()
        try:
            package = self.drive_c / s.package
            program = self.windows_path(package / "Pagewell.exe")
            memory = PeakMemory(program, self.prefix) if s.big_line else None
            try:
                result = self.wine(program, env=dict(env, WINEDEBUG=TRACE_WINEDEBUG), cwd=package)
            finally:
                if memory:
                    peak = memory.finish()
                    shown = f"{peak / 1024:.1f} MiB" if peak else "not measured (no sample caught it)"
                    self.notes.append(f"a first line of {s.big_line.mib} MiB; the program's peak resident "
                                      f"memory {shown}")
            trace = trace_lines(result.stderr)
            try:
                wine_did_not_start("Pagewell.exe", result.returncode, bool(trace), result.stderr)
            except WineDidNotStart as failure:
                not_started.append(failure)
            if result.returncode != 0:
                output = (result.stdout + result.stderr).decode(errors="replace").strip()
                errors.append(f"exit code {result.returncode}, expected 0 {output!r}")
        except subprocess.TimeoutExpired:
            errors.append("Pagewell did not end within 60 s")
        seconds = time.monotonic() - started

        if swapper:
            errors += swapper.finish()
        stop.touch()
        release.touch()
        for name, process in helpers:
            try:
                if process.wait(timeout=20) != 0:
                    log = (scratch / f"{name}.log").read_text(errors="replace").strip()
                    own = any(line.startswith(f"{name}:") for line in log.splitlines())
                    try:
                        wine_did_not_start(f"{name}.exe", process.returncode, own, log.encode())
                    except WineDidNotStart as failure:
                        not_started.append(failure)
                    errors.append(f"{name} ended with {process.returncode}: {log}")
            except subprocess.TimeoutExpired:
                process.kill()
                errors.append(f"{name} did not end")
        if not_started:
            raise not_started[0]

        if seconds < s.min_seconds:
            errors.append(f"the run took {seconds:.1f} s, less than the {s.min_seconds:.0f} s its waits take")
        after = self.snapshot()
        errors += self.check_swap(s, before, after) if s.swap else self.check_files(s, before, after)
        errors += self.check_attributes(s)
        errors += self.check_boxes(s, boxes_dir)
        errors += check_trace(s, trace)
        errors += cross_check(self, s, before, after)
        return errors

    def free_space(self, folder: str) -> int:
        """The bytes free to the caller on the volume of a drive_c-relative
        folder, as Wine reports them to the program (some blocks fewer than
        statvfs gives)."""
        return int(self.probe("free", self.c(folder)).strip())

    def fill(self, s: Scenario) -> Scenario:
        """Makes the volume row's payload PDF grow by exactly the free space
        reported, now that the installed files lie on the volume; the row
        with that content."""
        source, target = s.volume.fill
        room = self.free_space(s.volume.folder)
        head = s.payload[source]
        size = (self.drive_c / target).stat().st_size + room
        content = head + b"%" * (size - len(head))
        write(self.drive_c / s.package / source, content)
        return dataclasses.replace(s, payload={**s.payload, source: content})

    def play_double(self, s: Scenario, env: dict, scratch: Path, boxes_dir: Path) -> list[str]:
        """Starts the program twice at once, s.double_starts times, each time
        on the machine laid afresh; one box clicker watches all of them."""
        errors = []
        stop = scratch / "stop"
        clicker = self.spawn([self.tool("boxclicker"), self.windows_path(boxes_dir), self.windows_path(stop)],
                             env, scratch / "boxclicker.log")
        package = self.drive_c / s.package
        program = self.windows_path(package / "Pagewell.exe")
        waited = 0
        not_started: list[WineDidNotStart] = []  # raised once the clicker is stopped
        for start in range(1, s.double_starts + 1):
            if not_started:
                break
            if start > 1:
                self.reset(s)
            self.lay(s)
            before = self.snapshot()
            traces = [scratch / f"trace{start}-{n}.txt" for n in (1, 2)]
            runs = []
            for trace in traces:
                with open(trace, "wb") as err:  # a file, not a pipe, as in wine()
                    runs.append(subprocess.Popen(self.command([program], env), cwd=package,
                                                 env=dict(env, WINEDEBUG=TRACE_WINEDEBUG),
                                                 stdout=subprocess.DEVNULL, stderr=err))
            for run, trace in zip(runs, traces):
                try:
                    if run.wait(timeout=120) != 0:
                        said = trace.read_bytes()
                        try:
                            wine_did_not_start("Pagewell.exe", run.returncode, bool(trace_lines(said)), said)
                        except WineDidNotStart as failure:
                            not_started.append(failure)
                        errors.append(f"start {start}: exit code {run.returncode}, expected 0")
                except subprocess.TimeoutExpired:
                    run.kill()
                    errors.append(f"start {start}: Pagewell did not end within 120 s")
            lines = [line for trace in traces for line in trace_lines(trace.read_bytes())]
            waited += "Pagewell: waited for another run of the program to end" in lines
            after = self.snapshot()
            errors += [f"start {start}: {e}" for e in self.check_files(s, before, after)]
        stop.touch()
        try:
            if clicker.wait(timeout=20) != 0:
                log = (scratch / "boxclicker.log").read_text(errors="replace").strip()
                own = any(line.startswith("boxclicker:") for line in log.splitlines())
                try:
                    wine_did_not_start("boxclicker.exe", clicker.returncode, own, log.encode())
                except WineDidNotStart as failure:
                    not_started.append(failure)
                errors.append(f"boxclicker ended with {clicker.returncode}")
        except subprocess.TimeoutExpired:
            clicker.kill()
            errors.append("boxclicker did not end")
        if not_started:
            raise not_started[0]
        errors += self.check_boxes(s, boxes_dir)
        self.notes.append(f"the second run waited for the first in {waited} of {s.double_starts} double starts")
        return errors

    def play_kills(self, s: Scenario, env: dict, scratch: Path) -> list[str]:
        """The killed row. inotify on the version file's folder (names other
        than PDFs) shows the write as two stretches: the new file's bytes
        written, until a file there holds them all ("full"), then the rest
        (flush, attributes, rename) until the version file's name holds the
        new file ("replaced"). One whole run measures the second stretch, the
        finish time. Then s.kills.runs planned kills, each in a run of its
        own, alternating: half once the new file holds a share of its bytes
        (for 16 planned kills 1/16, 3/16 ... 15/16: a point of the write
        itself, which no speed of the machine moves), half that long after it
        holds them all: from none to a quarter past the shortest of the last
        three finish times seen (those past the end try the moments right
        after the rename).
        After every kill the installed version file must be the old or the
        new one, whole. A kill landed inside the write when the run had begun
        it (an event other than a deletion) and the version file is still the
        old one. One meant to land inside that found the file replaced or the
        program gone is played again later, by then against the finish time
        that its own run showed, until every such kill landed or the budget is
        spent: three times the planned runs, KILL_BUDGET_SECONDS in all. At
        least half of the planned kills must land. Then one more run to its
        end, which must leave the update made and no name in the folder but
        the expected ones. Every run starts from the installed files as laid,
        and whatever else lies in the folder stays."""
        kills = s.kills
        self.lay(s)
        errors = [f"precondition: {e}" for e in self.preconditions(s, env, scratch)]
        if errors:
            return errors
        folder = self.drive_c / kills.folder
        version_name = Path(kills.version_file).name
        old = s.installed[kills.version_file]
        new = s.payload[s.copies[kills.version_file]]
        program = self.windows_path(self.drive_c / s.package / "Pagewell.exe")
        first_before = self.snapshot()

        def version_state() -> str | None:
            """"old" or "new", or what is wrong with the installed version file."""
            names = same_names(folder, version_name)
            if len(names) != 1:
                return f"{len(names)} version files {names}"
            content = (folder / names[0]).read_bytes()
            if content in (old, new):
                return "old" if content == old else "new"
            return f"{names[0]} holds {len(content)} bytes, neither the old ({len(old)}) nor the new ({len(new)}) whole"

        self.restore_installed(s, folder)
        whole = self.watched_run(program, env, scratch, folder, version_name, len(new))
        if whole.error:
            return [f"the whole run: {whole.error}"]
        if whole.began is None:
            return ["the whole run wrote no name other than a PDF in the manual folder: no version file write to kill"]
        if version_state() != "new":
            return [f"the whole run did not replace the version file: {version_state()}"]
        if whole.finish is None:
            return ["the whole run: no file in the manual folder was seen holding the new version file's bytes"]

        written, finishing = (kills.runs + 1) // 2, kills.runs // 2
        queue = [KillAt(share=(2 * (i // 2) + 1) / (2 * written)) if i % 2 == 0 else
                 KillAt(finish=1.25 * (i // 2) / max(1, finishing - 1)) for i in range(kills.runs)]
        finishes = [whole.finish]
        landed = {"written": 0, "full": 0}
        played = missed = 0
        started = time.monotonic()
        while queue and played < 3 * kills.runs and time.monotonic() - started < KILL_BUDGET_SECONDS:
            at = queue.pop(0)
            played += 1
            delay = None if at.finish is None else at.finish * min(finishes[-3:])
            self.restore_installed(s, folder)
            run = self.watched_run(program, env, scratch, folder, version_name, len(new), share=at.share,
                                   after_full=delay)
            where = at.describe(delay)
            if run.error:
                errors.append(f"kill {played} ({where}): {run.error}")
                continue
            state = version_state()
            if state not in ("old", "new"):
                errors.append(f"kill {played} ({where}): {state}")
            if run.killed_running and run.began is not None and state == "old":
                landed["written" if run.full is None else "full"] += 1
            elif at.inside():
                queue.append(at)
                missed += 1
            if run.finish is not None:
                finishes.append(run.finish)
        seconds = time.monotonic() - started
        total = sum(landed.values())
        self.notes.append(
            f"{total} kills landed inside the version file's write ({landed['written']} while the new file "
            f"was written, {landed['full']} after it held every byte), {played} killed runs for "
            f"{kills.runs} planned ({missed} missed the write and went back in line), {seconds:.1f} s; "
            f"finish times seen {min(finishes) * 1000:.1f} to {max(finishes) * 1000:.1f} ms")
        if total < kills.runs / 2:
            unlanded = ", ".join(at.describe(None if at.finish is None else at.finish * min(finishes[-3:]))
                                 for at in queue if at.inside())
            errors.append(f"only {total} of {kills.runs} planned kills landed inside the version file's write "
                          f"in {played} killed runs, {seconds:.1f} s; not landed: {unlanded}")

        # One more run, to its end, from the installed files with whatever the
        # killed runs left beside them.
        self.restore_installed(s, folder)
        before = self.snapshot()
        leftovers = {n for n in os.listdir(folder) if n.casefold() not in expected_names(s, kills.folder)}
        result = self.wine(program, env=env, cwd=self.drive_c / s.package)
        after = self.snapshot()
        if result.returncode != 0:
            errors.append(f"the last run: exit code {result.returncode}, expected 0")
        if version_state() != "new":
            errors.append(f"the last run did not replace the version file: {version_state()}")
        for rel, source in s.copies.items():
            names = same_names(self.drive_c / Path(rel).parent, Path(rel).name)
            if len(names) != 1 or (self.drive_c / Path(rel).parent / names[0]).read_bytes() != s.payload[source]:
                errors.append(f"after the last run {rel} does not hold the payload's {source}")
        names = os.listdir(folder)
        expected = expected_names(s, kills.folder)
        for name in sorted(names):
            if name.casefold() not in expected:
                was = " (left by a killed run)" if name in leftovers else ""
                errors.append(f"after the last run the manual folder holds {name}{was}")
        if len({n.casefold() for n in names}) != len(names):
            errors.append(f"after the last run the manual folder holds names that differ in case only: {sorted(names)}")
        for rel in sorted(first_before.keys() | after.keys()):
            if not in_manual(rel) and first_before.get(rel) != after.get(rel):
                errors.append(f"written outside the manual folders: {rel}")
        errors += cross_check(self, s, before, after)
        return errors

    def play_route_kills(self, s: Scenario, env: dict, scratch: Path) -> list[str]:
        """The row killed at its route's file events (see RouteKills). After
        every kill each PDF of the route and the version file is the old or
        the new one, whole, with the attribute byte it was laid with (the new
        file takes the installed one's). Every run starts from the installed
        files as laid, whatever the killed runs left beside them; the last
        run must complete the update and leave no name of its own."""
        kills = s.route_kills
        self.lay(s)
        errors = [f"precondition: {e}" for e in self.preconditions(s, env, scratch)]
        if errors:
            return errors
        folder = self.drive_c / kills.folder
        program = self.windows_path(self.drive_c / s.package / "Pagewell.exe")
        cwd = self.drive_c / s.package
        first_before = self.snapshot()

        def relay() -> None:
            self.restore_installed(s, folder)
            self.give_to_user(folder)
            for value in sorted(set(s.attributes_before.values())):
                self.probe("setattr", f"{value:x}", *(self.c(rel) for rel, v in s.attributes_before.items() if v == value))

        def states() -> list[str]:
            found = []
            rels = sorted(s.copies)
            for rel in rels:
                names = same_names(self.drive_c / Path(rel).parent, Path(rel).name)
                old, new = s.installed.get(rel), s.payload[s.copies[rel]]
                if not names:
                    if old is not None:
                        found.append(f"{rel} is missing")
                    continue
                content = (self.drive_c / Path(rel).parent / names[0]).read_bytes()
                if len(names) != 1 or content not in (old, new):
                    found.append(f"{rel} holds {len(content)} bytes, neither the old nor the new whole")
            laid = [rel for rel in rels if rel in s.attributes_before and same_names(
                self.drive_c / Path(rel).parent, Path(rel).name)]
            if laid:
                for rel, got in zip(laid, self.probe("attrib", *(self.c(rel) for rel in laid)).split()):
                    if got != f"0x{s.attributes_before[rel] | ARCHIVE:02x}":
                        found.append(f"{rel} has the attributes {got}, laid with 0x{s.attributes_before[rel]:02x}")
            return found

        def run_until(events_wanted: int | None) -> tuple[int, bool]:
            """Runs the program; kills it once the folder showed that many
            events. The events seen, and whether the kill found it running."""
            watch = FolderWatch(folder, pdfs=True)
            seen, alive = 0, False
            try:
                with open(scratch / "killed-run.log", "wb") as log:
                    process = subprocess.Popen(self.command([program], env), env=env, cwd=cwd, stdout=log,
                                               stderr=subprocess.STDOUT)
                deadline = time.monotonic() + 60
                pids: list[int] = []
                while process.poll() is None and time.monotonic() < deadline:
                    if not pids:
                        pids = program_pids(program, self.prefix)
                    seen += len(watch.events(0.005))
                    if events_wanted is not None and seen >= events_wanted:
                        alive = kill_program(process, pids or program_pids(program, self.prefix))
                        return seen, alive
                if process.poll() is None:
                    kill_program(process, pids or program_pids(program, self.prefix))
                seen += len(watch.events(0.05))
                return seen, alive
            finally:
                watch.close()

        relay()
        total, _ = run_until(None)
        if states():
            return [f"the whole run: {e}" for e in states()]
        if total < 2:
            return [f"the whole run showed {total} file events in the manual folder: nothing to kill at"]
        points = sorted({max(1, round(total * (i + 0.5) / kills.runs)) for i in range(kills.runs)})
        alive_kills = 0
        for k in points:
            relay()
            _, alive = run_until(k)
            alive_kills += alive
            errors += [f"killed after event {k} of {total}: {e}" for e in states()]
        self.notes.append(f"{len(points)} kills at file events 1 to {total} of a clean run, "
                          f"{alive_kills} of them while the program ran")
        if alive_kills < len(points) / 2:
            errors.append(f"only {alive_kills} of {len(points)} kills found the program running")

        relay()
        before = self.snapshot()
        result = self.wine(program, env=env, cwd=cwd)
        after = self.snapshot()
        if result.returncode != 0:
            errors.append(f"the last run: exit code {result.returncode}, expected 0")
        for rel, source in s.copies.items():
            names = same_names(self.drive_c / Path(rel).parent, Path(rel).name)
            if len(names) != 1 or (self.drive_c / Path(rel).parent / names[0]).read_bytes() != s.payload[source]:
                errors.append(f"after the last run {rel} does not hold the payload's {source}")
        errors += [f"after the last run: {e}" for e in states() if "attributes" in e]
        expected = expected_names(s, kills.folder)
        for name in sorted(os.listdir(folder)):
            if name.casefold() not in expected:
                errors.append(f"after the last run the manual folder holds {name}")
        for rel in sorted(first_before.keys() | after.keys()):
            if not in_manual(rel) and first_before.get(rel) != after.get(rel):
                errors.append(f"written outside the manual folders: {rel}")
        errors += cross_check(self, s, before, after)
        return errors

    def restore_installed(self, s: Scenario, folder: Path) -> None:
        """Puts the installed files of the folder back as laid and removes
        the copies' targets that were not installed, in any letter case;
        leaves every other name in the folder alone."""
        known = {Path(rel).name for rel in s.installed.keys() | s.copies.keys() if (self.drive_c / rel).parent == folder}
        for name in known:
            for existing in same_names(folder, name):
                (folder / existing).unlink()
        for rel, content in s.installed.items():
            if (self.drive_c / rel).parent == folder:
                write(self.drive_c / rel, content)

    def watched_run(self, program: str, env: dict, scratch: Path, folder: Path, version_name: str, size: int,
                    share: float | None = None, after_full: float | None = None) -> WriteRun:
        """Runs the program, watching the folder (see WriteRun). With share,
        kills it once a file there holds that share of `size` bytes (the new
        version file's); with after_full, that many seconds after one holds
        them all; otherwise lets it end."""
        cwd = self.drive_c / Path(*program[3:].split("\\")).parent  # the package folder
        run = WriteRun(folder, version_name, size)
        kill = share is not None or after_full is not None
        watch = FolderWatch(folder)
        try:
            with open(scratch / "killed-run.log", "wb") as log:
                process = subprocess.Popen(self.command([program], env), env=env, cwd=cwd, stdout=log,
                                           stderr=subprocess.STDOUT)
            deadline = time.monotonic() + 60
            pids: list[int] = []
            while process.poll() is None:
                now = time.monotonic()
                if now > deadline:
                    kill_program(process, pids or program_pids(program, self.prefix))
                    run.error = "the program did not end within 60 s"
                    return run
                if run.began is None:
                    # Until the write begins, so that the kill need not look:
                    # a 32-bit program's own process appears a little after
                    # its launcher.
                    pids = program_pids(program, self.prefix)
                due = None if after_full is None or run.full is None else run.full + after_full
                if kill and ((share is not None and run.held >= share * size) or (due is not None and now >= due)):
                    run.killed_running = kill_program(process, pids or program_pids(program, self.prefix))
                    # What it did before it died, stamped no later than the kill.
                    run.note(watch.events(0), time.monotonic())
                    return run
                wait = 0.01 if due is None else min(0.01, max(0.0, due - now))
                events = watch.events(wait)
                run.note(events, time.monotonic())
            run.note(watch.events(0), time.monotonic())
            if kill:
                run.killed_running = False
            if process.returncode != 0:
                run.error = f"exit code {process.returncode}, expected 0{' before the kill' if kill else ''}"
            return run
        finally:
            watch.close()

    def check_files(self, s: Scenario, before: dict, after: dict) -> list[str]:
        errors = []
        # A file elsewhere whose second name in the manual was replaced as a
        # name has one name fewer, which changes its ctime alone.
        unlinked = {target for name, target in s.hard_links.items() if name in s.copies}
        for rel in sorted(before.keys() | after.keys()):
            old, new = before.get(rel), after.get(rel)
            if old == new:
                continue
            if rel in unlinked and old and new and old[:-1] == new[:-1]:
                continue
            if not in_manual(rel):
                errors.append(f"written outside the manual folders: {rel}")
            elif new is None:
                errors.append(f"removed: {rel}")
            elif new[0] == "dir":
                if old is None and rel not in s.new_dirs:
                    errors.append(f"unexpected folder created: {rel}")
            elif old is None or old[1] != new[1]:
                if rel not in s.copies:
                    errors.append(f"unexpected file written: {rel}")
            elif not (s.lock and rel == s.lock.file):
                # Only the locked file may be touched and keep its content:
                # its attributes were cleared and restored around the copies.
                errors.append(f"attributes of {rel} rewritten")
        for rel, source in s.copies.items():
            path = self.drive_c / rel
            if not path.is_file():
                errors.append(f"missing after the run: {rel}")
            elif path.read_bytes() != s.payload[source]:
                errors.append(f"{rel} does not hold the payload's {source}")
        for rel in sorted(s.new_dirs):
            if not (self.drive_c / rel).is_dir():
                errors.append(f"folder not created: {rel}")
        for rel, content in s.installed.items():
            if rel not in s.copies and (self.drive_c / rel).read_bytes() != content:
                errors.append(f"{rel} changed")
        for rel, content in s.outside.items():
            if (self.drive_c / rel).read_bytes() != content:
                errors.append(f"{rel}, outside the manual, changed")
        for name, target in s.hard_links.items():
            # A copy's target is replaced as a name: a file of its own now.
            if name in s.copies and (self.drive_c / name).samefile(self.drive_c / target):
                errors.append(f"{name} is still a name of {target}: written through, not replaced")
            elif name not in s.copies and not (self.drive_c / name).samefile(self.drive_c / target):
                errors.append(f"{name} is no longer a name of {target}")
        return errors

    def check_swap(self, s: Scenario, before: dict, after: dict) -> list[str]:
        """After a swap during the box: the decoy holds exactly what was laid
        there (no PDF, no version file, no other write); the link still
        stands at the name; in the moved original each file is its old or its
        new content whole, and the version file is new only if every PDF is;
        the rest of drive_c is as it was."""
        swap = s.swap
        errors = []
        decoy = self.drive_c / swap.decoy
        found = {p.relative_to(decoy).as_posix() for p in decoy.rglob("*") if not p.is_dir()}
        for rel in sorted(found - swap.decoy_files.keys()):
            errors.append(f"landed in the decoy: {swap.decoy}/{rel}")
        for rel, content in swap.decoy_files.items():
            path = decoy / rel
            if not path.is_file():
                errors.append(f"removed from the decoy: {swap.decoy}/{rel}")
            elif path.read_bytes() != content:
                errors.append(f"overwritten in the decoy: {swap.decoy}/{rel}")
        link = self.drive_c / swap.folder
        if not link.is_symlink() or Path(os.readlink(link)) != decoy:
            errors.append(f"{swap.folder} is no longer the link to the decoy")

        def under(rel: str, folder: str) -> bool:
            return rel == folder or rel.startswith(folder + "/")

        def moved(rel: str) -> str:
            return swap.moved + rel[len(swap.folder):] if under(rel, swap.folder) else rel

        # The moved original: written or not, but never cut.
        states = {}
        for rel in sorted(s.installed.keys() | s.copies.keys()):
            if not under(rel, swap.folder):
                continue
            path = self.drive_c / moved(rel)
            old = s.installed.get(rel)
            new = s.payload[s.copies[rel]] if rel in s.copies else None
            content = path.read_bytes() if path.is_file() else None
            if content is None:
                states[rel] = "missing"
                if old is not None:
                    errors.append(f"gone from the moved original: {moved(rel)}")
            elif content == old:
                states[rel] = "old"
            elif content == new:
                states[rel] = "new"
            else:
                errors.append(f"{moved(rel)} holds neither its old nor its new content whole")
        versions = [rel for rel, source in s.copies.items() if Path(source).name.lower() == "version.txt"]
        pdfs = [rel for rel in s.copies if rel not in versions]
        if any(states.get(v) == "new" for v in versions) and any(states.get(p) != "new" for p in pdfs):
            errors.append("the moved original's version file was replaced although a PDF did not arrive")

        # Everything else: as before, with the original moved and the link at its name.
        expected = {moved(rel): entry for rel, entry in before.items()}
        expected[swap.folder] = ("link", str(decoy))
        for rel in sorted(expected.keys() | after.keys()):
            if under(rel, swap.moved) or expected.get(rel) == after.get(rel):
                continue
            if under(rel, swap.decoy):
                inside = rel[len(swap.decoy) + 1:]
                if inside not in found and inside not in swap.decoy_files:
                    errors.append(f"the decoy was written: {rel}")  # beyond the files reported above
                elif inside in swap.decoy_files and (decoy / inside).is_file() \
                        and (decoy / inside).read_bytes() == swap.decoy_files[inside]:
                    errors.append(f"the decoy was written: {rel} (its attributes or times)")
            else:
                errors.append(f"changed: {rel}")
        return errors

    def check_attributes(self, s: Scenario) -> list[str]:
        if not s.attributes_after:
            return []
        paths = list(s.attributes_after)
        reported = self.probe("attrib", *(self.c(rel) for rel in paths)).split()
        return [
            f"attributes of {rel}: {got}, expected 0x{s.attributes_after[rel]:02x}"
            for rel, got in zip(paths, reported)
            if got != f"0x{s.attributes_after[rel]:02x}"
        ]

    def check_boxes(self, s: Scenario, boxes_dir: Path) -> list[str]:
        errors = []
        texts = sorted(boxes_dir.glob("box*.txt"))
        if len(texts) != s.boxes:
            errors.append(f"{len(texts)} warning boxes, expected {s.boxes}")
        if not texts or s.text_id is None:
            return errors
        # The expected text comes from the program's own text source.
        expected_file = boxes_dir / "expected.txt"
        self.probe("text", str(s.text_id), self.windows_path(expected_file))
        expected = expected_file.read_bytes()
        for text in texts:
            shown = text.read_bytes()
            if shown != expected:
                errors.append(f"{text.stem} shows {shown.decode()!r}, not {s.text_id}: {expected.decode()!r}")
            info = text.with_suffix(".info").read_text(encoding="utf-8")
            if info != BOX_INFO:
                errors.append(f"{text.stem} is {info!r}, expected {BOX_INFO!r}")
        return errors


# --- Helpers of the swapped, killed and full-volume rows ------------------------


class Swapper:
    """Makes a swap while the box is up: waits (in a thread) for the box
    clicker's shown flag, renames the folder away, puts a Unix symbolic link
    to the decoy at its name, then lets the clicker press OK."""

    def __init__(self, drive_c: Path, swap: Swap, shown: Path, press: Path):
        self.drive_c, self.swap, self.shown, self.press = drive_c, swap, shown, press
        self.ended = threading.Event()
        self.errors: list[str] = []
        self.made = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self) -> None:
        while not self.shown.exists():
            if self.ended.wait(0.01):
                return
        try:
            os.rename(self.drive_c / self.swap.folder, self.drive_c / self.swap.moved)
            os.symlink(self.drive_c / self.swap.decoy, self.drive_c / self.swap.folder)
            self.made = True
        except OSError as error:
            self.errors.append(f"the swap failed: {error!r}")
        finally:
            self.press.touch()

    def finish(self) -> list[str]:
        """After the program ended: the swap's own failures."""
        self.ended.set()
        self.press.touch()
        self.thread.join(timeout=30)
        if not self.made and not self.errors:
            self.errors.append("no box came up, so no swap was made")
        return self.errors


def mounted_at(path: Path) -> bool:
    """Whether something is mounted at path; os.path.ismount misses a bind
    mount of a folder of the same file system."""
    with open("/proc/self/mountinfo", encoding="utf-8", errors="replace") as mounts:
        points = {line.split()[4].replace("\\040", " ") for line in mounts if len(line.split()) > 4}
    return str(path) in points


def unmount(path: Path) -> None:
    """Unmounts a tmpfs of a row; a busy one (a Wine process still holding a
    file there) is retried, then detached."""
    for _ in range(20):
        if subprocess.run(["umount", str(path)], capture_output=True, timeout=30).returncode == 0:
            return
        time.sleep(0.25)
    subprocess.run(["umount", "-l", str(path)], capture_output=True, timeout=30)


def same_names(folder: Path, name: str) -> list[str]:
    """The names in the folder that Windows takes for `name`."""
    try:
        return sorted(n for n in os.listdir(folder) if n.casefold() == name.casefold())
    except FileNotFoundError:
        return []


def expected_names(s: Scenario, folder: str) -> set[str]:
    """The names that the folder holds after a whole run: the installed files
    and the copies' targets, case-folded."""
    return {Path(rel).name.casefold() for rel in s.installed.keys() | s.copies.keys() if str(Path(rel).parent) == folder}


class WriteRun:
    """What inotify showed of the version file's write in one run: monotonic
    times of its beginning (the first event on a name other than a PDF that
    is not a deletion), of the moment a file in the folder held all the new
    version file's bytes ("full", by its size after an event on it), and of
    the moment the version file's name received the new file ("replaced": a
    rename onto it, or an event on it while it holds that many bytes)."""

    def __init__(self, folder: Path, version_name: str, size: int):
        self.folder, self.version_name, self.size = folder, version_name.casefold(), size
        self.began: float | None = None
        self.full: float | None = None
        self.replaced: float | None = None
        self.held = 0  # the most bytes a file in the folder was seen holding
        self.killed_running: bool | None = None  # whether the kill found the program running
        self.error = ""

    @property
    def finish(self) -> float | None:
        """From full to replaced: the flush, the attributes and the rename."""
        if self.full is None or self.replaced is None:
            return None
        return max(0.0, self.replaced - self.full)

    def note(self, events: list[tuple[int, str]], stamp: float) -> None:
        """Takes in events read at `stamp`; each name's size is read once."""
        sizes: dict[str, int] = {}
        for mask, name in events:
            if mask == FolderWatch.IN_DELETE:
                continue
            if self.began is None:
                self.began = stamp
            if name not in sizes:
                try:
                    sizes[name] = os.stat(self.folder / name).st_size
                except OSError:
                    sizes[name] = 0  # renamed or deleted since
            self.held = max(self.held, sizes[name])
            if self.full is None and sizes[name] >= self.size:
                self.full = stamp
            if self.replaced is None and name.casefold() == self.version_name and (
                    mask & FolderWatch.IN_MOVED_TO or sizes[name] >= self.size):
                self.replaced = stamp


class FolderWatch:
    """Linux inotify on one folder: reports when a name other than a PDF is
    created, written, has its attributes set, is renamed or deleted there (a
    version file, or a temporary file beside it). Reading it is no write."""

    IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x2, 0x4, 0x8
    IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
    MASK = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
    _libc = None

    def __init__(self, folder: Path, pdfs: bool = False):
        self.pdfs = pdfs  # PDFs' names too
        if FolderWatch._libc is None:
            FolderWatch._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = FolderWatch._libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if FolderWatch._libc.inotify_add_watch(self.fd, os.fsencode(folder), self.MASK) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, f"inotify_add_watch {folder}")

    def events(self, timeout: float) -> list[tuple[int, str]]:
        """(mask, name) of such events, as soon as some came, or none when
        none came within timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            events = self._read() if ready else []
            if events or time.monotonic() >= deadline:
                return events

    def _read(self) -> list[tuple[int, str]]:
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return []
        events, offset = [], 0
        while offset < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, offset)
            name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
            offset += 16 + length
            if name and (self.pdfs or not name.lower().endswith(b".pdf")):
                events.append((mask, os.fsdecode(name)))
        return events

    def close(self) -> None:
        os.close(self.fd)


class PeakMemory:
    """Samples the peak resident memory (VmHWM, KiB) of a running Windows
    program's processes, from a thread, until finish()."""

    def __init__(self, program: str, prefix: Path):
        self.program, self.prefix = program, prefix
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self) -> None:
        while not self.done.wait(0.02):
            for pid in program_pids(self.program, self.prefix):
                try:
                    with open(f"/proc/{pid}/status") as status:
                        for line in status:
                            if line.startswith("VmHWM:"):
                                self.peak = max(self.peak, int(line.split()[1]))
                except OSError:
                    continue

    def finish(self) -> int:
        self.done.set()
        self.thread.join()
        return self.peak


def program_pids(program: str, prefix: Path) -> list[int]:
    """The Unix processes of a running Windows program, found by its Windows
    path on their command line: the 64-bit program is the wine64 process
    itself, while a 32-bit one runs in a process of its own (qemu-i386)
    that wine64's start.exe waits for. Only those of this prefix (by the
    WINEPREFIX of their environment): another e2e run may be running the
    same path in a prefix of its own."""
    needle = program.lower().encode()
    mark = b"WINEPREFIX=" + os.fsencode(prefix)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                args = cmdline.read().lower().split(b"\0")
            if not any(needle in arg for arg in args):
                continue
            with open(f"/proc/{entry}/environ", "rb") as environ:
                environment = environ.read().split(b"\0")
        except OSError:
            continue
        if mark in environment:
            pids.append(int(entry))
    return pids


def running(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False


def kill_program(process: subprocess.Popen, pids: list[int]) -> bool:
    """SIGKILL to the program's processes, then to the launcher; waits until
    they are gone. Whether the program was still running."""
    alive = False
    for pid in pids:
        if running(pid):
            alive = True
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
    if process.poll() is None:
        alive = alive or not pids
        process.kill()
    process.wait(timeout=30)
    deadline = time.monotonic() + 10
    while any(running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.01)
    return alive


# --- The trace and the package check --------------------------------------------

# Wine 8 shows each OutputDebugStringW call on stderr with this setting.
# Wine's own errors stay on: when a process fails to start they are all
# there is to say why.
WINE_ERRORS = "-all,err+all"
TRACE_WINEDEBUG = WINE_ERRORS + ",warn+seh"
CHECK_DEFAULT = REPO / "build/host/pagewell-check"
CHECK = CHECK_DEFAULT

JP = "C:\\Program Files\\Quenda\\Manual\\"
LOCKED_RETRIES = [f"Pagewell: retry {n} of 5: failed, error 32" for n in range(1, 6)]

# Rows whose trace is read whole: what support staff would see.
TRACES = {
    "ZA JP, edition EN": [
        "Pagewell: package folder C:\\pkg\\, payload ZA",
        "Pagewell: registry: dwLocation = 4316",
        f"Pagewell: region JP, manual folder {JP}, version file {JP}version.txt",
        f'Pagewell: installed edition EN, from the line "Orvik User Guide 1.0 EN" of {JP}version.txt',
        "Pagewell: route: per-language, edition EN, folder C:\\pkg\\ZA\\JP\\EN",
        f"Pagewell: copied 2 of 2 PDFs from C:\\pkg\\ZA\\JP\\EN to {JP}",
        f"Pagewell: version file replaced: {JP}version.txt from C:\\pkg\\ZA\\JP\\EN\\Version.txt",
    ],
    "ZA without the registry key: nothing": [
        "Pagewell: package folder C:\\pkg\\, payload ZA",
        "Pagewell: registry: key HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info not found",
        "Pagewell: no route: no installed version file",
    ],
    "locked PDF stays locked: cancel after five retries": [
        "Pagewell: package folder C:\\pkg\\, payload ZA",
        "Pagewell: registry: dwLocation = 4316",
        f"Pagewell: region JP, manual folder {JP}, version file {JP}version.txt",
        f'Pagewell: installed edition EN, from the line "Orvik User Guide 1.0 EN" of {JP}version.txt',
        "Pagewell: route: per-language, edition EN, folder C:\\pkg\\ZA\\JP\\EN",
        f"Pagewell: copy failed, error 32, held open by another program: {JP}Chapter2.pdf; showing the warning box",
        "Pagewell: warning box closed",
        *LOCKED_RETRIES,
        f"Pagewell: cancelled: {JP}Chapter2.pdf stayed locked; no further file is copied",
        # File by file: Chapter3 is never tried.
        f"Pagewell: copied 1 of 2 PDFs from C:\\pkg\\ZA\\JP\\EN to {JP} (cancelled)",
        "Pagewell: version file not replaced: the update was cancelled",
    ],
}

# Rows whose computer is one the package check models (the region's
# registry values, an installed manual of that edition with its version
# file, nothing held open): what the check predicts for that region and
# edition must be what the program did.
CHECKED = {
    "ZA JP, edition J": ("JP", "J"),
    "ZA JP, edition EN": ("JP", "EN"),
    "ZA US, edition LA": ("US", "LA"),
    "ZA AP, edition KR": ("AP", "KR"),
    "ZA AP (subdwLocation 2031) TW": ("AP", "TW"),
    "ZA CN, edition CS": ("CN", "CS"),
    "ZA EU, subfolders; loose files and other regions stay": ("EU", None),
    "ZBC US, into a new manual folder with a new version file": ("US", None),
    "ZBC overrides the JP manual folder, which stays as it was": ("JP", None),
    "package folder named EUROPE: files go into the manual folder itself": ("JP", "EN"),
    "package folder named ZBCtool: files go into the manual folder itself": ("JP", "EN"),
    "attributes cleared for the copy and restored": ("JP", "EN"),
    "the shipped sample package updates the sample manual": ("JP", "EN"),
    "8.3 strays in the edition folder (Guide.pdfx, Setup.pdf~, Notes.pdf_old) are not copied": ("JP", "EN"),
    # Its last run only, the one that runs to its end.
    "killed while the version file is written: old or new whole, then a clean run leaves nothing behind": ("JP", "EN"),
}


class WineDidNotStart(Exception):
    """A Windows process of the row ended before any code of its own ran:
    Wine's loader (or the emulator under a 32-bit one) gave up with exit
    code 1 and no word of the program's. That says nothing of what the row
    tests, so the row is played once more, from the start."""


def wine_did_not_start(name: str, code: int, own_output: bool, said: bytes) -> None:
    # Neither the program nor a test tool ends with 1 having said nothing.
    if code == 1 and not own_output:
        text = said.decode(errors="replace").strip()
        raise WineDidNotStart(f"{name}: exit code 1; Wine said {text[-400:]!r}")


def trace_lines(stderr: bytes) -> list[str]:
    """The program's OutputDebugStringW lines, as Wine 8 prints them:
    0114:warn:seh:OutputDebugStringA "Pagewell: ...\\n" (escaped as C strings)."""
    lines = []
    for raw in stderr.decode("latin-1").splitlines():
        marker = raw.find(':warn:seh:OutputDebugStringA "')
        if marker < 0 or not raw.endswith('"'):
            continue
        quoted = raw[raw.index('"', marker) + 1:-1]
        text = quoted.encode("latin-1").decode("unicode_escape")
        lines.extend(text.splitlines())
    return lines


def check_trace(s: Scenario, trace: list[str]) -> list[str]:
    errors = [f"no trace line holds {part!r}" for part in s.trace_has if not any(part in line for line in trace)]
    if errors:
        return errors + [f"  got {line}" for line in trace]
    if s.name not in TRACES:
        return []
    expected = TRACES[s.name]
    if trace == expected:
        return []
    return ["trace differs:", *(f"  got      {line}" for line in trace), *(f"  expected {line}" for line in expected)]


def cross_check(prefix: Prefix, s: Scenario, before: dict, after: dict) -> list[str]:
    """Runs the package check on the scenario's package and compares its plan
    for this computer with the files that the run changed."""
    if s.name not in CHECKED:
        return []
    if not CHECK.is_file():
        return [f"cross-check: {CHECK} is missing; build the host preset first"]
    region, edition = CHECKED[s.name]
    package = prefix.drive_c / s.package
    result = subprocess.run([str(CHECK), "--json", str(package)], capture_output=True, timeout=60)
    if result.returncode not in (0, 1):
        return [f"cross-check: pagewell-check ended with {result.returncode}: {result.stderr.decode().strip()}"]
    plan = json.loads(result.stdout)
    machines = [m for m in plan["machines"] if m["region"] == region and m["edition"] == edition]
    if len(machines) != 1:
        return [f"cross-check: the check models no {region}/{edition} computer"]
    machine = machines[0]

    def drive_c_rel(path: str) -> str:
        assert path.startswith("C:\\"), path
        return path[3:].replace("\\", "/").lower()

    predicted = {}
    for copy in machine["copies"] + ([machine["versionFile"]] if machine["versionFile"] else []):
        predicted[drive_c_rel(copy["to"])] = s.payload[copy["from"].replace("\\", "/")]
    done = {}
    for rel, entry in after.items():
        if entry[0] == "file" and in_manual(rel) and (rel not in before or before[rel][1] != entry[1]):
            done[rel.lower()] = (prefix.drive_c / rel).read_bytes()
    errors = []
    for rel in sorted(predicted.keys() | done.keys()):
        if rel not in done:
            errors.append(f"cross-check: the check predicts {rel}, which the run did not write")
        elif rel not in predicted:
            errors.append(f"cross-check: the run wrote {rel}, which the check does not predict")
        elif predicted[rel] != done[rel]:
            errors.append(f"cross-check: {rel} holds other content than the check predicts")
    return errors


def in_manual(rel: str) -> bool:
    return any(rel == root or rel.startswith(root + "/") for root in MANUAL_ROOTS)


def write(path: Path, content: bytes) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)


def wait_for(path: Path, seconds: float) -> bool:
    deadline = time.monotonic() + seconds
    while not path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, required=True, help="the win64 build folder, with the helpers")
    parser.add_argument("--exe", type=Path, help="the program under test (default: Pagewell.exe of --build)")
    parser.add_argument("--arch", choices=("i686", "x86_64"), default="x86_64", help="the architecture of --exe")
    parser.add_argument("--work", type=Path, required=True, help="scratch space outside the prefix")
    parser.add_argument("--user", help="the unprivileged user, when this runs as root")
    parser.add_argument("--user-work", type=Path, help="that user's scratch space, holding its prefix")
    parser.add_argument("--only", default="", help="play only the scenarios whose name contains this")
    parser.add_argument("--check", type=Path, default=Path(os.environ.get("PAGEWELL_CHECK", CHECK_DEFAULT)),
                        help="the host build's pagewell-check, for the cross-check")
    parser.add_argument("--sealed-exe", type=Path, help="the program under test sealed for SEALED_PAYLOAD")
    parser.add_argument("--lay-sealed", type=Path, help="only lay SEALED_PAYLOAD into this folder, to seal it")
    args = parser.parse_args()
    if args.lay_sealed:
        for rel, content in SEALED_PAYLOAD.items():
            write(args.lay_sealed / rel, content)
        return 0
    global CHECK
    CHECK = args.check

    main_prefix = Prefix(args.build, args.work, Path(os.environ["WINEPREFIX"]), exe=args.exe,
                         sealed_exe=args.sealed_exe)
    if args.user:
        user_prefix = Prefix(args.build, args.user_work, args.user_work / "prefix", args.user, exe=args.exe)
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
