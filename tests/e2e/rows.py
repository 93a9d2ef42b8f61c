"""The end-to-end rows: each Scenario says what a machine holds before the
run, what the run must leave, and what its trace and the package check
must say."""

from __future__ import annotations

import dataclasses
import typing
from pathlib import Path

from common import REPO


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


class Checked(typing.NamedTuple):
    """One of the computers in the package check's plan (pagewell-check
    --json), by its region and installed edition. A row that is that
    computer must change exactly the files the check plans for it, with the
    content it plans."""
    region: str
    edition: str | None  # None: the subfolder and ZBC routes, which read no edition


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
    # The trace read whole, line for line: what support staff would see.
    # None: only the lines of trace_has are looked for.
    trace: tuple[str, ...] | None = None
    # The computer of the package check that this row's machine is, whose
    # plan the files the run changed must match. None: a machine the check
    # does not model (no key, a lock, a swap, a full volume...), or one
    # whose changes a plan cannot say.
    checked: Checked | None = None


# --- Building blocks of the table ---------------------------------------------


def language_folder(region: str, code: str, chapters=("Guide", "Setup")) -> dict[str, bytes]:
    base = f"ZA/{region}/{code}/"
    files = {f"{base}{c}.pdf": pdf(f"{region} {code} 2.0 {c}") for c in chapters}
    files[f"{base}Version.txt"] = version(f"Orvik User Guide 2.0 {code}")
    return files


def zbc_folder(region: str, chapters=("Guide",)) -> dict[str, bytes]:
    """A ZBC region folder (the ZBC folder itself for no region): each
    chapter in a subfolder of its own, and a Version.txt."""
    base, label = (f"ZBC/{region}/", f"ZBC {region}") if region else ("ZBC/", "ZBC")
    files = {f"{base}Version.txt": version(f"Orvik User Guide 2.0 {label}")}
    files.update({f"{base}{c}/{c}.pdf": pdf(f"{label} {c}") for c in chapters})
    return files


def zbc_copies(region: str, chapters=("Guide",), drive: str = "") -> dict[str, str]:
    """The ZBC route: each chapter subfolder of the region folder into one of
    the ZBC manual folder, and Version.txt as its version.txt."""
    base, manual = f"ZBC/{region}/" if region else "ZBC/", f"{drive}{ZBC_MANUAL}"
    copies = {f"{manual}/{c}/{c}.pdf": f"{base}{c}/{c}.pdf" for c in chapters}
    copies[f"{manual}/version.txt"] = f"{base}Version.txt"
    return copies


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


def per_language(name: str, registry: dict, region: str, folder: str, code: str, decoys: list,
                 trace: tuple[str, ...] | None = None) -> Scenario:
    """A per-language update, on a computer that the package check models.
    The decoys are (region, code) folders that the run must leave alone:
    another edition, or another region of the folder."""
    payload = language_folder(region, code)
    for decoy in decoys:
        payload.update(language_folder(*decoy))
    return Scenario(
        name,
        registry,
        installed=installed_edition(folder, code),
        payload=payload,
        copies=language_copies(folder, region, code),
        trace=trace,
        checked=Checked(region, code),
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


def chapters_update(name: str, **fields) -> Scenario:
    """The typical run with the three chapters installed and in the payload,
    found in their order; each copied unless a row says otherwise."""
    row = dict(
        installed=CHAPTERS_INSTALLED,
        payload=CHAPTERS_PAYLOAD,
        copies=language_copies(JP_MANUAL, "JP", "EN", CHAPTERS),
        enumeration=CHAPTER_ORDER,
    )
    row.update(fields)
    return jp_en_update(name, **row)


def locked_released(locale: str, ui_language: int, text_id: int) -> Scenario:
    """Chapter2 is held open and let go during the retries: one box in the
    user's language, then every file and the version file make it."""
    return chapters_update(
        f"locked PDF released during the retries, {locale} (UI {ui_language}, text {text_id})",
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
        checked=Checked("JP", "EN"),
    )


# The trace lines of the JP manual folder.
JP = "C:\\Program Files\\Quenda\\Manual\\"
LOCKED_RETRIES = tuple(f"Pagewell: retry {n} of 5: failed, error 32" for n in range(1, 6))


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
    # The copies, for this row: the content each file may hold if it was
    # written at all; the checks of check_swap apply instead of check_files.
    return chapters_update(
        name,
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
    per_language("ZA JP, edition EN", JP_KEY, "JP", JP_MANUAL, "EN", [("JP", "J")], trace=(
        "Pagewell: package folder C:\\pkg\\, payload ZA",
        "Pagewell: registry: dwLocation = 4316",
        f"Pagewell: region JP, manual folder {JP}, version file {JP}version.txt",
        f'Pagewell: installed edition EN, from the line "Orvik User Guide 1.0 EN" of {JP}version.txt',
        "Pagewell: route: per-language, edition EN, folder C:\\pkg\\ZA\\JP\\EN",
        f"Pagewell: copied 2 of 2 PDFs from C:\\pkg\\ZA\\JP\\EN to {JP}",
        f"Pagewell: version file replaced: {JP}version.txt from C:\\pkg\\ZA\\JP\\EN\\Version.txt",
    )),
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
        checked=Checked("EU", None),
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
        payload={**zbc_folder("US", ("Guide", "Setup")), "ZBC/JP/Guide/Guide.pdf": pdf("ZBC JP Guide")},
        copies=zbc_copies("US", ("Guide", "Setup")),
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide", f"{ZBC_MANUAL}/Setup"},
        checked=Checked("US", None),
    ),
    Scenario(
        "ZBC overrides the JP manual folder, which stays as it was",
        JP_KEY,
        installed=installed_edition(JP_MANUAL, "EN"),
        payload=zbc_folder("JP"),
        copies=zbc_copies("JP"),
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide"},
        checked=Checked("JP", None),
    ),
    Scenario(
        # The region code is empty, so the region folder is the ZBC folder
        # itself, C:\pkg\ZBC\ with a doubled backslash before the pattern.
        "ZBC without the registry key walks the ZBC folder itself",
        None,
        installed={},
        payload=zbc_folder(""),
        copies=zbc_copies(""),
        new_dirs=ZBC_NEW_DIRS | {f"{ZBC_MANUAL}/Guide"},
    ),
    jp_en_update("ZA without the registry key: nothing", registry=None, copies={}, trace=(
        "Pagewell: package folder C:\\pkg\\, payload ZA",
        "Pagewell: registry: key HKLM\\SOFTWARE\\Quenda Corporation\\Shared Info not found",
        "Pagewell: no route: no installed version file",
    )),
    jp_en_update(
        "no payload beside the executable: nothing",
        payload={"Docs/Readme.pdf": pdf("not a payload")},
        copies={},
    ),
    # The folders above the package are the user's: a package unpacked into
    # C:\EUROPE\ or C:\ZBCtool\ still updates the manual folder itself.
    jp_en_update("package folder named EUROPE: files go into the manual folder itself", package="EUROPE",
                 checked=Checked("JP", "EN")),
    jp_en_update("package folder named ZBCtool: files go into the manual folder itself", package="ZBCtool",
                 checked=Checked("JP", "EN")),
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
        checked=Checked("JP", "EN"),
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
        payload=zbc_folder("US"),
        copies=zbc_copies("US", drive=f"{DRIVE_D}/"),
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
        chapters_update(
            f"an installed PDF held open ({what}): the box, and replaced once let go",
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
    chapters_update(
        "an installed PDF held open for its attributes alone: no box, that PDF not replaced, the version file kept",
        copies={f"{JP_MANUAL}/{c}.pdf": f"ZA/JP/EN/{c}.pdf" for c in ("Chapter1", "Chapter3")},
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
    chapters_update(
        "locked PDF stays locked: cancel after five retries",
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
        trace=(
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
        ),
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
    # that write (see killed.play_kills): the installed version file is the old one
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
        checked=Checked("JP", "EN"),  # its last run only, the one that runs to its end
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
        payload=zbc_folder("US"),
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
        checked=Checked("JP", "EN"),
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


def in_manual(rel: str) -> bool:
    return any(rel == root or rel.startswith(root + "/") for root in MANUAL_ROOTS)
