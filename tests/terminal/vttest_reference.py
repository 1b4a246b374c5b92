#!/usr/bin/env python3
"""vttest's screens as tmux renders them and as our terminal screen does.

Usage: vttest_reference.py TERMINAL_DUMP VTTEST TMUX

Runs vttest (24x80) on a pseudo-terminal, answering its terminal query as a
VT100 would and pressing RETURN through the tests of cursor movement, screen
features and character sets; every screen it asks RETURN on is one case.
Each case's bytes, from vttest's start, go to tmux (a detached session whose
pane prints them raw) and to terminal_dump, and the rows must read the same.
"""
import concurrent.futures
import os
import re
import pty
import select
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time

ROWS, COLUMNS = 24, 80
PROMPTS = (b"Push <RETURN>", b"Enter choice number")
# The menu entries: cursor movements, screen features, character sets.
TESTS = [b"1", b"2", b"3"]
# The DEC special graphics set, from 0x60, as a VT100 draws it (the slanted
# forms of less-or-equal and greater-or-equal, as libvterm has them).
GRAPHICS = dict(zip("`abcdefghijklmnopqrstuvwxyz{|}~", "◆▒␉␌␍␊°±␤␋┘┐┌└┼⎺⎻─⎼⎽├┤┴┬│⩽⩾π≠£·"))
# Where tmux itself falls short of a VT100, the screen as vttest says it must
# read; our rows must read so.


def letters_on_both_margins(rows):
    # "The left/right margins should have letters in order": the last 18 of
    # A to Z in the scroll region, each on its own row. tmux (3.3) breaks the
    # rows where a backspace follows a pending wrap.
    rows[2:20] = [c + " " * 78 + c.lower() for c in "IJKLMNOPQRSTUVWXYZ"]


def line_at_the_bottom(rows):
    # "This line should be at the bottom of the screen": with origin mode on,
    # setting the margins homes the cursor to the region's top; tmux homes it
    # to the screen's.
    rows[23], rows[1] = rows[1], ""


def united_kingdom_set(rows):
    # tmux has no United Kingdom set: its # is a VT100's £.
    rows[7] = rows[7].replace("#", "£")


REFERENCE_GAPS = {
    "test 1, screen 3": letters_on_both_margins,
    "test 1, screen 4": letters_on_both_margins,
    "test 2, screen 11": line_at_the_bottom,
    "test 3, screen 1": united_kingdom_set,
}


def read_until_quiet(fd, quiet=0.1, limit=10.0):
    data = b""
    end = time.time() + limit
    last = time.time()
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            last = time.time()
        elif data and time.time() - last > quiet and data.rstrip().endswith(PROMPTS):
            break
        elif time.time() - last > 10 * quiet and data:
            break
    return data


def capture(vttest):
    """The cases: (name, every byte vttest sent until that screen asked)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "vt100"
        os.execv(vttest, [vttest, f"{ROWS}x{COLUMNS}.{COLUMNS}"])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    stream = read_until_quiet(fd)
    cases = []
    try:
        if b"\x1b[0c" in stream or b"\x1b[c" in stream:
            os.write(fd, b"\x1b[?1;2c")  # a VT100 with advanced video
            stream += read_until_quiet(fd)
        cases.append(("main menu", stream))
        for test in TESTS:
            os.write(fd, test + b"\r")
            for screen in range(1, 20):
                stream += read_until_quiet(fd)
                if stream.rstrip().endswith(b"Enter choice number (0 - 12):"):
                    break
                cases.append((f"test {test.decode()}, screen {screen}", stream))
                os.write(fd, b"\r")
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    return cases


def tmux_rows(tmux, data, folder, n):
    path = os.path.join(folder, f"case{n}")
    with open(path, "wb") as f:
        f.write(data)
    done = path + ".done"
    server = f"comdebug-vttest-{os.getpid()}-{n}"
    base = [tmux, "-L", server, "-f", "/dev/null"]
    subprocess.run(base + ["new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS),
                           f"stty raw -echo; cat '{path}'; touch '{done}'; exec sleep 600"], check=True)
    try:
        end = time.time() + 20
        while not os.path.exists(done) and time.time() < end:
            time.sleep(0.05)
        # What cat wrote is on the screen once two looks agree.
        previous = None
        while time.time() < end:
            rows = subprocess.run(base + ["capture-pane", "-p", "-e"], check=True, capture_output=True).stdout
            if rows == previous:
                break
            previous = rows
            time.sleep(0.1)
    finally:
        subprocess.run(base + ["kill-server"], capture_output=True)
    return [plain(row).rstrip() for row in rows.decode("utf-8", "replace").split("\n")[:ROWS]]


def plain(row):
    """A row of capture-pane -e: its colours dropped, its graphics drawn."""
    row = re.sub("\x1b\\[[0-9;:]*m", "", row)
    out, graphics = [], False
    for c in row:
        if c == "\x0e":
            graphics = True
        elif c == "\x0f":
            graphics = False
        else:
            out.append(GRAPHICS.get(c, c) if graphics else c)
    return "".join(out)


def our_rows(dump, data):
    out = subprocess.run([dump, str(ROWS), str(COLUMNS)], input=data, capture_output=True, check=True).stdout
    return [row.rstrip() for row in out.decode("utf-8", "replace").split("\n")[:ROWS]]


def main():
    dump, vttest, tmux = sys.argv[1:4]
    cases = capture(vttest)
    if len(cases) < 10:
        sys.exit(f"vttest gave only {len(cases)} screens")
    failed = 0
    with tempfile.TemporaryDirectory() as folder:
        # Each case in a tmux server of its own, a few at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            references = list(pool.map(lambda n: tmux_rows(tmux, cases[n][1], folder, n), range(len(cases))))
        for n, (name, data) in enumerate(cases):
            reference = references[n]
            ours = our_rows(dump, data)
            reference += [""] * (ROWS - len(reference))
            ours += [""] * (ROWS - len(ours))
            if name in REFERENCE_GAPS:
                REFERENCE_GAPS[name](reference)
            differing = [r for r in range(ROWS) if reference[r] != ours[r]]
            if differing:
                failed += 1
                print(f"FAIL {name}: rows {[r + 1 for r in differing]} differ")
                for r in differing:
                    print(f"  tmux {r + 1:2}: {reference[r]!r}")
                    print(f"  ours {r + 1:2}: {ours[r]!r}")
            else:
                print(f"ok   {name}")
    print(f"{len(cases) - failed} of {len(cases)} screens as tmux renders them")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
