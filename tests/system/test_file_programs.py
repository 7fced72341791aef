#!/usr/bin/env python3
"""System tests of COPY, DEL and REN on the booted system: their usage
lines and a missing file on the default disk; then what needs the writing
services: a copy that `type` shows, a copy that replaces a file, the files
the kernel will not write (open, a name not valid, a full disk, a full root
directory, a read-only file, a write-protected disk), a file deleted that
`dir` no longer lists, and renames; the disk they leave, as fsck.fat and
mtools judge it.

    python3 tests/system/test_file_programs.py
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from disk_edit import Floppy  # noqa: E402
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import PROMPT, missing  # noqa: E402
from programs import build_full_disk, program, write_file  # noqa: E402
from written_disk import DiskJudged, disk_left, files_on  # noqa: E402

NOTE = b"A note to copy.\r\nIts second line."
OTHER = b"Another file.\r\n"
# The root directory's 224 entries: the label, KERNEL, COPY.EXE, NOTE.TXT
# and OTHER.TXT, and this many more.
ROOT_ENTRIES = 224
FILLERS = ROOT_ENTRIES - 5
ATTRIBUTE = 11
READ_ONLY = 0x01


def shown(data):
    """The rows type prints of a file: its lines, and the line end type
    adds after the last."""
    return data.decode("ascii").split("\r\n")


class CommandTest(BootedTest):
    def commands(self, machine, cases):
        """Runs each command on a cleared screen; cases are (command, the rows it prints)."""
        for command, output in cases:
            with self.subTest(command=command):
                machine.type_text("cls\n")
                machine.expect_screen([PROMPT], (4, 0))
                machine.type_text(command + "\n")
                machine.expect_screen([PROMPT + command] + output + [PROMPT], (4, len(output) + 1))


class FileProgramUsageTest(CommandTest):
    """COPY, DEL and REN on the default disk, without the disk written."""

    COPY_USAGE = "COPY: give a file and the name of its copy: copy FROM TO"
    DEL_USAGE = "DEL: give one file: del FILE"
    REN_USAGE = "REN: give a file and its new name: ren OLD NEW"

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(build_folder(), "tavrina.img")

    def test_the_wrong_number_of_words_gives_the_usage_line(self):
        machine = self.boot()
        self.commands(machine, [
            ("copy", [self.COPY_USAGE]), ("copy readme.txt", [self.COPY_USAGE]),
            ("copy readme.txt a.txt b.txt", [self.COPY_USAGE]),
            ("del", [self.DEL_USAGE]), ("del readme.txt hello.exe", [self.DEL_USAGE]),
            ("ren", [self.REN_USAGE]), ("ren readme.txt", [self.REN_USAGE]), ("ren a b c", [self.REN_USAGE]),
        ])

    def test_copy_of_a_missing_file(self):
        machine = self.boot()
        self.commands(machine, [("copy nosuch.txt a.txt", ["COPY: File not found"]),
                                ("type a.txt", [missing("A.TXT")])])


class FileProgramTest(CommandTest, DiskJudged):
    """COPY, DEL and REN writing a disk (they need the writing services)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-file-programs-")
        cls.files = [program("COPY"), program("DEL"), program("REN"), write_file(cls.folder, "NOTE.TXT", NOTE),
                     write_file(cls.folder, "OTHER.TXT", OTHER)]
        cls.image = build_image(os.path.join(cls.folder, "files.img"), cls.files)

    def test_copy_makes_a_copy_and_replaces_one_that_is_there(self):
        machine = self.boot()
        self.commands(machine, [
            ("copy note.txt copy.txt", []), ("type copy.txt", shown(NOTE)), ("type note.txt", shown(NOTE)),
            ("copy other.txt copy.txt", []), ("type copy.txt", shown(OTHER)),
        ])

    def test_the_disk_the_programs_leave_is_sound(self):
        before = files_on(self.image, self.folder)
        machine = self.boot()
        self.commands(machine, [("copy note.txt copy.txt", []), ("copy kernel kernel.bak", []),
                                ("ren other.txt renamed.txt", []), ("del note.txt", [])])
        machine.stop()
        image = disk_left(machine, self.folder)
        self.assert_sound(image)
        expected = dict(before, **{"COPY.TXT": NOTE, "KERNEL.BAK": before["KERNEL"], "RENAMED.TXT": OTHER})
        del expected["NOTE.TXT"], expected["OTHER.TXT"]
        self.assert_files(image, expected, self.folder)

    def test_a_write_protected_disk_is_told_and_kept_byte_for_byte(self):
        machine = self.boot(write_protected=True)
        self.commands(machine, [
            ("copy note.txt copy.txt", ["COPY: Disk is write-protected"]),
            ("del note.txt", ["DEL: Disk is write-protected"]),
            ("ren note.txt renamed.txt", ["REN: Disk is write-protected"]),
        ])
        machine.stop()
        with open(disk_left(machine, self.folder), "rb") as after, open(self.image, "rb") as before:
            self.assertEqual(after.read(), before.read())

    def test_a_read_only_file_is_neither_deleted_nor_replaced(self):
        floppy = Floppy(build_image(os.path.join(self.folder, "read-only.img"), self.files))
        floppy.bytes[floppy.entry(b"OTHER   TXT") + ATTRIBUTE] |= READ_ONLY
        machine = self.boot(floppy.save())
        self.commands(machine, [
            ("del other.txt", ["DEL: File is read-only"]),
            ("copy note.txt other.txt", ["COPY: File exists"]),
            ("type other.txt", shown(OTHER)),
        ])

    def test_copy_says_why_the_kernel_will_not_write(self):
        machine = self.boot()
        self.commands(machine, [
            ("copy note.txt note.txt", ["COPY: File is open"]),
            ("copy note.txt bad+name.txt", ["COPY: Name not valid"]),
            ("type note.txt", shown(NOTE)),
        ])

    def test_copy_to_a_full_disk_leaves_the_file_there_as_it_was(self):
        machine = self.boot(build_full_disk(self.folder, "full.img", self.files))
        self.commands(machine, [
            ("copy note.txt other.txt", ["COPY: Disk full"]), ("type other.txt", shown(OTHER)),
            ("copy note.txt new.txt", ["COPY: Disk full"]), ("type new.txt", [missing("NEW.TXT")]),
        ])

    def test_copy_to_a_full_root_directory(self):
        filler = write_file(self.folder, "FILLER", b"x")
        files = self.files[:1] + self.files[3:] + [(filler, f"F{n:03d}.TXT") for n in range(FILLERS)]
        machine = self.boot(build_image(os.path.join(self.folder, "root.img"), files))
        self.commands(machine, [("copy note.txt new.txt", ["COPY: Root directory full"])])

    def test_del_removes_a_file_that_dir_then_does_not_list(self):
        machine = self.boot()
        self.commands(machine, [
            ("del note.txt", []), ("type note.txt", [missing("NOTE.TXT")]),
            ("del note.txt", ["DEL: File not found"]), ("type other.txt", shown(OTHER)),
        ])
        machine.type_text("dir\n")
        screen = machine.wait_for_text("Total Directories")
        self.assertNotIn("NOTE.TXT", screen.text())
        self.assertIn(" OTHER.TXT ", screen.text())

    def test_ren_renames_and_says_why_not(self):
        machine = self.boot()
        self.commands(machine, [
            ("ren note.txt renamed.txt", []), ("type renamed.txt", shown(NOTE)),
            ("type note.txt", [missing("NOTE.TXT")]),
            ("ren other.txt renamed.txt", ["REN: File exists"]),
            ("ren nosuch.txt new.txt", ["REN: File not found"]),
            ("ren other.txt bad+name.txt", ["REN: Name not valid"]),
            ("type other.txt", shown(OTHER)),
        ])


if __name__ == "__main__":
    unittest.main()
