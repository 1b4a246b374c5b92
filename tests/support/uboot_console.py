#!/usr/bin/env python3
"""A real U-Boot console on a pseudo-terminal: U-Boot for QEMU's ARM virt
board, run in qemu-system-arm with its serial port on a pty.

Usage: uboot_console.py [--bootdelay SECONDS] [--qemu PATH] [--image PATH]

Prints the device's path on the first line, then runs until SIGTERM, SIGINT
or SIGHUP, and ends qemu with it. Tests in Python use UBootConsole instead.

QEMU drops what the board writes while nobody holds the pty open, so the
board starts paused, the pty is opened and held, and only then does the
board run: whoever opens the device later still reads the boot from its
first byte, unless it flushes the input (up to the pty's 4 KiB buffer; past
that the board waits).

U-Boot counts 2 s down before it boots; --bootdelay gives it an environment
in flash that differs from its default one only there, for a peer that has
to stop the countdown with time to spare.
"""
import argparse
import ctypes
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

QEMU = "qemu-system-arm"
IMAGE = "/usr/lib/u-boot/qemu_arm/u-boot.bin"
# Where this build keeps its environment: at the start of the virt board's
# second flash bank (64 MiB), CONFIG_ENV_SIZE long, CRC32 first.
FLASH_SIZE = 64 << 20
ENV_SIZE = 0x40000
PR_SET_PDEATHSIG = 1


def default_environment(image):
    """The image's built-in environment: its name=value strings, in order."""
    data = open(image, "rb").read()
    if data.count(b"\0bootdelay=") != 1:
        raise RuntimeError(f"{image}: no single built-in bootdelay")
    start = data.find(b"\0bootdelay=") + 1
    end = data.find(b"\0\0", start) + 1
    # Back from bootdelay while the strings before it are name=value too.
    name = re.compile(rb"[A-Za-z_][A-Za-z0-9_.]*=")
    while True:
        previous = data.rfind(b"\0", 0, start - 1) + 1
        if not name.match(data[previous:start - 1]):
            break
        start = previous
    entries = data[start:end].split(b"\0")[:-1]
    if not any(e.startswith(b"bootcmd=") for e in entries):
        raise RuntimeError(f"{image}: the built-in environment has no bootcmd")
    return entries


def write_flash(path, image, bootdelay):
    entries = [f"bootdelay={bootdelay}".encode() if e.startswith(b"bootdelay=") else e
               for e in default_environment(image)]
    data = (b"\0".join(entries) + b"\0\0").ljust(ENV_SIZE - 4, b"\0")
    with open(path, "wb") as f:
        f.write(struct.pack("<I", zlib.crc32(data)) + data)
        f.truncate(FLASH_SIZE)  # sparse


def die_with_parent():
    # qemu must not outlive whoever started it, even one killed outright.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class UBootConsole:
    """U-Boot running, its console at `path`, held open raw as `fd`."""

    def __init__(self, bootdelay=None, qemu=QEMU, image=IMAGE, deadline=30.0):
        self.bootdelay = bootdelay
        self.qemu = qemu
        self.image = image
        self.deadline = deadline
        self.path = None
        self.fd = None
        self._process = None
        self._folder = None
        self._pending = b""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def _start(self):
        command = [self.qemu, "-M", "virt", "-m", "64", "-nodefaults", "-display", "none",
                   "-bios", self.image, "-serial", "pty", "-qmp", "stdio", "-S"]
        if self.bootdelay is not None:
            self._folder = tempfile.mkdtemp(prefix="comdebug-uboot.")
            flash = os.path.join(self._folder, "flash1.img")
            write_flash(flash, self.image, self.bootdelay)
            command += ["-drive", f"if=pflash,index=1,format=raw,readonly=on,file={flash}"]
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         preexec_fn=die_with_parent)
        self._reply()  # the greeting
        self._remove_folder()  # the flash is open: nothing is left behind, however we end
        self._command("qmp_capabilities")
        for chardev in self._command("query-chardev"):
            if chardev["label"] == "serial0" and chardev["filename"].startswith("pty:"):
                self.path = chardev["filename"][4:]
        if not self.path:
            raise RuntimeError("qemu made no pty for the serial port")
        # qemu made it raw; held open, nothing the board writes is lost.
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        self._command("cont")

    def _command(self, name):
        self._process.stdin.write(json.dumps({"execute": name}).encode() + b"\n")
        self._process.stdin.flush()
        while True:
            reply = self._reply()
            if "error" in reply:
                raise RuntimeError(f"qemu: {name}: {reply['error']}")
            if "return" in reply:
                return reply["return"]
            # an event: read on

    def _reply(self):
        out = self._process.stdout.fileno()
        end = time.monotonic() + self.deadline
        # qemu also tells on stdout where the pty went, as plain text.
        while not re.search(rb"^{.*\n", self._pending, re.M):
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError("qemu did not answer")
            if select.select([out], [], [], left)[0]:
                chunk = os.read(out, 4096)
                if not chunk:
                    raise RuntimeError(f"qemu ended (status {self._process.wait()})")
                self._pending += chunk
        reply = re.search(rb"^{.*\n", self._pending, re.M)
        self._pending = self._pending[reply.end():]
        return json.loads(reply.group())

    def wait(self):
        """Until qemu ends; its exit status."""
        return self._process.wait()

    def close(self):
        if self._process is not None:
            self._process.kill()
            self._process.wait()
            for pipe in (self._process.stdin, self._process.stdout):
                pipe.close()
            self._process = None
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self._remove_folder()

    def _remove_folder(self):
        if self._folder is not None:
            shutil.rmtree(self._folder, ignore_errors=True)
            self._folder = None


def main():
    parser = argparse.ArgumentParser(description="U-Boot's console on a pseudo-terminal")
    parser.add_argument("--bootdelay", type=int)
    parser.add_argument("--qemu", default=QEMU)
    parser.add_argument("--image", default=IMAGE)
    options = parser.parse_args()

    def stop(*_):
        raise SystemExit(0)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stop)
    with UBootConsole(options.bootdelay, options.qemu, options.image) as console:
        print(console.path, flush=True)
        status = console.wait()
    return f"qemu ended (status {status})"


if __name__ == "__main__":
    sys.exit(main())
