"""Threads and processes that watch or change a run from outside: the
swapper, inotify on a folder, the peak memory sampler and the kill of
the program's Wine processes."""

from __future__ import annotations

import ctypes
import os
import select
import subprocess
import struct
import threading
import time
from pathlib import Path

from rows import Swap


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
