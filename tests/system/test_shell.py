#!/usr/bin/env python3
"""System tests of the Mirabo Shell on the booted system, as a person uses
it: keys typed through QMP, the screen read from guest memory. They cover
the boot screen, the line editor, the six built-in commands, the word that
goes to the program loader, the keyboard's Shift and lock keys, and a floppy
taken out of its drive.

    python3 tests/system/test_shell.py
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import WATCHDOG_CELL, build_folder, build_image  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402
from compare import bitmap, run_on_qemu  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "shell")
TIMEOUT = 20.0

# A text of many clusters, crossing several track sides of the disk.
LONG_LINES = 800
LONG_TEXT = b"".join(b"Line %04d of a long text, read cluster by cluster.\r\n" % n
                     for n in range(1, LONG_LINES + 1))

SECTOR = 512
ROOT_OFFSET = 19 * SECTOR


class ShellTest(BootedTest):
    TIMEOUT = TIMEOUT

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-shell-")
        long_file = os.path.join(cls.folder, "LONG.TXT")
        with open(long_file, "wb") as f:
            f.write(LONG_TEXT)
        files = [os.path.join(FIXTURES, name) for name in sorted(os.listdir(FIXTURES))] + [long_file]
        cls.image = build_image(os.path.join(cls.folder, "shell.img"), files)

    def test_boot_screen(self):
        machine = self.boot()
        self.assertEqual(machine.cursor(), (4, 2))

    def test_typed_text_is_echoed(self):
        machine = self.boot()
        machine.type_text("Type Readme.Txt 1+1=2")
        machine.expect_screen(BOOT_LINES + [PROMPT + "Type Readme.Txt 1+1=2"], (25, 2))

    def test_backspace_cases(self):
        machine = self.boot()
        # At the prompt, and on a line emptied again: nothing moves.
        machine.type_text("\b\bab\b\b\b")
        machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        # After a tab only one of its four cells is taken back.
        machine.type_text("a\tb\b\b")
        machine.expect_screen(BOOT_LINES + [PROMPT + "a"], (8, 2))
        # The line now holds "a" alone: one Backspace takes it (though the
        # cell shown is the tab's), the rest are refused on the empty line.
        machine.type_text("\b\b\bz")
        machine.expect_screen(BOOT_LINES + [PROMPT + "a  z"], (8, 2))
        machine.type_text("\b\b\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "a", PROMPT], (4, 3))
        # On a line wrapped to the next row, columns 0 to 4 refuse it.
        machine.type_text("x" * 77 + "yz")
        machine.expect_screen(BOOT_LINES + [PROMPT + "a", PROMPT + "x" * 76, "xyz"], (3, 4))
        machine.type_text("\b\b")
        machine.type_text("q")
        machine.expect_screen(BOOT_LINES + [PROMPT + "a", PROMPT + "x" * 76, "xyzq"], (4, 4))

    def test_enter_on_an_empty_line_and_on_blanks(self):
        machine = self.boot()
        machine.type_text("\n")
        machine.expect_screen(BOOT_LINES + [PROMPT, PROMPT], (4, 3))
        machine.type_text("   \n")
        machine.expect_screen(BOOT_LINES + [PROMPT, PROMPT, PROMPT], (4, 4))

    def test_help(self):
        machine = self.boot()
        machine.type_text("help\n")
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "help",
            "help    : View available commands and their description. ",
            "ver     : Show the version information of the OS and Mirabo shell. ",
            "cls     : Clear screen. ",
            "dir     : Display all files in the current directory. ",
            "type    : Print a text file onto the screen. ",
            "",
            "toggle  : Show/hide the soft task-switching watchdog clock. ",
            "view    : View a bitmap file (*.bmp). ",
            "",
            "Even if you find any bugs or critical errors, DO NOT SEND & TELL ME. ",
            "I have no duties to fix them. :( ",
            PROMPT,
        ], (4, 14))

    def test_ver(self):
        machine = self.boot()
        machine.type_text("VER\n")
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "VER",
            *VER_LINES,
            PROMPT,
        ], (4, 8))

    def test_cls(self):
        machine = self.boot()
        machine.type_text("ver\n")
        machine.wait_for_text("Homepage")
        machine.type_text("cls\n")
        machine.expect_screen([PROMPT], (4, 0))

    def test_type_of_a_missing_file_names_it_in_upper_case(self):
        machine = self.boot()
        machine.type_text("type nosuch.txt\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "type nosuch.txt",
                                                  "ERROR: 'NOSUCH.TXT' is not exist! ", PROMPT], (4, 4))
        machine.type_text("type\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "type nosuch.txt", "ERROR: 'NOSUCH.TXT' is not exist! ",
                                                  PROMPT + "type", "ERROR: No selected files. ", PROMPT], (4, 6))

    def test_type_of_small_files(self):
        machine = self.boot()
        machine.type_text("type empty.txt\n")
        machine.type_text("type full.txt\n")
        full = "0123456789abcdef" * 16
        machine.type_text("type zero.txt\n")
        machine.type_text("type mixed.txt\n")
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "type empty.txt",
            "",
            PROMPT + "type full.txt",
            full[:80], full[80:160], full[160:240], full[240:],
            PROMPT + "type zero.txt",
            "before",  # the zero byte ends what is shown of the piece
            PROMPT + "type mixed.txt",
            "100% sure",
            "    indented",
            "x    y %d %s",
            "",
            PROMPT,
        ], (4, 16))

    def test_type_of_a_file_of_many_clusters(self):
        machine = self.boot()
        machine.type_text("type long.txt\n")
        last = [f"Line {n:04d} of a long text, read cluster by cluster." for n in range(LONG_LINES - 22, LONG_LINES + 1)]
        machine.expect_screen(last + ["", PROMPT], (4, 24))

    def test_a_word_that_is_no_command_goes_to_the_program_loader(self):
        machine = self.boot()
        machine.type_text("dirx\n")
        machine.type_text("readme.txt\n")
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "dirx", "ERROR: file open error! ",
            PROMPT + "readme.txt", "ERROR: this is not excutable file. -_-! ",
            PROMPT,
        ], (4, 6))

    def test_toggle_twice(self):
        machine = self.boot()
        machine.type_text("toggle\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "toggle", PROMPT], (4, 3))
        # Off: the cell stays blank while the spinner's moves go on unseen.
        yields = machine.read_dword("PspYieldCount")
        cell = 2 * WATCHDOG_CELL[0]

        def blank_through_moves(m):
            self.assertEqual(m.screen().raw[cell], ord(" "), "the spinner's cell while it is off")
            return m.read_dword("PspYieldCount") >= yields + 51 * 8
        machine.wait_until(blank_through_moves, description="eight moves of the hidden spinner")
        machine.type_text("toggle\n")
        machine.wait_until(lambda m: m.screen().raw[cell] in b"-\\|/", description="the spinner again")

    def test_shift_and_caps_lock(self):
        machine = self.boot()
        machine.send_key(["shift", "a"])
        machine.send_key(["b"])
        machine.send_key(["shift", "1"])
        machine.send_key(["shift", "apostrophe"])
        machine.send_key(["caps_lock"])
        machine.send_key(["a"])
        machine.send_key(["1"])
        machine.send_key(["shift", "a"])
        machine.send_key(["shift", "1"])
        machine.send_key(["caps_lock"])
        machine.send_key(["c"])
        machine.expect_screen(BOOT_LINES + [PROMPT + "Ab!'A1a!c"], (13, 2))

    def test_f5_is_backspace_and_shift_enter_is_a_tilde(self):
        machine = self.boot()
        machine.type_text("ab")
        machine.send_key(["f5"])
        machine.send_key(["shift", "ret"])
        machine.expect_screen(BOOT_LINES + [PROMPT + "a~"], (6, 2))
        machine.type_text("\n")
        # The tilde was stored as part of the word.
        machine.expect_screen(BOOT_LINES + [PROMPT + "a~", "ERROR: file open error! ", PROMPT], (4, 4))

    def test_keys_without_a_character_edit_the_line_by_their_key_map_entries(self):
        machine = self.boot()
        machine.type_text("ve")
        # The grey keys and the keypad's with Num Lock off and on: a zero
        # each, which shows nothing; F1 and F10 give 3, with Shift 1, and
        # Delete 0x7F, each echoed and stored.
        for key in (["up"], ["down"], ["left"], ["right"], ["home"], ["end"], ["pgup"], ["pgdn"], ["insert"],
                    ["kp_8"], ["num_lock"], ["kp_8"], ["kp_4"], ["num_lock"]):
            machine.send_key(key)
        machine.type_text("r")
        for key in (["f1"], ["shift", "f1"], ["f10"], ["delete"], ["kp_decimal"]):
            machine.send_key(key)
        echo = PROMPT + "ver\x03\x01\x03\x7f\x7f"
        machine.expect_screen(BOOT_LINES + [echo], (12, 2))
        stored = b"ve" + bytes(12) + b"r\x03\x01\x03\x7f\x7f"
        self.assertEqual(machine.read_dword("MshpLineLength"), len(stored))
        self.assertEqual(machine.read_symbol("MshpLineBuffer", len(stored)), stored)
        # The first zero ends the command word.
        machine.type_text("\n")
        machine.expect_screen(BOOT_LINES + [echo, "ERROR: file open error! ", PROMPT], (4, 4))

    def test_two_shift_keys(self):
        machine = self.boot()
        # Left Shift down, right Shift down, right Shift up: one flag for
        # both, so the next letter is lower case although the left is held.
        machine.input_events([("shift", True), ("shift_r", True), ("shift_r", False), ("a", True), ("a", False),
                              ("shift", False)])
        machine.expect_screen(BOOT_LINES + [PROMPT + "a"], (5, 2))

    def test_a_floppy_taken_out_is_reported_not_waited_for(self):
        machine = self.boot()
        machine.qmp.execute("eject", {"device": "floppy0", "force": True})
        machine.type_text("type readme.txt\n")
        # The drive's disk-change line tells: nothing of the old disk is used.
        machine.expect_screen(BOOT_LINES + [PROMPT + "type readme.txt",
                                                  "ERROR: the disk in drive A: cannot be read! ", PROMPT], (4, 4))
        # The shell goes on working.
        machine.type_text("ver\n")
        machine.wait_for_text("Homepage")


class ReadmeExamplesTest(unittest.TestCase):
    """The disk's README.TXT is the first thing a user reads: every example
    it gives runs on the default disk, and none ends in an error line."""

    def test_every_example_of_the_disks_readme_runs(self):
        with open(os.path.join(os.path.dirname(FIXTURES), "..", "..", "disk", "README.TXT")) as f:
            examples = re.findall(r"for example: (.+)$", f.read(), re.M)
        self.assertEqual(examples, ["type readme.txt", "view mandel.bmp", "hello"])
        with Machine(os.path.join(build_folder(), "tavrina.img"), timeout=TIMEOUT) as machine:
            machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
            # A view ends on a cleared screen; anything else is cleared
            # first, so that each example's output stands alone.
            cleared = False
            for example in examples:
                with self.subTest(example=example):
                    if not cleared:
                        machine.type_text("cls\n")
                        machine.expect_screen([PROMPT], (4, 0))
                    cleared = example.startswith("view ")
                    if cleared:
                        pixels, _ = bitmap(example.split()[1].upper())
                        machine.type_text(example + "\n")
                        machine.wait_until(lambda m: m.read_memory(0xA0000, len(pixels)) == pixels,
                                           description="the picture")
                        machine.send_key(["spc"])
                        machine.expect_screen([PROMPT], (4, 0))
                        continue
                    screen = run_on_qemu(machine, example)
                    self.assertNotIn("ERROR", screen.text().upper(), screen.render())
                    self.assertGreater(machine.cursor()[1], 1, "the example printed nothing")


class DirTest(unittest.TestCase):
    """dir on a disk crafted to hold a file of each kind the listing shows."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-dir-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_dir_lists_every_used_entry_with_its_totals(self):
        def fixture(name, size):
            path = os.path.join(self.folder, name)
            with open(path, "wb") as f:
                f.write(b"d" * size)
            return path
        files = [fixture("A.TXT", 100), fixture("GONE.TXT", 10), fixture("ZERO.TXT", 20),
                 fixture("AFTER.TXT", 1234567), fixture("LOWER.TXT", 7)]
        image = build_image(os.path.join(self.folder, "dir.img"), files)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
        subprocess.run(["mmd", "-i", image, "::SUB"], check=True, env=env)
        subprocess.run(["mdel", "-i", image, "::GONE.TXT"], check=True, env=env)
        with open(image, "rb") as f:
            disk = bytearray(f.read())
        entries = {bytes(disk[ROOT_OFFSET + 32 * i:ROOT_OFFSET + 32 * i + 11]): ROOT_OFFSET + 32 * i
                   for i in range(224)}
        # The same time and date on every entry but two.
        for offset in entries.values():
            struct.pack_into("<HH", disk, offset + 22, 13 << 11 | 5 << 5, (2003 - 1980) << 9 | 9 << 5 | 6)
        struct.pack_into("<HH", disk, entries[b"A       TXT"] + 22, 0 << 11 | 30 << 5, 0 << 9 | 1 << 5 | 1)
        struct.pack_into("<HH", disk, entries[b"SUB        "] + 22, 12 << 11 | 0 << 5, 127 << 9 | 12 << 5 | 31)
        # ZERO.TXT's entry ends nothing: its first byte 0x00, the entries
        # after it are still listed. LOWER.TXT is stored in lower case.
        disk[entries[b"ZERO    TXT"]] = 0x00
        disk[entries[b"LOWER   TXT"]:entries[b"LOWER   TXT"] + 5] = b"lower"
        with open(image, "wb") as f:
            f.write(disk)

        kernel = os.path.getsize(os.path.join(build_folder(), "KERNEL"))
        rows = BOOT_LINES + [
            PROMPT + "dir",
            "2003-09-06      01:05 P.M.        0 bytes        TAVRINA. ",
            "2003-09-06      01:05 P.M.  %7d bytes        KERNEL. " % kernel,
            "1980-01-01      00:30 A.M.      100 bytes        A.TXT ",
            "2003-09-06      01:05 P.M.  1234567 bytes        AFTER.TXT ",
            "2003-09-06      01:05 P.M.        7 bytes        lower.TXT ",
            "2107-12-31      12:00 A.M.        0 bytes  <DIR> SUB. ",
            "            Total File Size: %d bytes      (5 Files) " % (kernel + 100 + 1234567 + 7),
            "            Total Directories: 1 ",
            PROMPT,
        ]
        with Machine(image, timeout=TIMEOUT) as machine:
            machine.wait_for_text(PROMPT)
            machine.type_text("dir\n")
            machine.expect_screen(rows)


if __name__ == "__main__":
    unittest.main()
