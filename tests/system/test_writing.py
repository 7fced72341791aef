#!/usr/bin/env python3
"""System tests of the writing services on the booted system, as the test
program WRITER uses them: files made, replaced, renamed and deleted, read
back by mtools and judged by fsck.fat -n once the emulator has stopped; a
write-protected disk; a full disk; files a program leaves being written,
by its exit or a fault.

    python3 tests/system/test_writing.py
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness.qemu import Machine  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402
from disk_edit import Floppy  # noqa: E402
from written_disk import (DISK_FULL, DONE, WRITE_PROTECTED, DiskJudged, disk_left, files_on, lines, pattern,  # noqa: E402
                          run_commands, tool, writing_disk)

FAULT_LINE = "Halp_ECT_DivideByZero() "


def runs(image):
    """Where the kernel sends a new file's data of this disk to the drive,
    as byte counts of the file: the first run ends with the track side of
    the first free cluster, every later one a whole side on (the disk's
    free clusters are one stretch to its end). A run past them all is a
    whole buffer of 18 sectors, which finds the disk full."""
    disk = Floppy(image)
    free = [c for c in range(2, 2849) if disk.fat(c) == 0]
    end = (18 - (free[0] + 31) % 18) * 512
    ends = []
    while end <= len(free) * 512:
        ends.append(end)
        end += 18 * 512
    if ends[-1] == len(free) * 512:
        end = ends[-1] + 18 * 512
    return ends + [end]


def written_until(ends, free, piece=4096):
    """What WRITER's writes of piece bytes each took in all when the run
    that needs more than free bytes is refused: a call takes the bytes
    before the piece that filled that run."""
    failing = next(i for i, end in enumerate(ends) if end > free)
    run_start = ends[failing - 1] if failing else 0
    total = 0
    while total + piece < ends[failing]:
        total += piece
    return max(total, run_start)


class WritingTest(BootedTest, DiskJudged):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-writing-")
        cls.image = writing_disk(cls.folder)

    def run_machine(self, commands, image=None, write_protected=False):
        """Boots, types each command and waits for its lines and the
        prompt, stops: the disk as the machine left it, in a file."""
        machine = Machine(image or self.image, timeout=self.TIMEOUT, write_protected=write_protected)
        machine.start()
        try:
            machine.expect_screen(BOOT_LINES + [PROMPT])
            run_commands(machine, commands)
        finally:
            machine.stop()
        return disk_left(machine, self.folder)

    def original_files(self):
        return files_on(self.image, self.folder)

    def test_files_made_replaced_renamed_and_deleted_are_on_the_disk(self):
        self.assert_every_kind_written(self.boot)

    def test_a_write_protected_disk_is_refused_and_kept_byte_for_byte(self):
        image = self.run_machine([
            ("writer make NEW.BIN 20000 1",
             lines(("create", DONE), ("written", written_until(runs(self.image), 0)), ("close", WRITE_PROTECTED))),
            ("writer make OLD.TXT 10 2", lines(("create", DONE), ("written", 10), ("close", WRITE_PROTECTED))),
            ("writer del OLD.TXT", lines(("delete", WRITE_PROTECTED))),
            ("writer ren OLD.TXT X.TXT", lines(("rename", WRITE_PROTECTED))),
        ], write_protected=True)
        with open(image, "rb") as after, open(self.image, "rb") as before:
            self.assertEqual(after.read(), before.read())

    def test_a_full_disk_is_refused_and_loses_nothing(self):
        folder = tempfile.mkdtemp(dir=self.folder)
        huge = os.path.join(folder, "HUGE.BIN")
        with open(huge, "wb") as f:
            f.write(pattern(1300000, 4))
        full = writing_disk(folder, huge)
        before = files_on(full, self.folder)
        free = int(self.free_space(full))
        image = self.run_machine([
            ("writer free", lines(("free", free))),
            ("writer make OLD.TXT 200000 5", lines(("create", DONE), ("written", written_until(runs(full), free)),
                                                   ("close", DISK_FULL))),
            ("writer free", lines(("free", free))),
        ], image=full)
        self.assert_sound(image)
        self.assert_files(image, before, self.folder)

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
        self.assert_files(image, dict(before, **{"OLD.TXT": pattern(5, 1)}), self.folder)


if __name__ == "__main__":
    unittest.main()
