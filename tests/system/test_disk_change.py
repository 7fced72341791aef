#!/usr/bin/env python3
"""System tests of disks changed under the running system, as a person
changes them: one disk swapped for another, the disk taken out and put back,
no disk when the shell first reads it, and a program's open file when its
disk leaves the drive. The drive's medium is changed through QMP.

    python3 tests/system/test_disk_change.py
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from disk_edit import Floppy  # noqa: E402
from harness import build_folder, build_image  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402

NO_DISK = "ERROR: the disk in drive A: cannot be read! "
HELLO = ["Hello from a program on Tavrina OS!", "It ran at 0x101000 and is now calling SYS_EXIT."]
# 13:05 on 6 September 2003 on every entry of both disks.
TIME, DATE = 13 << 11 | 5 << 5, (2003 - 1980) << 9 | 9 << 5 | 6

README_A = b"README of disk A, the system disk.\r\n"
ONLY_A = b"Only disk A holds this file.\r\n"
# Two clusters where A's README has one: on A's FAT it would end after 512 bytes.
README_B = b"".join(b"README of disk B, the other disk: line %d of 12 of its own text.\r\n" % n for n in range(1, 13))
ONLY_B = b"Only disk B holds this file.\r\n"


def lines(text):
    """What type shows of a text with \\r\\n line ends: its lines, then the
    empty row of type's own line break."""
    return text.decode("ascii").split("\r\n")


def dir_rows(files):
    """dir's rows for (name as listed, size) pairs, all of TIME and DATE."""
    rows = ["2003-09-06      01:05 P.M.  %7d bytes        %s " % (size, name) for name, size in files]
    return rows + ["            Total File Size: %d bytes      (%d Files) " % (sum(s for _, s in files), len(files)),
                   "            Total Directories: 0 "]


def hello_yellow(rows):
    """The attributes of a screen whose rows (indexes) hold HELLO's yellow second line."""
    return lambda column, row: 0x0E if row in rows and column < len(HELLO[1]) else 0x07


class DiskChangeTest(BootedTest):
    """Disk A, and disk B with other files of the same names and its own."""
    TIMEOUT = 20.0

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-disk-change-")

        def fixture(name, data):
            path = os.path.join(cls.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            return path
        hello, fileio = (os.path.join(build_folder(), "programs", name) for name in ("HELLO.EXE", "FILEIO.EXE"))
        a = Floppy(build_image(os.path.join(cls.folder, "a.img"), [
            fixture("README.TXT", README_A), fixture("ONLYA.TXT", ONLY_A), hello, fileio]))
        a.set_times(TIME, DATE)
        cls.image = a.save()
        kernel = os.path.getsize(os.path.join(build_folder(), "KERNEL"))
        cls.a_rows = dir_rows([("TAVRINA.", 0), ("KERNEL.", kernel), ("README.TXT", len(README_A)),
                               ("ONLYA.TXT", len(ONLY_A)), ("HELLO.EXE", os.path.getsize(hello)),
                               ("FILEIO.EXE", os.path.getsize(fileio))])

        # B is another system disk: its README lies where A's does, on the
        # track side the drive's cache holds after A's README was read.
        os.makedirs(os.path.join(cls.folder, "b"))
        b = Floppy(build_image(os.path.join(cls.folder, "b.img"), [
            fixture("b/README.TXT", README_B), fixture("b/ONLYB.TXT", ONLY_B)]))
        assert b.first_cluster(b"README  TXT") == a.first_cluster(b"README  TXT")
        # Its own volume label, listed first by dir.
        label = b.entry(b"TAVRINA    ")
        b.bytes[label:label + 11] = b"DATADISK   "
        b.set_times(TIME, DATE)
        cls.image_b = b.save()
        cls.b_rows = dir_rows([("DATADISK.", 0), ("KERNEL.", kernel), ("README.TXT", len(README_B)),
                               ("ONLYB.TXT", len(ONLY_B))])

    def run_and_expect(self, machine, commands, rows, attribute=0x07):
        """Types the commands, one line each, onto a cleared screen: rows
        are what they print, then the prompt under them."""
        machine.type_text("cls\n")
        machine.expect_screen([PROMPT], (4, 0))
        for command in commands:
            machine.type_text(command + "\n")
        machine.expect_screen(rows + [PROMPT], (4, len(rows)), attribute)

    def test_a_swapped_disk_is_read_afresh(self):
        machine = self.boot()
        # A's directory and README are read before the swap.
        self.run_and_expect(machine, ["dir", "type readme.txt"], [PROMPT + "dir"] + self.a_rows + [
            PROMPT + "type readme.txt"] + lines(README_A))
        machine.change_floppy(self.image_b)
        self.run_and_expect(machine, ["dir", "type onlyb.txt", "type onlya.txt"], [PROMPT + "dir"] + self.b_rows + [
            PROMPT + "type onlyb.txt"] + lines(ONLY_B) + [
            PROMPT + "type onlya.txt", "ERROR: 'ONLYA.TXT' is not exist! "])
        self.run_and_expect(machine, ["type readme.txt"], [PROMPT + "type readme.txt"] + lines(README_B))

    def test_a_disk_swapped_right_after_start_up_is_read(self):
        # Nothing read since start-up, whose last read ended at the last
        # sector of cylinder 0's second side: the first command after the
        # swap must find the new disk all the same.
        machine = self.boot()
        machine.change_floppy(self.image_b)
        self.run_and_expect(machine, ["dir"], [PROMPT + "dir"] + self.b_rows)

    def test_a_disk_taken_out_and_put_back(self):
        machine = self.boot()
        machine.eject_floppy()
        commands = ["dir", "type readme.txt", "view pic.bmp", "hello"]
        rows = []
        for command in commands:
            rows += [PROMPT + command, NO_DISK]
        self.run_and_expect(machine, commands + ["type", "ver"], rows + [
            PROMPT + "type", "ERROR: No selected files. ", PROMPT + "ver"] + VER_LINES)
        # Still no disk: each command tries again, and says so again.
        self.run_and_expect(machine, ["dir"], [PROMPT + "dir", NO_DISK])
        machine.change_floppy(self.image)
        rows = [PROMPT + "dir"] + self.a_rows + [PROMPT + "type readme.txt"] + lines(README_A) + [
            PROMPT + "hello"] + HELLO
        self.run_and_expect(machine, ["dir", "type readme.txt", "hello"], rows, hello_yellow({rows.index(HELLO[1])}))

    def test_no_disk_when_the_shell_first_reads_it(self):
        cases = [("FspLoadFAT", ["Reading FAT Table... ", "FspLoadFAT() returned an error."]),
                 ("FspLoadDirEntry", BOOT_LINES + ["FspLoadDirEntry() returned an error."])]
        for step, failure in cases:
            with self.subTest(step=step), Machine(self.image, gdb=True, timeout=self.TIMEOUT) as machine:
                # The boot sector and the kernel's own load need the disk:
                # it leaves the drive as the file system's step begins.
                machine.run_to(step)
                machine.eject_floppy()
                machine.gdb.cont()
                rows = failure + ["FsInitializeModule() returned an error."]
                machine.expect_screen(rows + [PROMPT], (4, len(rows)))
                machine.change_floppy(self.image)
                machine.type_text("dir\n")
                rows += [PROMPT + "dir"] + self.a_rows
                machine.expect_screen(rows + [PROMPT], (4, len(rows)))

    def test_a_programs_open_file_ends_with_its_disk(self):
        machine = self.boot()
        waiting = [PROMPT + "fileio hold 10", "FILEIO: read 10 [%s]" % README_A[:10].decode(),
                   "FILEIO: a key to read on"]
        # With the same disk in the drive the file reads on; with another,
        # even one holding a README.TXT, it has nothing more.
        for disk, second in ((None, README_A[10:20].decode()), (self.image_b, "")):
            machine.type_text("cls\n")
            machine.expect_screen([PROMPT], (4, 0))
            machine.type_text("fileio hold 10\n")
            machine.expect_screen(waiting, (0, 3))
            if disk:
                machine.change_floppy(disk)
            machine.send_key(["spc"])
            rows = waiting + ["FILEIO: read %d [%s]" % (len(second), second), "FILEIO: close 1"]
            machine.expect_screen(rows + [PROMPT], (4, len(rows)))


if __name__ == "__main__":
    unittest.main()
