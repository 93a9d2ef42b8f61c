"""The killed rows: the program killed again and again, at moments of the
version file's write or at the file events of a whole route, and what each
kill and the last, whole run must leave."""

from __future__ import annotations

import os
import subprocess
import time
import typing
from pathlib import Path

from common import write
from rows import ARCHIVE, KILL_BUDGET_SECONDS, KillAt, Scenario, in_manual
from verdicts import cross_check, expected_names, same_names
from watchers import FolderWatch, WriteRun, kill_program, program_pids

if typing.TYPE_CHECKING:  # prefix.py imports this module
    from prefix import Prefix


def play_kills(prefix: Prefix, s: Scenario, env: dict, scratch: Path) -> list[str]:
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
    errors = lay_row(prefix, s, env, scratch)
    if errors:
        return errors
    folder = prefix.drive_c / kills.folder
    version_name = Path(kills.version_file).name
    old = s.installed[kills.version_file]
    new = s.payload[s.copies[kills.version_file]]
    program = program_of(prefix, s)
    first_before = prefix.snapshot()

    def version_state() -> str | None:
        """"old" or "new", or what is wrong with the installed version file."""
        names = same_names(folder, version_name)
        if len(names) != 1:
            return f"{len(names)} version files {names}"
        content = (folder / names[0]).read_bytes()
        if content in (old, new):
            return "old" if content == old else "new"
        return f"{names[0]} holds {len(content)} bytes, neither the old ({len(old)}) nor the new ({len(new)}) whole"

    restore_installed(prefix, s, folder)
    whole = watched_run(prefix, program, env, scratch, folder, version_name, len(new))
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
        restore_installed(prefix, s, folder)
        run = watched_run(prefix, program, env, scratch, folder, version_name, len(new), share=at.share,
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
    prefix.notes.append(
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
    restore_installed(prefix, s, folder)
    leftovers = {n for n in os.listdir(folder) if n.casefold() not in expected_names(s, kills.folder)}

    def version_replaced() -> list[str]:
        if version_state() != "new":
            return [f"the last run did not replace the version file: {version_state()}"]
        return []

    def one_name_each() -> list[str]:
        names = os.listdir(folder)
        if len({n.casefold() for n in names}) != len(names):
            return [f"after the last run the manual folder holds names that differ in case only: {sorted(names)}"]
        return []

    return errors + last_run(prefix, s, kills.folder, program, env, first_before, version_replaced,
                             one_name_each, leftovers)


def play_route_kills(prefix: Prefix, s: Scenario, env: dict, scratch: Path) -> list[str]:
    """The row killed at its route's file events (see RouteKills). After
    every kill each PDF of the route and the version file is the old or
    the new one, whole, with the attribute byte it was laid with (the new
    file takes the installed one's). Every run starts from the installed
    files as laid, whatever the killed runs left beside them; the last
    run must complete the update and leave no name of its own."""
    kills = s.route_kills
    errors = lay_row(prefix, s, env, scratch)
    if errors:
        return errors
    folder = prefix.drive_c / kills.folder
    program = program_of(prefix, s)
    cwd = prefix.drive_c / s.package
    first_before = prefix.snapshot()

    def relay() -> None:
        restore_installed(prefix, s, folder)
        prefix.give_to_user(folder)
        for value in sorted(set(s.attributes_before.values())):
            prefix.probe("setattr", f"{value:x}", *(prefix.c(rel) for rel, v in s.attributes_before.items() if v == value))

    def states() -> list[str]:
        found = []
        rels = sorted(s.copies)
        for rel in rels:
            names = same_names(prefix.drive_c / Path(rel).parent, Path(rel).name)
            old, new = s.installed.get(rel), s.payload[s.copies[rel]]
            if not names:
                if old is not None:
                    found.append(f"{rel} is missing")
                continue
            content = (prefix.drive_c / Path(rel).parent / names[0]).read_bytes()
            if len(names) != 1 or content not in (old, new):
                found.append(f"{rel} holds {len(content)} bytes, neither the old nor the new whole")
        laid = [rel for rel in rels if rel in s.attributes_before and same_names(
            prefix.drive_c / Path(rel).parent, Path(rel).name)]
        if laid:
            for rel, got in zip(laid, prefix.probe("attrib", *(prefix.c(rel) for rel in laid)).split()):
                if got != f"0x{s.attributes_before[rel] | ARCHIVE:02x}":
                    found.append(f"{rel} has the attributes {got}, laid with 0x{s.attributes_before[rel]:02x}")
        return found

    def run_until(events_wanted: int | None) -> tuple[int, bool]:
        """Runs the program; kills it once the folder showed that many
        events. The events seen, and whether the kill found it running."""
        watch = FolderWatch(folder, pdfs=True)
        seen, alive = 0, False
        try:
            process = start_program(prefix, program, env, cwd, scratch)
            deadline = time.monotonic() + 60
            pids: list[int] = []
            while process.poll() is None and time.monotonic() < deadline:
                if not pids:
                    pids = program_pids(program, prefix.prefix)
                seen += len(watch.events(0.005))
                if events_wanted is not None and seen >= events_wanted:
                    alive = kill_program(process, pids or program_pids(program, prefix.prefix))
                    return seen, alive
            if process.poll() is None:
                kill_program(process, pids or program_pids(program, prefix.prefix))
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
    prefix.notes.append(f"{len(points)} kills at file events 1 to {total} of a clean run, "
                      f"{alive_kills} of them while the program ran")
    if alive_kills < len(points) / 2:
        errors.append(f"only {alive_kills} of {len(points)} kills found the program running")

    relay()
    return errors + last_run(prefix, s, kills.folder, program, env, first_before, lambda: [],
                             lambda: [f"after the last run: {e}" for e in states() if "attributes" in e])


def lay_row(prefix: Prefix, s: Scenario, env: dict, scratch: Path) -> list[str]:
    """Lays the row's files; what its preconditions find wrong."""
    prefix.lay(s)
    return [f"precondition: {e}" for e in prefix.preconditions(s, env, scratch)]


def program_of(prefix: Prefix, s: Scenario) -> str:
    """The Windows path of the row's program, in its package folder."""
    return prefix.windows_path(prefix.drive_c / s.package / "Pagewell.exe")


def last_run(prefix: Prefix, s: Scenario, folder_rel: str, program: str, env: dict, first_before: dict,
             before_payload: typing.Callable[[], list[str]], after_payload: typing.Callable[[], list[str]],
             leftovers: typing.AbstractSet[str] = frozenset()) -> list[str]:
    """The last run of a killed row, to its end, from the installed files
    as the caller put them back, whatever the killed runs left beside
    them (leftovers, named so in its errors): it must exit 0, leave every
    copy's target holding the payload's file and no name in the manual
    folder but the expected ones, and write nothing outside the manual
    folders. The row's own checks of the result come before and after the
    payload's."""
    errors = []
    folder = prefix.drive_c / folder_rel
    before = prefix.snapshot()
    result = prefix.wine(program, env=env, cwd=prefix.drive_c / s.package)
    after = prefix.snapshot()
    if result.returncode != 0:
        errors.append(f"the last run: exit code {result.returncode}, expected 0")
    errors += before_payload()
    errors += payload_not_held(prefix, s)
    errors += after_payload()
    expected = expected_names(s, folder_rel)
    for name in sorted(os.listdir(folder)):
        if name.casefold() not in expected:
            was = " (left by a killed run)" if name in leftovers else ""
            errors.append(f"after the last run the manual folder holds {name}{was}")
    errors += written_outside(first_before, after)
    errors += cross_check(prefix, s, before, after)
    return errors


def payload_not_held(prefix: Prefix, s: Scenario) -> list[str]:
    """The copies' targets that, after the last run, are not one name (in
    any letter case) holding the payload's file."""
    errors = []
    for rel, source in s.copies.items():
        names = same_names(prefix.drive_c / Path(rel).parent, Path(rel).name)
        if len(names) != 1 or (prefix.drive_c / Path(rel).parent / names[0]).read_bytes() != s.payload[source]:
            errors.append(f"after the last run {rel} does not hold the payload's {source}")
    return errors


def written_outside(first_before: dict, after: dict) -> list[str]:
    """What the runs of a killed row changed outside the manual folders,
    from the first snapshot to the last."""
    return [f"written outside the manual folders: {rel}" for rel in sorted(first_before.keys() | after.keys())
            if not in_manual(rel) and first_before.get(rel) != after.get(rel)]


def restore_installed(prefix: Prefix, s: Scenario, folder: Path) -> None:
    """Puts the installed files of the folder back as laid and removes
    the copies' targets that were not installed, in any letter case;
    leaves every other name in the folder alone."""
    known = {Path(rel).name for rel in s.installed.keys() | s.copies.keys() if (prefix.drive_c / rel).parent == folder}
    for name in known:
        for existing in same_names(folder, name):
            (folder / existing).unlink()
    for rel, content in s.installed.items():
        if (prefix.drive_c / rel).parent == folder:
            write(prefix.drive_c / rel, content)


def start_program(prefix: Prefix, program: str, env: dict, cwd: Path, scratch: Path) -> subprocess.Popen:
    """Starts the program of a killed run, its output into the scratch
    folder's killed-run.log."""
    with open(scratch / "killed-run.log", "wb") as log:
        return subprocess.Popen(prefix.command([program], env), env=env, cwd=cwd, stdout=log,
                                stderr=subprocess.STDOUT)


def watched_run(prefix: Prefix, program: str, env: dict, scratch: Path, folder: Path, version_name: str,
                size: int, share: float | None = None, after_full: float | None = None) -> WriteRun:
    """Runs the program, watching the folder (see WriteRun). With share,
    kills it once a file there holds that share of `size` bytes (the new
    version file's); with after_full, that many seconds after one holds
    them all; otherwise lets it end."""
    cwd = prefix.drive_c / Path(*program[3:].split("\\")).parent  # the package folder
    run = WriteRun(folder, version_name, size)
    kill = share is not None or after_full is not None
    watch = FolderWatch(folder)
    try:
        process = start_program(prefix, program, env, cwd, scratch)
        deadline = time.monotonic() + 60
        pids: list[int] = []
        while process.poll() is None:
            now = time.monotonic()
            if now > deadline:
                kill_program(process, pids or program_pids(program, prefix.prefix))
                run.error = "the program did not end within 60 s"
                return run
            if run.began is None:
                # Until the write begins, so that the kill need not look:
                # a 32-bit program's own process appears a little after
                # its launcher.
                pids = program_pids(program, prefix.prefix)
            due = None if after_full is None or run.full is None else run.full + after_full
            if kill and ((share is not None and run.held >= share * size) or (due is not None and now >= due)):
                run.killed_running = kill_program(process, pids or program_pids(program, prefix.prefix))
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
