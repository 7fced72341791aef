#!/usr/bin/env python3
"""System test of tools/run's disks, with no window: tools/run runs on a
scratch build folder (TAVRINA_BUILD, a copy of this build's tavrina.img,
which the test then changes as a rebuild would), a scratch disk of one's own
(TAVRINA_DISK) and, in QEMU's place (TAVRINA_QEMU), a script that only
writes down its arguments. The first run copies the default disk; a run
after a rebuild brings the build's files and boot sector code onto it and
keeps the user's files, serial number and label; a disk it cannot update,
or one too full for the new files, is refused and left as it was, and no
machine starts; --fresh starts again from the default disk; an image named
on the command line boots writable and untouched, the build's own
tavrina.img on a snapshot.

    python3 tests/system/test_run.py
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
from harness import build_folder  # noqa: E402

RUN = os.path.join(REPOSITORY, "tools", "run")
IMAGE_BYTES = 1_474_560
MTOOLS = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
# The boot sector's volume serial number and label: the user's, kept.
SERIAL_AND_LABEL = slice(39, 54)
NOTE = b"What I wrote on my disk.\r\n"


def mtools(*arguments, stdin=None):
    return subprocess.run(arguments, env=MTOOLS, input=stdin, capture_output=True, check=True).stdout


def files_on(image):
    """{name: bytes} of the root directory's files."""
    listing = mtools("mdir", "-b", "-i", image, "::").decode().split()
    return {path.removeprefix("::/"): mtools("mtype", "-i", image, path) for path in listing}


def digests(files):
    """{name: SHA-256} of {name: bytes}: a failure's message names the files
    that differ without a diff of their bytes."""
    return {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}


def put(image, name, data):
    mtools("mcopy", "-o", "-i", image, "-", f"::{name}", stdin=data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class RunTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-run-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        build = os.path.join(self.folder, "build")
        os.mkdir(build)
        self.default = os.path.join(build, "tavrina.img")
        shutil.copyfile(os.path.join(build_folder(), "tavrina.img"), self.default)
        self.disk = os.path.join(self.folder, "mine.img")
        self.arguments = os.path.join(self.folder, "qemu-arguments")
        qemu = os.path.join(self.folder, "qemu")
        with open(qemu, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {self.arguments}\n')
        os.chmod(qemu, 0o755)
        # A display, so that tools/run names the window and does not pause
        # for the terminal's note.
        self.env = dict(os.environ, TAVRINA_BUILD=build, TAVRINA_DISK=self.disk, TAVRINA_QEMU=qemu, DISPLAY=":0")
        self.env.pop("WAYLAND_DISPLAY", None)

    def run_tool(self, *arguments, code=0):
        """Runs tools/run in the scratch folder; returns QEMU's arguments (None
        when it did not start) and what tools/run wrote on stderr."""
        if os.path.exists(self.arguments):
            os.remove(self.arguments)
        result = subprocess.run([RUN, *arguments], cwd=self.folder, env=self.env, capture_output=True, text=True)
        self.assertEqual(result.returncode, code, result.stderr)
        qemu = read(self.arguments).decode().splitlines() if os.path.exists(self.arguments) else None
        return qemu, result.stderr

    def drive(self, image, snapshot=False):
        return "if=floppy,format=raw,file=" + image + (",snapshot=on" if snapshot else "")

    def assert_boots(self, qemu, image, snapshot=False, extra=()):
        self.assertIsNotNone(qemu, "QEMU did not start")
        self.assertEqual(qemu[qemu.index("-drive") + 1], self.drive(image, snapshot))
        self.assertEqual(qemu[qemu.index("-display") + 1], "gtk")
        self.assertEqual(qemu[len(qemu) - len(extra):], list(extra))

    def rebuild(self):
        """Changes the scratch build's disk as a new build would: another
        KERNEL, README.TXT and HELLO.EXE, another boot sector code byte."""
        new = {"KERNEL": bytes(range(256)) * 200 + b"new kernel", "README.TXT": b"A new README.\r\n",
               "HELLO.EXE": b"\x7fnew hello" * 300}
        for name, data in new.items():
            put(self.default, name, data)
        image = bytearray(read(self.default))
        image[100] ^= 0xFF
        with open(self.default, "wb") as f:
            f.write(image)

    def test_the_first_run_copies_the_default_disk(self):
        qemu, _ = self.run_tool("-m", "32")
        self.assert_boots(qemu, self.disk, extra=["-m", "32"])
        self.assertEqual(read(self.disk), read(self.default))

    def test_a_run_after_a_rebuild_brings_the_build_onto_the_disk(self):
        self.run_tool()
        put(self.disk, "NOTE.TXT", NOTE)
        mine = bytearray(read(self.disk))
        mine[SERIAL_AND_LABEL] = b"\x12\x34\x56\x78MY DISK    "
        with open(self.disk, "wb") as f:
            f.write(mine)
        self.rebuild()

        qemu, _ = self.run_tool()
        self.assert_boots(qemu, self.disk)
        self.assertEqual(digests(files_on(self.disk)), digests({**files_on(self.default), "NOTE.TXT": NOTE}))
        disk, default = read(self.disk), read(self.default)
        self.assertEqual(disk[SERIAL_AND_LABEL], b"\x12\x34\x56\x78MY DISK    ")
        self.assertEqual(disk[:39] + disk[54:512], default[:39] + default[54:512])
        self.assertEqual(len(disk), IMAGE_BYTES)
        self.assertFalse(os.path.exists(self.disk + ".new"))

    def test_a_disk_it_cannot_update_is_left_as_it_is(self):
        small = os.path.join(self.folder, "small.img")
        mtools("mformat", "-C", "-f", "720", "-i", small, "::")
        cases = [("blank", bytes(IMAGE_BYTES)), ("a 720 KB disk", read(small)),
                 ("cut short", read(self.default)[:IMAGE_BYTES - 512]),
                 ("another file system type", read(self.default)[:54] + b"FAT16   " + read(self.default)[62:])]
        for name, data in cases:
            with self.subTest(name):
                with open(self.disk, "wb") as f:
                    f.write(data)
                qemu, message = self.run_tool(code=1)
                self.assertIsNone(qemu)
                self.assertIn(f"{self.disk} is not a FAT12 1.44 MB disk", message)
                self.assertEqual(read(self.disk), data)

    def test_a_disk_too_full_for_the_build_is_left_as_it_is(self):
        self.run_tool()
        free = IMAGE_BYTES - 33 * 512 - sum((len(data) + 511) // 512 * 512 for data in files_on(self.disk).values())
        put(self.disk, "FULL.BIN", bytes(free))
        before = read(self.disk)
        put(self.default, "KERNEL", files_on(self.default)["KERNEL"] + bytes(512))

        qemu, message = self.run_tool(code=1)
        self.assertIsNone(qemu)
        self.assertIn(f"{self.disk} has no room for this build's files", message)
        self.assertEqual(read(self.disk), before)
        self.assertFalse(os.path.exists(self.disk + ".new"))

    def test_fresh_starts_again_from_the_default_disk(self):
        self.run_tool()
        put(self.disk, "NOTE.TXT", NOTE)
        self.rebuild()
        qemu, _ = self.run_tool("--fresh")
        self.assert_boots(qemu, self.disk)
        self.assertEqual(read(self.disk), read(self.default))
        # An image named with --fresh is not the kept disk: refused.
        own = os.path.join(self.folder, "my.img")
        shutil.copyfile(self.default, own)
        self.assertEqual(self.run_tool("--fresh", "my.img", code=2)[0], None)

    def test_an_image_named_boots_as_it_is(self):
        own = os.path.join(self.folder, "my.img")
        shutil.copyfile(self.default, own)
        put(own, "NOTE.TXT", NOTE)
        before = read(own)
        self.rebuild()
        # Named relative to where the user stands, with QEMU options after it.
        qemu, _ = self.run_tool("my.img", "-m", "32")
        self.assert_boots(qemu, own, extra=["-m", "32"])
        self.assertEqual(read(own), before)
        self.assertFalse(os.path.exists(self.disk), "the kept disk made for another image")
        # The build's own disk is never written.
        qemu, _ = self.run_tool(self.default)
        self.assert_boots(qemu, self.default, snapshot=True)


if __name__ == "__main__":
    unittest.main()
