#!/usr/bin/env python3
"""System tests of what programs read: their command line, files and the
directory, through the services of the call gate, as test programs of the
SDK print them; handles that are not open files; files left open when a
program ends, many times over; and the sample programs more, hex and find
on the default disk, screen for screen.

    python3 tests/system/test_files.py
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from disk_edit import Floppy  # noqa: E402
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES, missing  # noqa: E402
import programs  # noqa: E402
from programs import file_bytes, hex_row, text_lines  # noqa: E402

ROWS = 25
README = os.path.join(HERE, "..", "..", "disk", "README.TXT")
KEEP_RUNS = 50
FAULT_RUNS = 3
FAULT_LINE = "Halp_ECT_DivideByZero() "
SLIDES_LINE = "Loading the pictures; any key for the next, Esc to return."
NO_PICTURE = "SLIDES: no picture could be shown."
PROMPT_ATTRIBUTE = 0x70  # black on light grey


def last_screen(rows):
    """What a screen that scrolled shows of rows: the last 25."""
    return rows[-ROWS:]


def pager_prompt(name, shown, size):
    return f"-- more -- {name}  {shown * 100 // size:2d} %"


class FileMachineTest(BootedTest):
    def run_and_expect(self, machine, command, rows, cursor=None, attribute=0x07):
        machine.type_text(command + "\n")
        machine.expect_screen(rows, cursor, attribute)

    def clear(self, machine):
        self.run_and_expect(machine, "cls", [PROMPT], (4, 0))


class FileServiceTest(FileMachineTest):
    """A disk with the test programs, README.TXT and a picture."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-files-")
        files = [programs.program("ARGS"), programs.program("FILEIO"), README,
                 programs.write_bmp(os.path.join(cls.folder, "PIC.BMP"), 40, 30, programs.picture_pixel)]
        cls.image = build_image(os.path.join(cls.folder, "files.img"), files)

    def test_a_program_gets_the_text_after_its_name(self):
        machine = self.boot()
        cases = [("args", "", "", 0), ("args a b", "a b", "a b", 3),
                 ("args    spaced  words", "spaced  words", "spa", 13), ("ARGS Keeps CASE", "Keeps CASE", "Kee", 10)]
        rows = list(BOOT_LINES)
        for command, text, cut, length in cases:
            rows += [PROMPT + command, f"ARGS: [{text}] {length}", f"cut to 4: [{cut}] {len(cut)}"]
        for command, *_ in cases:
            machine.type_text(command + "\n")
        machine.expect_screen(rows + [PROMPT], (4, len(rows)))

    def test_readme_read_in_pieces_is_the_file(self):
        machine = self.boot()
        lines = text_lines(README)
        size = len(file_bytes(README))
        for piece in (1, 100, 4096):
            with self.subTest(piece=piece):
                self.clear(machine)
                command = f"fileio read {piece}"
                reads = -(-size // piece)
                rows = [PROMPT + command] + lines + [f"FILEIO: {size} bytes in {reads} reads, close 1", PROMPT]
                self.run_and_expect(machine, command, last_screen(rows), (4, ROWS - 1))

    def test_the_directory_through_the_service_is_what_dir_lists(self):
        machine = self.boot()
        self.clear(machine)
        entries = 6  # the volume label, KERNEL, the two programs, README.TXT and PIC.BMP
        machine.type_text("dir\n")
        screen = machine.wait_until(lambda m: (lambda s: s if s.row_text(entries + 3).rstrip() == PROMPT else None)(
            m.screen()), description="the prompt after dir")
        listed = [screen.row_text(1 + i).rstrip() for i in range(entries)]
        for name in ("TAVRINA.", "KERNEL.", "ARGS.EXE", "FILEIO.EXE", "README.TXT", "PIC.BMP"):
            self.assertEqual(sum(row.endswith(" " + name) for row in listed), 1, name)
        self.clear(machine)
        self.run_and_expect(machine, "fileio dir", [PROMPT + "fileio dir"] + listed + [PROMPT], (4, entries + 1))

    def test_handles_that_are_not_open_files_give_0(self):
        machine = self.boot()
        results = [("zero", 0, 0), ("made up", 0, 0), ("made up next to it", 0, 0), ("open", 16, 1),
                   ("closed", 0, 0), ("a picture", 0, 0)]
        rows = BOOT_LINES + [PROMPT + "fileio bad"] + [f"{label}: read {read} close {close}"
                                                       for label, read, close in results]
        self.run_and_expect(machine, "fileio bad", rows + [PROMPT], (4, len(rows)))
        # And the system goes on.
        rows += [PROMPT + "ver"] + VER_LINES
        self.run_and_expect(machine, "ver", rows + [PROMPT], (4, len(rows)))

    def shell_process(self, machine):
        process = machine.read_dword("processList")
        for _ in range(programs.SHELL_PROCESS_INDEX):
            process = struct.unpack("<I", machine.read_memory(process + programs.PROCESS_NEXT, 4))[0]
        return process

    def shell_word(self, machine, offset):
        return struct.unpack("<I", machine.read_memory(self.shell_process(machine) + offset, 4))[0]

    def used_blocks(self, machine):
        return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))[1]

    def test_files_left_open_are_closed_however_the_program_ends(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        kept = "FILEIO: 8 open and read, another open gives 0"
        runs = [("fileio keep", [kept])] * KEEP_RUNS + [("fileio fault", [kept, FAULT_LINE.rstrip()])] * FAULT_RUNS
        for run, (command, output) in enumerate(runs, 1):
            before = self.shell_word(machine, programs.PROCESS_NEXT_THREAD_ID)
            machine.type_text(command + "\n")

            # The screen looks the same after every run: the run's own
            # thread having been made tells this run's end from the last.
            def done(m):
                column, row = m.cursor()
                screen = m.screen()
                shown = [screen.row_text(r).rstrip() for r in range(row - len(output), row + 1)]
                return (self.shell_word(m, programs.PROCESS_NEXT_THREAD_ID) > before and column == 4
                        and shown == output + [PROMPT])
            machine.wait_until(done, description=f"the prompt after run {run}, {command}")
        machine.wait_until(lambda m: self.shell_word(m, programs.PROCESS_THREAD_COUNT) == 1
                           and self.used_blocks(m) == used, description=f"the pool back at {used} used blocks")


class SampleReaderTest(FileMachineTest):
    """more, hex and find on the default disk."""

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(build_folder(), "tavrina.img")

    def page(self, machine, rows, prompt):
        """Waits for a screen of rows with the pager's prompt below them."""
        grid = programs.attributes([(ROWS - 1, 0, len(prompt), PROMPT_ATTRIBUTE)])
        machine.expect_screen(rows + [prompt], (len(prompt), ROWS - 1), grid)

    def test_more_pages_through_readme(self):
        lines = text_lines(README)
        size = len(file_bytes(README))

        def shown(count):
            return sum(len(line) + 2 for line in lines[:count])
        machine = self.boot()
        machine.type_text("more readme.txt\n")
        self.page(machine, lines[:24], pager_prompt("readme.txt", shown(24), size))
        machine.send_key(["ret"])  # one line more
        self.page(machine, lines[1:25], pager_prompt("readme.txt", shown(25), size))
        machine.send_key(["spc"])  # the rest: the file ends before a screen is full
        machine.expect_screen(lines[2:26] + [PROMPT], (4, ROWS - 1))

        self.clear(machine)
        machine.type_text("more readme.txt\n")
        self.page(machine, lines[:24], pager_prompt("readme.txt", shown(24), size))
        machine.send_key(["q"])
        machine.expect_screen(lines[:24] + [PROMPT], (4, ROWS - 1))

    def test_more_takes_no_key_without_a_character_for_one_of_its_own(self):
        lines = text_lines(README)
        size = len(file_bytes(README))
        machine = self.boot()
        machine.type_text("more readme.txt\n")
        self.page(machine, lines[:24], pager_prompt("readme.txt", sum(len(line) + 2 for line in lines[:24]), size))
        # Page Down's value ends in 0x51, a Q; then Enter shows one line more.
        machine.send_key(["pgdn"])
        machine.send_key(["ret"])
        self.page(machine, lines[1:25], pager_prompt("readme.txt", sum(len(line) + 2 for line in lines[:25]), size))

    def test_hex_shows_the_kernel_a_screen_at_a_time(self):
        data = file_bytes(os.path.join(build_folder(), "KERNEL"))
        rows = [hex_row(data, offset) for offset in range(0, 48 * 16, 16)]
        machine = self.boot()
        machine.type_text("hex kernel\n")
        self.page(machine, rows[:24], pager_prompt("kernel", 24 * 16, len(data)))
        machine.send_key(["spc"])
        self.page(machine, rows[24:48], pager_prompt("kernel", 48 * 16, len(data)))
        machine.send_key(["q"])
        machine.expect_screen(rows[24:48] + [PROMPT], (4, ROWS - 1))

    def test_find_prints_the_matching_lines_and_their_count(self):
        lines = text_lines(README)
        machine = self.boot()
        rows = list(BOOT_LINES)
        for word in ("shell", "NOTHING", "zebra"):
            command = f"find {word} readme.txt"
            found = [f"{number:4d}: {line}" for number, line in enumerate(lines, 1) if word.lower() in line.lower()]
            self.clear(machine)
            rows = [PROMPT + command]
            for line in found:
                rows += [line[i:i + 80] for i in range(0, len(line), 80)]
            rows += [f'{len(found)} line{" contains" if len(found) == 1 else "s contain"} "{word}"', PROMPT]
            self.run_and_expect(machine, command, rows, (4, len(rows) - 1))
        self.assertGreater(len([line for line in lines if "shell" in line.lower()]), 2)

    def test_slides_shows_just_the_pictures_named(self):
        pictures = os.path.join(build_folder(), "pictures")
        names = ["TILES.BMP", "MANDEL.BMP", "TILES.BMP"]
        programs.watch_slides(self.boot(), "slides tiles.bmp Mandel.Bmp",
                              [os.path.join(pictures, name) for name in names])

    def test_slides_takes_a_name_that_is_no_8_3_name_for_a_missing_one(self):
        # The first is missing; cut to 12 characters, the others would be
        # other names than the ones typed.
        words = ["nosuch.bmp", "abcdefgh.bmpxyz", "abcdefghi.bmp", "tiles.bmpx", "mandel.bmp.bmp",
                 "sunsetsunset.bmp"]
        machine = self.boot()
        for word in words:
            self.clear(machine)
            command = "slides " + word
            self.run_and_expect(machine, command, [PROMPT + command, SLIDES_LINE, missing(word.upper()), NO_PICTURE,
                                                   PROMPT], (4, 4))

    def test_the_volume_label_is_no_file_to_type(self):
        # Every disk of ours is labelled TAVRINA; this one has no such file.
        machine = self.boot()
        self.run_and_expect(machine, "type tavrina.",
                            BOOT_LINES + [PROMPT + "type tavrina.", missing("TAVRINA."), PROMPT], (4, 4))

    def test_a_missing_file_gives_one_line(self):
        machine = self.boot()
        cases = [("more nosuch.txt", "MORE: cannot open nosuch.txt"), ("hex nosuch", "HEX: cannot open nosuch"),
                 ("find os nosuch.txt", "FIND: cannot open nosuch.txt")]
        rows = list(BOOT_LINES)
        for command, message in cases:
            rows += [PROMPT + command, message]
            self.run_and_expect(machine, command, rows + [PROMPT], (4, len(rows)))


class ReaderLimitsTest(FileMachineTest):
    """more and slides where a disk fills their names and lists: a full 8.3
    name, and more pictures than a screen of names."""

    PICTURES = 17

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-limits-")
        text = os.path.join(cls.folder, "LONGNAME.TXT")
        with open(text, "wb") as f:
            f.write(b"".join(b"line %02d\r\n" % n for n in range(1, 61)))
        pictures = [programs.write_bmp(os.path.join(cls.folder, f"P{n:02d}.BMP"), 4, 2,
                                       lambda x, y, n=n: n if (x + y) % 2 else 200 + n)
                    for n in range(1, cls.PICTURES + 1)]
        cls.image = build_image(os.path.join(cls.folder, "limits.img"),
                                [programs.program("MORE"), programs.program("SLIDES"), text] + pictures)

    def test_more_finds_the_size_of_a_full_8_3_name(self):
        machine = self.boot()
        machine.type_text("more longname.txt\n")
        rows = [f"line {n:02d}" for n in range(1, 25)]
        prompt = pager_prompt("longname.txt", 24 * 9, 60 * 9)
        grid = programs.attributes([(ROWS - 1, 0, len(prompt), PROMPT_ATTRIBUTE)])
        machine.expect_screen(rows + [prompt], (len(prompt), ROWS - 1), grid)

    def test_slides_shows_every_picture_of_the_disk(self):
        # After the last, the first again.
        numbers = list(range(1, self.PICTURES + 1)) + [1]
        programs.watch_slides(self.boot(), "slides", [os.path.join(self.folder, f"P{n:02d}.BMP") for n in numbers])


class LabelNameTest(FileMachineTest):
    """A disk labelled TAVRINA, as the image tool labels every disk, that
    also holds a file TAVRINA after the label, a directory, and the picture
    that a longer name cut to 12 characters would give."""

    TEXT = b"The file, not the label.\r\n"
    # 13:05 on 6 September 2003 on every entry.
    TIME, DATE = 13 << 11 | 5 << 5, (2003 - 1980) << 9 | 9 << 5 | 6

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-label-")
        text = os.path.join(cls.folder, "TAVRINA")
        with open(text, "wb") as f:
            f.write(cls.TEXT)
        cls.picture = programs.write_bmp(os.path.join(cls.folder, "ABCDEFGH.BMP"), 8, 4, lambda x, y: 16 + x + y)
        image = build_image(os.path.join(cls.folder, "label.img"),
                            [programs.program("MORE"), programs.program("SLIDES"), text, cls.picture])
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")
        subprocess.run(["mmd", "-i", image, "::PICTURES"], check=True, env=env)
        floppy = Floppy(image)
        floppy.set_times(cls.TIME, cls.DATE)
        cls.image = floppy.save()

    def test_type_and_a_program_open_the_file_not_the_label(self):
        machine = self.boot()
        text = self.TEXT.decode("ascii").split("\r\n")
        self.clear(machine)
        # The shell's name is the directory's, with its dot.
        self.run_and_expect(machine, "type tavrina.", [PROMPT + "type tavrina."] + text + [PROMPT], (4, 3))
        # A program's open adds the dot itself.
        self.run_and_expect(machine, "more tavrina", text[:1] + [PROMPT], (4, 1))

    def test_a_directory_is_no_file_to_type_but_dir_lists_every_entry(self):
        machine = self.boot()
        self.clear(machine)
        self.run_and_expect(machine, "type pictures.", [PROMPT + "type pictures.", missing("PICTURES."), PROMPT],
                            (4, 2))
        self.clear(machine)
        files = [("TAVRINA.", 0), ("KERNEL.", os.path.getsize(os.path.join(build_folder(), "KERNEL"))),
                 ("MORE.EXE", os.path.getsize(programs.program("MORE"))),
                 ("SLIDES.EXE", os.path.getsize(programs.program("SLIDES"))),
                 ("TAVRINA.", len(self.TEXT)), ("ABCDEFGH.BMP", os.path.getsize(self.picture))]
        rows = ["2003-09-06      01:05 P.M.  %7d bytes        %s " % (size, name) for name, size in files]
        rows += ["2003-09-06      01:05 P.M.        0 bytes  <DIR> PICTURES. ",
                 "            Total File Size: %d bytes      (6 Files) " % sum(size for _, size in files),
                 "            Total Directories: 1 "]
        self.run_and_expect(machine, "dir", [PROMPT + "dir"] + rows + [PROMPT], (4, len(rows) + 1))

    def test_slides_does_not_cut_a_name_to_one_that_is_there(self):
        machine = self.boot()
        self.clear(machine)
        command = "slides abcdefgh.bmpxyz"
        self.run_and_expect(machine, command, [PROMPT + command, SLIDES_LINE, missing("ABCDEFGH.BMPXYZ"), NO_PICTURE,
                                               PROMPT], (4, 4))
        # The picture it would have been cut to is there.
        programs.watch_slides(machine, "slides abcdefgh.bmp", [self.picture])


if __name__ == "__main__":
    unittest.main()
