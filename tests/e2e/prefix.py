"""A Wine prefix that plays rows: it lays a row's machine, runs the program
(once, or twice at once; killed.py kills it), takes snapshots of drive_c,
and hands them to the verdicts."""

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
    TRACE_WINEDEBUG, WINE, WINE_ERRORS, WineDidNotStart, mounted_at, start_failure, unmount, wait_for, write
)
from killed import play_kills, play_route_kills
from rows import (
    ARCHIVE, Bind, DRIVE_D, ERROR_ACCESS_DENIED, MANUAL_ROOTS, REGISTRY_KEY, RELEASE_DELAY_MS, RUN_LOCK, Scenario, Swap,
    Volume, in_manual, pdf
)
from verdicts import check_attributes, check_boxes, check_files, check_swap, check_trace, cross_check, trace_lines
from watchers import PeakMemory, Swapper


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
        if failure := start_failure("probe.exe", result.returncode, bool(result.stdout), result.stderr):
            raise failure
        if result.returncode != 0:
            raise RuntimeError(f"probe {args[0]} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode()

    def stop_helper(self, name: str, process: subprocess.Popen, log: Path,
                    given_up: list[WineDidNotStart]) -> list[str]:
        """Waits for a helper process told to stop; what is wrong with its end.
        One that Wine did not start goes to given_up too."""
        try:
            if process.wait(timeout=20) == 0:
                return []
        except subprocess.TimeoutExpired:
            process.kill()
            return [f"{name} did not end"]
        said = log.read_text(errors="replace").strip()
        own = any(line.startswith(f"{name}:") for line in said.splitlines())
        if failure := start_failure(f"{name}.exe", process.returncode, own, said.encode()):
            given_up.append(failure)
        return [f"{name} ended with {process.returncode}: {said}"]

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
                return play_kills(self, s, env, scratch)
            if s.route_kills:
                return play_route_kills(self, s, env, scratch)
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
            if failure := start_failure("Pagewell.exe", result.returncode, bool(trace), result.stderr):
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
            errors += self.stop_helper(name, process, scratch / f"{name}.log", not_started)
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
                        if failure := start_failure("Pagewell.exe", run.returncode, bool(trace_lines(said)), said):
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
        errors += self.stop_helper("boxclicker", clicker, scratch / "boxclicker.log", not_started)
        if not_started:
            raise not_started[0]
        errors += check_boxes(self, s, boxes_dir)
        self.notes.append(f"the second run waited for the first in {waited} of {s.double_starts} double starts")
        return errors
