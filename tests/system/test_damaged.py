#!/usr/bin/env python3
"""System tests on disks a formatter would never write, crafted from a
built image by byte edits of its FAT and root directory: chains that come
back to a cluster already read, first clusters of 0 or 1, a first cluster
off the disk, program files whose chain ends before their size, and sizes
of 2 GB and more. Each command must end in bounded time with the file's
clusters shown once (or one line of refusal) and the prompt back.

    python3 tests/system/test_damaged.py
"""
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from disk_edit import SECTOR, Floppy  # noqa: E402
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402

NOT_EXECUTABLE = "ERROR: this is not excutable file. -_-! "
HELLO = ["Hello from a program on Tavrina OS!", "It ran at 0x101000 and is now calling SYS_EXIT."]
ENDLESS = 0xFFFFFFFF
# Sectors 31 and 32, where clusters 0 and 1 would lie, are the last two of
# the root directory: filled here with deleted entries of visible text, so
# that reading them as a file's data would show.
ROOT_TAIL = (31, 32)
ROOT_TAIL_ENTRY = b"\xE5ROOT-DIRECTORY-IS-NO-FILE-DATA!"
# 13:05 on 6 September 2003 on every entry.
TIME, DATE = 13 << 11 | 5 << 5, (2003 - 1980) << 9 | 9 << 5 | 6


def clusters_of_text(*texts):
    """One cluster per text, each padded with zero bytes (a zero byte ends
    what type shows of a piece)."""
    return b"".join(text.ljust(SECTOR, b"\0") for text in texts)


def bmp(width, height):
    stride = (width + 3) & ~3
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + stride * height, 0, 0, 14 + 40 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height, 2835, 2835, 256, 0)
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    return header + info + palette + bytes((x + y) % 256 for y in range(height) for x in range(stride))


class DamagedDiskTest(BootedTest):
    TIMEOUT = 20.0

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-damaged-")
        with open(os.path.join(build_folder(), "programs", "HELLO.EXE"), "rb") as f:
            hello = f.read()
        contents = {
            "LOOP1.TXT": clusters_of_text(b"LOOP1: its one cluster\r\n"),
            "LOOP3.TXT": clusters_of_text(*(b"LOOP3: cluster %d of 3\r\n" % n for n in (1, 2, 3))),
            "LOOP.BMP": bmp(320, 200),
            "ZERO.TXT": b"z" * 10,
            "ONE.TXT": b"o" * 10,
            "FAR.BMP": bmp(8, 8),
            "BIG.TXT": b"b" * 10,
            "HELLO.EXE": hello,
            # HELLO's own bytes, as long as two programs: its first cluster
            # holds only the header, the code would come from what is left.
            "SHORT.EXE": hello.ljust(8192, b"\0"),
            "NOCHAIN.EXE": hello.ljust(8192, b"\0"),
        }
        paths = []
        for name, data in contents.items():
            path = os.path.join(cls.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        disk = Floppy(build_image(os.path.join(cls.folder, "damaged.img"), paths))
        # A cluster naming itself, and three clusters whose last leads back
        # to the first: sizes that would take the reader round for ever.
        for name in (b"LOOP1   TXT", b"LOOP3   TXT"):
            chain = disk.chain(name)
            disk.set_fat(chain[-1], chain[0])
            disk.set_size(name, ENDLESS)
        # A picture whose tenth cluster leads back to its first: its pixels
        # are never all there.
        picture = disk.chain(b"LOOP    BMP")
        disk.set_fat(picture[9], picture[0])
        for name, cluster in ((b"ZERO    TXT", 0), (b"ONE     TXT", 1)):
            disk.set_first_cluster(name, cluster)
            disk.set_size(name, 5000)
        disk.set_first_cluster(b"FAR     BMP", 3000)
        disk.set_size(b"BIG     TXT", 0x80000000)
        disk.set_fat(disk.first_cluster(b"SHORT   EXE"), 0xFFF)
        disk.set_first_cluster(b"NOCHAIN EXE", 0)
        disk.set_times(TIME, DATE)
        for lba in ROOT_TAIL:
            assert disk.sector(lba) == bytes(SECTOR), "the fixture's directory reaches its last sectors"
            disk.set_sector(lba, ROOT_TAIL_ENTRY * (SECTOR // len(ROOT_TAIL_ENTRY)))
        cls.image = disk.save()
        cls.loop_bmp_size = len(contents["LOOP.BMP"])
        cls.hello_size = len(hello)

    def run_commands(self, machine, commands, output, attribute=0x07):
        """Types each command and expects the screen to show each one's
        output lines, then the prompt."""
        rows = list(BOOT_LINES)
        for command, lines in zip(commands, output):
            machine.type_text(command + "\n")
            rows += [PROMPT + command] + lines
        rows.append(PROMPT)
        machine.expect_screen(rows, (4, len(rows) - 1), attribute)

    def test_a_looping_chain_shows_each_cluster_once(self):
        machine = self.boot()
        self.run_commands(machine, ["type loop1.txt", "type loop3.txt"], [
            ["LOOP1: its one cluster", ""],
            ["LOOP3: cluster 1 of 3", "LOOP3: cluster 2 of 3", "LOOP3: cluster 3 of 3", ""],
        ])

    def test_a_picture_whose_chain_loops_is_refused(self):
        machine = self.boot()
        self.run_commands(machine, ["view loop.bmp"], [["bitmap data reading error! ", "Bitmap Loading Error!"]])

    def test_first_clusters_of_zero_and_one_are_empty_files(self):
        machine = self.boot()
        # Nothing of the root directory's last sectors: only type's line break.
        self.run_commands(machine, ["type zero.txt", "type one.txt", "view zero.txt"], [
            [""], [""], ["bmp_header reading error!", "Bitmap Loading Error!"],
        ])

    def test_a_listed_file_off_the_disk_cannot_be_read(self):
        machine = self.boot()
        self.run_commands(machine, ["type far.bmp", "view far.bmp", "type nosuch.txt"], [
            ["ERROR: 'FAR.BMP' cannot be read! "],
            ["ERROR: 'FAR.BMP' cannot be read! ", "Bitmap Loading Error!"],
            ["ERROR: 'NOSUCH.TXT' is not exist! "],
        ])

    def test_a_program_whose_chain_ends_before_its_size_does_not_run(self):
        # HELLO first, so that its code lies where SHORT's would be loaded.
        machine = self.boot()
        # HELLO's second line is yellow.
        hello_rows = (4, 11)
        self.run_commands(machine, ["hello", "short", "nochain", "hello"], [
            HELLO, [NOT_EXECUTABLE], [NOT_EXECUTABLE], HELLO,
        ], lambda column, row: 0x0E if row in hello_rows and column < len(HELLO[1]) else 0x07)

    def test_dir_shows_sizes_of_2_gb_and_more_unsigned_and_its_total_does_not_wrap(self):
        machine = self.boot()
        kernel = os.path.getsize(os.path.join(build_folder(), "KERNEL"))

        def line(size, name):
            return "2003-09-06      01:05 P.M.  %7d bytes        %s " % (size, name)
        self.run_commands(machine, ["dir"], [[
            line(0, "TAVRINA."),
            line(kernel, "KERNEL."),
            line(ENDLESS, "LOOP1.TXT"),
            line(ENDLESS, "LOOP3.TXT"),
            line(self.loop_bmp_size, "LOOP.BMP"),
            line(5000, "ZERO.TXT"),
            line(5000, "ONE.TXT"),
            line(1078 + 64, "FAR.BMP"),
            line(0x80000000, "BIG.TXT"),
            line(self.hello_size, "HELLO.EXE"),
            line(8192, "SHORT.EXE"),
            line(8192, "NOCHAIN.EXE"),
            "            Total File Size: 4294967295 bytes      (12 Files) ",
            "            Total Directories: 0 ",
        ]])


if __name__ == "__main__":
    unittest.main()
