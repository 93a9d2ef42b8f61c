"""What the end-to-end modules share: where Wine and the checkout are, how a
run's Wine output is set, and small file and mount helpers."""

from __future__ import annotations

import subprocess
import time
from pathlib import Path


WINE = "/usr/lib/wine/wine64"
REPO = Path(__file__).resolve().parents[2]

# Wine 8 shows each OutputDebugStringW call on stderr with this setting.
# Wine's own errors stay on: when a process fails to start they are all
# there is to say why.
WINE_ERRORS = "-all,err+all"
TRACE_WINEDEBUG = WINE_ERRORS + ",warn+seh"


class WineDidNotStart(Exception):
    """A Windows process of the row ended before any code of its own ran:
    Wine's loader (or the emulator under a 32-bit one) gave up with exit
    code 1 and no word of the program's. That says nothing of what the row
    tests, so the row is played once more, from the start."""


def start_failure(name: str, code: int, own_output: bool, said: bytes) -> WineDidNotStart | None:
    """The failure to raise when Wine did not start the process, else None."""
    # Neither the program nor a test tool ends with 1 having said nothing.
    if code != 1 or own_output:
        return None
    text = said.decode(errors="replace").strip()
    return WineDidNotStart(f"{name}: exit code 1; Wine said {text[-400:]!r}")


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
