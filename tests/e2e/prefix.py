"""A Wine prefix that plays rows: it lays a row's machine, runs the program
(once, twice at once, or killed at planned moments), takes snapshots of
drive_c, and hands them to the verdicts."""

from __future__ import annotations

import dataclasses
import hashlib
import os
import pwd
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from common import (
    TRACE_WINEDEBUG, WINE, WINE_ERRORS, WineDidNotStart, mounted_at, unmount, wait_for, wine_did_not_start, write
)
from rows import (
    ARCHIVE, Bind, DRIVE_D, ERROR_ACCESS_DENIED, KILL_BUDGET_SECONDS, KillAt, MANUAL_ROOTS, REGISTRY_KEY,
    RELEASE_DELAY_MS, RUN_LOCK, Scenario, Swap, Volume, in_manual, pdf
)
from watchers import FolderWatch, PeakMemory, Swapper, WriteRun, kill_program, program_pids
from verdicts import (
    check_attributes, check_boxes, check_files, check_swap, check_trace, cross_check, expected_names, same_names,
    trace_lines
)


class Prefix:
    """One Wine prefix, and the user whose Wine runs in it (None: this one)."""

    def __init__(self, build_dir: Path, work: Path, prefix: Path, check: Path, user: str | None = None,
                 exe: Path | None = None, sealed_exe: Path | None = None):
        self.exe = exe or build_dir / "Pagewell.exe"  # the program under test
        self.sealed_exe = sealed_exe  # the same program sealed for SEALED_PAYLOAD
        self.tools = build_dir / "tests/e2e/tools"  # the helpers, of the x86_64 build
        self.check = check  # the host build's pagewell-check, whose plan the checked rows are held to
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
        errors += check_swap(self, s, before, after) if s.swap else check_files(self, s, before, after)
        errors += check_attributes(self, s)
        errors += check_boxes(self, s, boxes_dir)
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
            errors += [f"start {start}: {e}" for e in check_files(self, s, before, after)]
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
        errors += check_boxes(self, s, boxes_dir)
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
