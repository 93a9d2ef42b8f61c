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

Prints one line per scenario (PASS, FAIL or SKIP and its name, then the reasons)
and a closing line "e2e (ARCH): N passed, M failed"; exits 1 when any failed.
"""

from __future__ import annotations

import argparse
import dataclasses
import hashlib
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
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
        copies={
            f"{EU_MANUAL}/DE/Guide.pdf": "ZA/EU/DE/Guide.pdf",
            f"{EU_MANUAL}/DE/Setup.pdf": "ZA/EU/DE/Setup.pdf",
            f"{EU_MANUAL}/FR/Guide.pdf": "ZA/EU/FR/Guide.pdf",
            EU_VERSION: "ZA/EU/Version.txt",
        },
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
    # It is left alone, the other PDFs are copied, the version file stays.
    jp_en_update(
        "an installed PDF that is a hard link to a file elsewhere is left alone",
        installed={k: v for k, v in installed_edition(JP_MANUAL, "EN").items() if not k.endswith("/Guide.pdf")},
        copies={f"{JP_MANUAL}/Setup.pdf": "ZA/JP/EN/Setup.pdf"},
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
        "locked PDF stays locked in the EU subfolders: no later subfolder begun",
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
]


# --- Playing a scenario -------------------------------------------------------


class Prefix:
    """One Wine prefix, and the user whose Wine runs in it (None: this one)."""

    def __init__(self, build: Path, work: Path, prefix: Path, user: str | None = None, exe: Path | None = None):
        self.exe = exe or build / "Pagewell.exe"  # the program under test
        self.tools = build / "tests/e2e/tools"  # the helpers, of the x86_64 build
        self.work = work  # scratch space that the prefix's user can write
        self.prefix = prefix
        self.drive_c = prefix / "drive_c"
        self.user = user
        self.env = dict(os.environ, WINEPREFIX=str(prefix), LC_ALL="en_US.UTF-8")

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
        with open(log, "wb") as output:  # a file, not a pipe, as in wine()
            return subprocess.Popen(self.command(args, env), env=env, stdout=output, stderr=subprocess.STDOUT)

    def probe(self, *args: str, env=None) -> str:
        result = self.wine(self.tool("probe"), *args, env=env)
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
        for root in MANUAL_ROOTS + (s.package.split("/")[0],):
            shutil.rmtree(self.drive_c / root, ignore_errors=True)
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
        for rel, content in s.outside.items():
            write(self.drive_c / rel, content)
        for name, target in s.hard_links.items():
            (self.drive_c / name).parent.mkdir(parents=True, exist_ok=True)
            os.link(self.drive_c / target, self.drive_c / name)
        package = self.drive_c / s.package
        for rel, content in s.payload.items():
            write(package / rel, content)
        package.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(self.exe, package / "Pagewell.exe")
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
                    entries[rel] = ("file", hashlib.sha256(path.read_bytes()).hexdigest(), st.st_ctime_ns)
                else:
                    entries[rel] = ("file", st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        return entries

    def preconditions(self, s: Scenario, env: dict, scratch: Path) -> list[str]:
        errors = []
        for pattern, names in s.enumeration.items():
            found = self.probe("list", self.c(pattern)).split()
            if found != names:
                errors.append(f"Wine enumerates {pattern} as {found}; the scenario needs {names}")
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
        if s.refuses_copy:
            source = scratch / "refused.pdf"
            source.write_bytes(pdf("must not arrive"))
            self.give_to_user(scratch)
            for rel in s.refuses_copy:
                error = int(self.probe("copy", self.windows_path(source), self.c(rel)))
                if error != ERROR_ACCESS_DENIED:
                    errors.append(f"a plain copy over {rel} gives {error}, not access denied")
        return errors

    def run(self, s: Scenario, index: int) -> list[str]:
        scratch = self.work / f"scenario{index}"
        boxes_dir = scratch / "boxes"
        boxes_dir.mkdir(parents=True)
        self.give_to_user(scratch)
        env = dict(self.env, LC_ALL=s.locale)

        self.reset(s)
        if s.system_drive != "C":
            self.system_drive(s.system_drive)
        try:
            return self.play(s, env, scratch, boxes_dir)
        finally:
            if s.system_drive != "C":
                self.system_drive("C")

    def play(self, s: Scenario, env: dict, scratch: Path, boxes_dir: Path) -> list[str]:
        stop, release, ready = scratch / "stop", scratch / "release", scratch / "ready"
        self.lay(s)
        errors = [f"precondition: {e}" for e in self.preconditions(s, env, scratch)]
        if errors:
            return errors
        before = self.snapshot()

        helpers = []
        if s.lock:
            delay = RELEASE_DELAY_MS if s.lock.released else 0
            locker = [self.tool("locker"), self.c(s.lock.file), self.windows_path(ready)]
            locker += [self.windows_path(release), str(delay)]
            helpers.append(("locker", self.spawn(locker, env, scratch / "locker.log")))
            if not wait_for(ready, 20):
                errors.append("the locker did not take hold of the file")
        clicker = [self.tool("boxclicker"), self.windows_path(boxes_dir), self.windows_path(stop)]
        if s.lock and s.lock.released:
            clicker.append(self.windows_path(release))
        helpers.append(("boxclicker", self.spawn(clicker, env, scratch / "boxclicker.log")))

        trace: list[str] = []
        started = time.monotonic()
        try:
            package = self.drive_c / s.package
            program = self.windows_path(package / "Pagewell.exe")
            result = self.wine(program, env=dict(env, WINEDEBUG=TRACE_WINEDEBUG), cwd=package)
            trace = trace_lines(result.stderr)
            if result.returncode != 0:
                output = (result.stdout + result.stderr).decode(errors="replace").strip()
                errors.append(f"exit code {result.returncode}, expected 0 {output!r}")
        except subprocess.TimeoutExpired:
            errors.append("Pagewell did not end within 60 s")
        seconds = time.monotonic() - started

        stop.touch()
        release.touch()
        for name, process in helpers:
            try:
                if process.wait(timeout=20) != 0:
                    log = (scratch / f"{name}.log").read_text(errors="replace").strip()
                    errors.append(f"{name} ended with {process.returncode}: {log}")
            except subprocess.TimeoutExpired:
                process.kill()
                errors.append(f"{name} did not end")

        if seconds < s.min_seconds:
            errors.append(f"the run took {seconds:.1f} s, less than the {s.min_seconds:.0f} s its waits take")
        after = self.snapshot()
        errors += self.check_files(s, before, after)
        errors += self.check_attributes(s)
        errors += self.check_boxes(s, boxes_dir)
        errors += check_trace(s, trace)
        errors += cross_check(self, s, before, after)
        return errors

    def check_files(self, s: Scenario, before: dict, after: dict) -> list[str]:
        errors = []
        for rel in sorted(before.keys() | after.keys()):
            old, new = before.get(rel), after.get(rel)
            if old == new:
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
            if not (self.drive_c / name).samefile(self.drive_c / target):
                errors.append(f"{name} is no longer a name of {target}")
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


# --- The trace and the package check --------------------------------------------

# Wine 8 shows each OutputDebugStringW call on stderr with this setting.
TRACE_WINEDEBUG = "-all,warn+seh"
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
        f"Pagewell: version file replaced: {JP}Version.txt from C:\\pkg\\ZA\\JP\\EN\\Version.txt",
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
}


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
    args = parser.parse_args()
    global CHECK
    CHECK = args.check

    main_prefix = Prefix(args.build, args.work, Path(os.environ["WINEPREFIX"]), exe=args.exe)
    if args.user:
        user_prefix = Prefix(args.build, args.user_work, args.user_work / "prefix", args.user, exe=args.exe)
    else:
        user_prefix = main_prefix if os.geteuid() != 0 else None

    passed = failed = skipped = 0
    for index, scenario in enumerate(SCENARIOS):
        if args.only not in scenario.name:
            continue
        if scenario.x64_only and args.arch != "x86_64":
            print(f"SKIP {scenario.name} (x86_64 build only: {scenario.x64_only})", flush=True)
            skipped += 1
            continue
        prefix = user_prefix if scenario.unprivileged else main_prefix
        try:
            if prefix is None:
                errors = ["no unprivileged prefix: run.sh makes one when it runs as root"]
            else:
                errors = prefix.run(scenario, index)
        except Exception as error:  # a broken step of the harness fails the scenario, not the run
            errors = [f"harness: {error!r}"]
        print(("PASS " if not errors else "FAIL ") + scenario.name, flush=True)
        for error in errors:
            print(f"    {error}", flush=True)
        passed += not errors
        failed += bool(errors)
    skipped_note = f", {skipped} skipped (x86_64 build only)" if skipped else ""
    print(f"e2e ({args.arch}): {passed} passed, {failed} failed{skipped_note}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
