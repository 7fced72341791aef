#!/usr/bin/env python3
"""System tests of the writing services on the booted system, as the test
program WRITER uses them: files made, replaced, renamed and deleted, read
back by mtools and judged by fsck.fat -n once the emulator has stopped; a
write-protected disk; a full disk; files a program leaves being written,
by its exit or a fault.

    python3 tests/system/test_writing.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import build_image  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402
import programs  # noqa: E402

TOOLS_PATH = "/usr/sbin:/sbin:" + os.environ.get("PATH", "")
# What WRITER prints for each service's answer (TvFileResult).
DONE, DISK_FULL, WRITE_PROTECTED = 1, 6, 7
FAULT_LINE = "Halp_ECT_DivideByZero() "


def pattern(size, seed):
    """The bytes WRITER writes."""
    return bytes((i * 7 + i // 512 * 13 + seed * 101 + 1) & 0xFF for i in range(size))


def tool(*command, check=True):
    return subprocess.run(command, capture_output=True, env={**os.environ, "PATH": TOOLS_PATH}, check=check)


def fsck(image):
    """fsck.fat -n: its exit code and report."""
    result = tool("fsck.fat", "-n", image, check=False)
    return result.returncode, result.stdout.decode("ascii", "replace")


def files_on(image, folder):
    """Every file of the image as mtools reads it: {name: bytes}."""
    out = tempfile.mkdtemp(dir=folder)
    tool("mcopy", "-s", "-n", "-i", image, "::*", out + "/", check=False)
    found = {}
    for name in os.listdir(out):
        with open(os.path.join(out, name), "rb") as f:
            found[name] = f.read()
    return found


def written_until(fail_at, piece=4096, run=9216):
    """What WRITER's writes of piece bytes each took in all when the disk
    refused the track side that would end at fail_at bytes: a call takes
    the bytes before the piece that filled the failing track side."""
    total = 0
    while total + piece < fail_at:
        total += piece
    return max(total, fail_at - run)


def lines(*answers):
    return [f"WRITER: {what} {value}" for what, value in answers]


class WritingTest(BootedTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-writing-")
        old = os.path.join(cls.folder, "OLD.TXT")
        with open(old, "wb") as f:
            f.write(pattern(3000, 9))
        cls.image = build_image(os.path.join(cls.folder, "writing.img"), [programs.program("WRITER"), old])

    def run_machine(self, commands, image=None, write_protected=False):
        """Boots, types each command and waits for its lines and the
        prompt, stops: the disk as the machine left it, in a file."""
        machine = Machine(image or self.image, timeout=self.TIMEOUT, write_protected=write_protected)
        machine.start()
        try:
            machine.expect_screen(BOOT_LINES + [PROMPT])
            for command, expected in commands:
                machine.type_text("cls\n")
                machine.expect_screen([PROMPT], (4, 0))
                machine.type_text(command + "\n")
                machine.expect_screen([PROMPT + command, *expected, PROMPT], (4, len(expected) + 1))
        finally:
            machine.stop()
        path = tempfile.mktemp(dir=self.folder, suffix=".img")
        with open(path, "wb") as f:
            f.write(machine.final_disk)
        return path

    def assert_sound(self, image):
        code, report = fsck(image)
        self.assertEqual(code, 0, report)

    def original_files(self):
        return files_on(self.image, self.folder)

    def test_files_made_replaced_renamed_and_deleted_are_on_the_disk(self):
        before = self.original_files()
        image = self.run_machine([
            ("writer make NEW.BIN 20000 1", lines(("create", DONE), ("written", 20000), ("close", DONE))),
            ("writer make OLD.TXT 700 2", lines(("create", DONE), ("written", 700), ("close", DONE))),
            ("writer text NOTE.TXT Saved by Tavrina OS", lines(("create", DONE), ("written", 21), ("close", DONE))),
            ("writer make GONE.BIN 1000 3", lines(("create", DONE), ("written", 1000), ("close", DONE))),
            ("writer ren NEW.BIN RENAMED.BIN", lines(("rename", DONE))),
            ("writer del GONE.BIN", lines(("delete", DONE))),
            ("type note.txt", ["Saved by Tavrina OS", ""]),
        ])
        self.assert_sound(image)
        expected = dict(before, **{"OLD.TXT": pattern(700, 2), "RENAMED.BIN": pattern(20000, 1),
                                   "NOTE.TXT": b"Saved by Tavrina OS\r\n"})
        self.assertEqual(files_on(image, self.folder), expected)

    def test_a_write_protected_disk_is_refused_and_kept_byte_for_byte(self):
        image = self.run_machine([
            ("writer make NEW.BIN 20000 1",
             lines(("create", DONE), ("written", written_until(9216)), ("close", WRITE_PROTECTED))),
            ("writer make OLD.TXT 10 2", lines(("create", DONE), ("written", 10), ("close", WRITE_PROTECTED))),
            ("writer del OLD.TXT", lines(("delete", WRITE_PROTECTED))),
            ("writer ren OLD.TXT X.TXT", lines(("rename", WRITE_PROTECTED))),
        ], write_protected=True)
        with open(image, "rb") as after, open(self.image, "rb") as before:
            self.assertEqual(after.read(), before.read())

    def test_a_full_disk_is_refused_and_loses_nothing(self):
        folder = tempfile.mkdtemp(dir=self.folder)
        huge = os.path.join(folder, "HUGE.BIN")
        old = os.path.join(folder, "OLD.TXT")
        with open(huge, "wb") as f:
            f.write(pattern(1300000, 4))
        with open(old, "wb") as f:
            f.write(pattern(3000, 9))
        full = build_image(os.path.join(folder, "full.img"), [programs.program("WRITER"), old, huge])
        before = files_on(full, self.folder)
        free = int(self.free_space(full))
        image = self.run_machine([
            ("writer free", lines(("free", free))),
            ("writer make OLD.TXT 200000 5", lines(("create", DONE), ("written", written_until(
                (free // 9216 + 1) * 9216)), ("close", DISK_FULL))),
            ("writer free", lines(("free", free))),
        ], image=full)
        self.assert_sound(image)
        self.assertEqual(files_on(image, self.folder), before)

    def free_space(self, image):
        """The bytes mtools says are free."""
        report = tool("mdir", "-i", image, "::").stdout.decode()
        return report.strip().splitlines()[-1].split("bytes free")[0].replace(" ", "")

    def test_files_being_written_when_a_program_ends_are_thrown_away(self):
        before = self.original_files()
        free = int(self.free_space(self.image))
        image = self.run_machine([
            ("writer keep OLD.TXT 20000 6", lines(("create", DONE), ("written", 20000))),
            ("writer keep NEW.BIN 30000 7", lines(("create", DONE), ("written", 30000))),
            ("writer fault OLD.TXT 20000 8", lines(("create", DONE), ("written", 20000)) + [FAULT_LINE]),
            ("writer free", lines(("free", free))),
            ("writer make OLD.TXT 5 1", lines(("create", DONE), ("written", 5), ("close", DONE))),
        ])
        self.assert_sound(image)
        self.assertEqual(files_on(image, self.folder), dict(before, **{"OLD.TXT": pattern(5, 1)}))


if __name__ == "__main__":
    unittest.main()
