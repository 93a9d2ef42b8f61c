"""What a played row is judged by: the files changed against the row's
copies, a swap's decoy, attributes, warning boxes, the trace and the
package check's plan."""

from __future__ import annotations

import json
import os
import subprocess
import typing
from pathlib import Path

from rows import BOX_INFO, Scenario, in_manual

if typing.TYPE_CHECKING:  # prefix.py imports this module
    from prefix import Prefix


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
    if s.trace is None:
        return []
    expected = list(s.trace)
    if trace == expected:
        return []
    return ["trace differs:", *(f"  got      {line}" for line in trace), *(f"  expected {line}" for line in expected)]


def cross_check(prefix: Prefix, s: Scenario, before: dict, after: dict) -> list[str]:
    """Runs the package check on the scenario's package and compares its plan
    for this computer with the files that the run changed."""
    if s.checked is None:
        return []
    if not prefix.check.is_file():
        return [f"cross-check: {prefix.check} is missing; build the host preset first"]
    region, edition = s.checked
    package = prefix.drive_c / s.package
    result = subprocess.run([str(prefix.check), "--json", str(package)], capture_output=True, timeout=60)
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


def check_files(prefix: Prefix, s: Scenario, before: dict, after: dict) -> list[str]:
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
        path = prefix.drive_c / rel
        if not path.is_file():
            errors.append(f"missing after the run: {rel}")
        elif path.read_bytes() != s.payload[source]:
            errors.append(f"{rel} does not hold the payload's {source}")
    for rel in sorted(s.new_dirs):
        if not (prefix.drive_c / rel).is_dir():
            errors.append(f"folder not created: {rel}")
    for rel, content in s.installed.items():
        if rel not in s.copies and (prefix.drive_c / rel).read_bytes() != content:
            errors.append(f"{rel} changed")
    for rel, content in s.outside.items():
        if (prefix.drive_c / rel).read_bytes() != content:
            errors.append(f"{rel}, outside the manual, changed")
    for name, target in s.hard_links.items():
        # A copy's target is replaced as a name: a file of its own now.
        if name in s.copies and (prefix.drive_c / name).samefile(prefix.drive_c / target):
            errors.append(f"{name} is still a name of {target}: written through, not replaced")
        elif name not in s.copies and not (prefix.drive_c / name).samefile(prefix.drive_c / target):
            errors.append(f"{name} is no longer a name of {target}")
    return errors

def check_swap(prefix: Prefix, s: Scenario, before: dict, after: dict) -> list[str]:
    """After a swap during the box: the decoy holds exactly what was laid
    there (no PDF, no version file, no other write); the link still
    stands at the name; in the moved original each file is its old or its
    new content whole, and the version file is new only if every PDF is;
    the rest of drive_c is as it was."""
    swap = s.swap
    errors = []
    decoy = prefix.drive_c / swap.decoy
    found = {p.relative_to(decoy).as_posix() for p in decoy.rglob("*") if not p.is_dir()}
    for rel in sorted(found - swap.decoy_files.keys()):
        errors.append(f"landed in the decoy: {swap.decoy}/{rel}")
    for rel, content in swap.decoy_files.items():
        path = decoy / rel
        if not path.is_file():
            errors.append(f"removed from the decoy: {swap.decoy}/{rel}")
        elif path.read_bytes() != content:
            errors.append(f"overwritten in the decoy: {swap.decoy}/{rel}")
    link = prefix.drive_c / swap.folder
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
        path = prefix.drive_c / moved(rel)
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

def check_attributes(prefix: Prefix, s: Scenario) -> list[str]:
    if not s.attributes_after:
        return []
    paths = list(s.attributes_after)
    reported = prefix.probe("attrib", *(prefix.c(rel) for rel in paths)).split()
    return [
        f"attributes of {rel}: {got}, expected 0x{s.attributes_after[rel]:02x}"
        for rel, got in zip(paths, reported)
        if got != f"0x{s.attributes_after[rel]:02x}"
    ]

def check_boxes(prefix: Prefix, s: Scenario, boxes_dir: Path) -> list[str]:
    errors = []
    texts = sorted(boxes_dir.glob("box*.txt"))
    if len(texts) != s.boxes:
        errors.append(f"{len(texts)} warning boxes, expected {s.boxes}")
    if not texts or s.text_id is None:
        return errors
    # The expected text comes from the program's own text source.
    expected_file = boxes_dir / "expected.txt"
    prefix.probe("text", str(s.text_id), prefix.windows_path(expected_file))
    expected = expected_file.read_bytes()
    for text in texts:
        shown = text.read_bytes()
        if shown != expected:
            errors.append(f"{text.stem} shows {shown.decode()!r}, not {s.text_id}: {expected.decode()!r}")
        info = text.with_suffix(".info").read_text(encoding="utf-8")
        if info != BOX_INFO:
            errors.append(f"{text.stem} is {info!r}, expected {BOX_INFO!r}")
    return errors
