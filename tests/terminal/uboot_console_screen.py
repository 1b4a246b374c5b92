#!/usr/bin/env python3
"""A real U-Boot console as our terminal screen shows it.

Usage: uboot_console_screen.py TERMINAL_DUMP QEMU UBOOT_IMAGE

U-Boot runs in qemu-system-arm (tests/support/uboot_console.py) and is typed
at as a user would: the autoboot countdown stopped by a key, a command line
mended with Backspace and DEL, lines taken back from the history over longer
ones and edited in the middle. At each step every byte U-Boot sent, from its
first, goes to terminal_dump, and the last rows must read as a terminal
shows them: U-Boot draws all of this in place, with backspaces and spaces.
"""
import os
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from uboot_console import UBootConsole  # noqa: E402

ROWS, COLUMNS = 24, 80
# Long enough that the key stops the countdown however slow this machine is.
BOOTDELAY = 20
DEADLINE = 20.0
UP, LEFT = b"\x1b[A", b"\x1b[D"
BACKSPACE, DEL = b"\x08", b"\x7f"


class Peer:
    """The console's bytes so far, and waiting for what U-Boot ends on."""

    def __init__(self, fd):
        self.fd = fd
        self.stream = b""
        self.sent_at = 0

    def send(self, data):
        self.sent_at = len(self.stream)
        os.write(self.fd, data)

    def wait(self, tail, contains=False):
        """Reads until what came since the last send ends on `tail` (or
        holds it) and returns the stream up to there."""
        end = time.monotonic() + DEADLINE
        while True:
            answer = self.stream[self.sent_at:]
            if contains:
                at = answer.find(tail)
            else:
                at = len(answer) - len(tail) if answer.endswith(tail) else -1
            if at >= 0:
                return self.stream[:self.sent_at + at + len(tail)]
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError(f"U-Boot did not send {tail!r}; its last bytes: {self.stream[-200:]!r}")
            self.stream += os.read(self.fd, 4096)


def rows(dump, data):
    out = subprocess.run([dump, str(ROWS), str(COLUMNS)], input=data, capture_output=True, check=True).stdout
    lines = out.decode("utf-8", "replace").split("\n")[:ROWS]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def matches(row, expected):
    # "…" stands for any text: "U-Boot 20…" is a row beginning so.
    if expected.endswith("…"):
        return row.startswith(expected[:-1])
    return row == expected


def main():
    dump, qemu, image = sys.argv[1:4]
    cases = []  # (name, bytes so far, the last rows expected)
    with UBootConsole(BOOTDELAY, qemu, image) as console:
        peer = Peer(console.fd)

        # The countdown rewrites its number: "20 " then "\b\b\b19 ".
        shown = peer.wait(f"\b\b\b{BOOTDELAY - 1} ".encode(), contains=True)
        cases.append(("countdown", shown, [f"Hit any key to stop autoboot: {BOOTDELAY - 1}"]))
        # A key ends it at " 0", and the prompt follows with no boot tried.
        peer.send(b" ")
        cases.append(("countdown stopped", peer.wait(b"=> "),
                      ["Net:   No ethernet found.", "Hit any key to stop autoboot:  0", "=>"]))

        # Both erase a character: U-Boot echoes each as "\b \b".
        peer.send(b"verxsion" + DEL + BACKSPACE + DEL + BACKSPACE + DEL)
        cases.append(("backspace and DEL", peer.wait(b"\b \b" * 5), ["=> ver"]))
        peer.send(b"sion\r")
        cases.append(("mended command", peer.wait(b"=> "), ["=> version", "U-Boot 20…", "", "…", "…", "=>"]))

        # Up brings the last line back; Left moves back over "world", and
        # what is typed there goes in, U-Boot redrawing the rest after it.
        peer.send(b"echo hello-world\r")
        peer.wait(b"=> ")
        peer.send(UP)
        peer.wait(b"echo hello-world")
        peer.send(LEFT * 5 + b"big-")
        cases.append(("recalled and edited", peer.wait(b"-world" + b"\b" * 5),
                      ["=> echo hello-world", "hello-world", "=> echo hello-big-world"]))
        peer.send(b"\r")
        cases.append(("edited command", peer.wait(b"=> "), ["=> echo hello-big-world", "hello-big-world", "=>"]))

        # Going back through the history, each line is blanked out before
        # the next is drawn: "version" over "echo hello-world".
        peer.send(UP * 3)
        cases.append(("shorter line recalled", peer.wait(b"version"), ["=> version"]))
        peer.send(b"\r")
        cases.append(("recalled command", peer.wait(b"=> "), ["=> version", "U-Boot 20…", "", "…", "…", "=>"]))

    failed = 0
    for name, data, expected in cases:
        ours = rows(dump, data)
        last = ours[-len(expected):]
        if len(last) == len(expected) and all(matches(r, e) for r, e in zip(last, expected)):
            print(f"ok   {name}")
            continue
        failed += 1
        print(f"FAIL {name}: the last rows differ")
        for e in expected:
            print(f"  expected: {e!r}")
        for r in last:
            print(f"  ours:     {r!r}")
    print(f"{len(cases) - failed} of {len(cases)} screens as a terminal shows them")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
