#!/usr/bin/env python3
"""System tests of EDIT, the full-screen text editor, as a person uses it:
a file shown with its status line; typing, Backspace, Delete, Enter and
Tab; the question Esc asks about unsaved changes; a new file, and the name
asked for at the first save; bytes that are no text. Then what needs the
writing services (saving, and what a failed save leaves) and the keys
without a character (the arrows, Home, End, the page keys, F2).

    python3 tests/system/test_edit.py
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402
from programs import attributes, build_full_disk, hex_row, program, text_lines, write_file  # noqa: E402
from written_disk import DiskJudged, disk_left, files_on  # noqa: E402

README = os.path.join(HERE, "..", "..", "disk", "README.TXT")
TEXT_ROWS = 24
STATUS_ROW = 24
STATUS_ATTRIBUTE = 0x70   # black on light grey
SPECIAL_ATTRIBUTE = 0x30  # black on cyan
NOTE_COLUMN = 16
HINT = "F2 save  Esc leave"
QUESTION = "Save changes? Y yes, N no, Esc back"
SAVE_AS = "Save as: "


def status(name, note=HINT, line=1, column=1, modified=False):
    """The status line: the name and the modified mark, the note from
    column 16, the line and column at the right end."""
    left = (" " + name + (" *" if modified else "")).ljust(NOTE_COLUMN) + note
    right = f"Line {line}  Col {column} "
    return left.ljust(80 - len(right)) + right


def asking(note):
    """The cursor while the status line asks: after the note."""
    return (NOTE_COLUMN + len(note), STATUS_ROW)


class EditMachineTest(BootedTest, DiskJudged):
    def expect_edit(self, machine, rows, status_line, cursor, specials=()):
        """The text rows (blank below them), the status line in reverse
        video, and cells marked special as (row, first column, end column)."""
        screen = list(rows) + [""] * (TEXT_ROWS - len(rows)) + [status_line]
        grid = attributes([(STATUS_ROW, 0, 80, STATUS_ATTRIBUTE)]
                          + [(row, start, end, SPECIAL_ATTRIBUTE) for row, start, end in specials])
        machine.expect_screen(screen, cursor, grid)

    def leave(self, machine):
        """Esc on a text without changes: the prompt on a cleared screen."""
        machine.send_key(["esc"])
        machine.expect_screen([PROMPT], (4, 0))

    def leave_without_saving(self, machine, rows, name, line, column, specials=()):
        """Esc asks about the changes; N leaves without them."""
        machine.send_key(["esc"])
        self.expect_edit(machine, rows, status(name, QUESTION, line, column, True), asking(QUESTION), specials)
        machine.send_key(["n"])
        machine.expect_screen([PROMPT], (4, 0))


class EditTest(EditMachineTest):
    """EDIT on the default disk, with the keys that give a character."""

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(build_folder(), "tavrina.img")
        cls.lines = text_lines(README)

    def open_readme(self, machine):
        machine.type_text("edit readme.txt\n")
        self.expect_edit(machine, self.lines[:TEXT_ROWS], status("README.TXT"), (0, 0))

    def test_a_file_is_shown_with_its_status_line_and_esc_leaves(self):
        machine = self.boot()
        self.open_readme(machine)
        self.leave(machine)

    def test_typing_enter_backspace_tab_and_delete(self):
        machine = self.boot()
        self.open_readme(machine)
        first, rest = self.lines[0], self.lines[1:TEXT_ROWS]
        steps = [
            # keys, the first rows (the file's others follow), line, column
            (["shift", "h"], ["H" + first], 1, 2),
            (["i"], ["Hi" + first], 1, 3),
            (["ret"], ["Hi", first], 2, 1),                   # the line splits, the rest moves down
            (["backspace"], ["Hi" + first], 1, 3),            # and joins again
            (["tab"], ["Hi  " + first], 1, 5),                # a tab reaches column 5
            (["delete"], ["Hi  " + first[1:]], 1, 5),
            (["backspace"], ["Hi" + first[1:]], 1, 3),
        ]
        for keys, top, line, column in steps:
            machine.send_key(keys)
            self.expect_edit(machine, (top + rest)[:TEXT_ROWS],
                             status("README.TXT", line=line, column=column, modified=True), (column - 1, line - 1))
        rows = ["Hi" + first[1:]] + rest
        # Esc asks; Esc again takes the question back.
        machine.send_key(["esc"])
        self.expect_edit(machine, rows, status("README.TXT", QUESTION, 1, 3, True), asking(QUESTION))
        machine.send_key(["esc"])
        self.expect_edit(machine, rows, status("README.TXT", line=1, column=3, modified=True), (2, 0))
        self.leave_without_saving(machine, rows, "README.TXT", 1, 3)
        # Nothing was kept.
        self.open_readme(machine)
        self.leave(machine)

    def test_a_missing_file_is_a_new_one(self):
        machine = self.boot()
        machine.type_text("edit new.txt\n")
        self.expect_edit(machine, [], status("NEW.TXT", "New file"), (0, 0))
        machine.type_text("abc")
        self.expect_edit(machine, ["abc"], status("NEW.TXT", column=4, modified=True), (3, 0))
        self.leave_without_saving(machine, ["abc"], "NEW.TXT", 1, 4)

    def test_a_text_without_a_name_asks_for_one_at_the_save(self):
        machine = self.boot()
        machine.type_text("edit\n")
        self.expect_edit(machine, [], status("(no name)"), (0, 0))
        machine.type_text("x")
        changed = status("(no name)", column=2, modified=True)
        self.expect_edit(machine, ["x"], changed, (1, 0))
        machine.send_key(["esc"])
        machine.send_key(["y"])
        self.expect_edit(machine, ["x"], status("(no name)", SAVE_AS, 1, 2, True), asking(SAVE_AS))
        for keys, typed in ((["a"], "a"), (["dot"], "a."), (["t"], "a.t"), (["backspace"], "a."),
                            (["backspace"], "a"), (["backspace"], ""), (["backspace"], "")):
            machine.send_key(keys)
            note = SAVE_AS + typed
            self.expect_edit(machine, ["x"], status("(no name)", note, 1, 2, True), asking(note))
        # Esc takes the name's question back: the text is still unsaved.
        machine.send_key(["esc"])
        self.expect_edit(machine, ["x"], changed, (1, 0))
        self.leave_without_saving(machine, ["x"], "(no name)", 1, 2)

    def test_words_edit_refuses(self):
        machine = self.boot()
        rows = list(BOOT_LINES)
        for command, answer in (("edit a.txt b.txt", "EDIT: give one file or none: edit [FILE]"),
                                ("edit abcdefgh.txtx", "EDIT: Name not valid")):
            machine.type_text(command + "\n")
            rows += [PROMPT + command, answer]
            machine.expect_screen(rows + [PROMPT], (4, len(rows)))


# Bytes of every kind: a tab, an LF line end, a lone CR, control bytes, a
# byte from 0x80, a line wider than the screen, and no line end at the end.
MIXED = (b"tab\there\n" b"lone\rCR\r\n" b"ctrl\x01\x7f\xe9 end\n" + b"0123456789" * 10 + b"\r\n" b"last")
MIXED_ROWS = ["tab here", "loneMCR", "ctrlA?" + bytes([0xE9]).decode("cp437") + " end", ("0123456789" * 8), "last"]
MIXED_SPECIALS = [(1, 4, 5), (2, 4, 7)]


class MixedDiskTest(EditMachineTest):
    """A disk with EDIT, MIXED.TXT and README.TXT."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-edit-")
        cls.image = build_image(os.path.join(cls.folder, "edit.img"),
                                [program("EDIT"), write_file(cls.folder, "MIXED.TXT", MIXED), README])
        cls.lines = text_lines(README)


class EditBytesTest(MixedDiskTest):
    """A file of bytes that are no text."""

    def test_bytes_that_are_no_text_stand_out_and_line_ends_end_the_rows(self):
        machine = self.boot()
        machine.type_text("edit mixed.txt\n")
        self.expect_edit(machine, MIXED_ROWS, status("MIXED.TXT"), (0, 0), MIXED_SPECIALS)
        # A tab reaches the next multiple of 4 columns from wherever it starts.
        machine.type_text("x")
        self.expect_edit(machine, ["xtab    here"] + MIXED_ROWS[1:],
                         status("MIXED.TXT", column=2, modified=True), (1, 0), MIXED_SPECIALS)
        machine.send_key(["tab"])
        self.expect_edit(machine, ["x   tab here"] + MIXED_ROWS[1:],
                         status("MIXED.TXT", column=5, modified=True), (4, 0), MIXED_SPECIALS)
        self.leave_without_saving(machine, ["x   tab here"] + MIXED_ROWS[1:], "MIXED.TXT", 1, 5, MIXED_SPECIALS)


class EditKeysTest(MixedDiskTest):
    """The keys without a character move the cursor (they need the keyboard
    driver's key values for them)."""

    def test_arrows_home_and_end_move_and_keep_the_column(self):
        machine = self.boot()
        machine.type_text("edit readme.txt\n")
        lines = self.lines
        fourth = len(lines[3])
        steps = [
            (["down"], 2, 1), (["down"], 3, 1), (["down"], 4, 1), (["end"], 4, fourth + 1),
            (["up"], 3, 1),                     # the empty line
            (["down"], 4, fourth + 1),          # the column comes back
            (["home"], 4, 1), (["right"], 4, 2), (["right"], 4, 3), (["left"], 4, 2),
            (["up"], 3, 1), (["up"], 2, 2), (["left"], 2, 1), (["left"], 1, len(lines[0]) + 1),
        ]
        for keys, line, column in steps:
            machine.send_key(keys)
            self.expect_edit(machine, lines[:TEXT_ROWS], status("README.TXT", line=line, column=column),
                             (column - 1, line - 1))
        self.leave(machine)

    def test_page_keys_move_the_view_and_the_cursor_by_a_screen(self):
        machine = self.boot()
        machine.type_text("edit readme.txt\n")
        lines = self.lines + [""]  # the empty line after the last line end
        self.assertEqual(len(lines), 27)
        # The cursor and the first line shown move by 24 lines, or as many
        # as there are: the cursor keeps its row.
        for key, first, line in (("pgdn", 25, 25), ("pgdn", 27, 27), ("pgup", 3, 3), ("pgup", 1, 1)):
            machine.send_key([key])
            self.expect_edit(machine, lines[first - 1:first - 1 + TEXT_ROWS], status("README.TXT", line=line),
                             (0, line - first))
        self.leave(machine)

    def test_a_line_wider_than_the_screen_scrolls_it_sideways(self):
        machine = self.boot()
        machine.type_text("edit mixed.txt\n")
        self.expect_edit(machine, MIXED_ROWS, status("MIXED.TXT"), (0, 0), MIXED_SPECIALS)
        for _ in range(3):
            machine.send_key(["down"])
        machine.send_key(["end"])
        # Column 101: the view starts at column 22, the cursor on the last cell.
        wide = "0123456789" * 10
        self.expect_edit(machine, ["", "", "", wide[21:]], status("MIXED.TXT", line=4, column=101), (79, 3))
        machine.send_key(["home"])
        self.expect_edit(machine, MIXED_ROWS, status("MIXED.TXT", line=4), (0, 3), MIXED_SPECIALS)
        machine.send_key(["down"])
        machine.send_key(["end"])
        self.expect_edit(machine, MIXED_ROWS, status("MIXED.TXT", line=5, column=5), (4, 4), MIXED_SPECIALS)
        self.leave(machine)


class EditSaveTest(EditMachineTest):
    """Saving (it needs the writing services): a new file, an LF file, a
    name asked for, and the saves a disk refuses."""

    LF = b"one\ntwo\n"

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-edit-save-")
        cls.files = [program("EDIT"), program("HEX"), write_file(cls.folder, "LF.TXT", cls.LF)]
        cls.image = build_image(os.path.join(cls.folder, "save.img"), cls.files)

    def run_command(self, machine, command, output):
        """The command on a cleared screen, and what it prints."""
        machine.type_text("cls\n")
        machine.expect_screen([PROMPT], (4, 0))
        machine.type_text(command + "\n")
        machine.expect_screen([PROMPT + command] + output + [PROMPT], (4, len(output) + 1))

    def expect_hex(self, machine, name, data):
        """HEX's rows of the file (a short one: no pager prompt, on the screen HEX cleared)."""
        rows = [hex_row(data, offset) for offset in range(0, len(data), 16)]
        machine.type_text(f"hex {name}\n")
        machine.expect_screen(rows + [PROMPT], (4, len(rows)))

    def save_and_leave(self, machine):
        machine.send_key(["esc"])
        machine.send_key(["y"])
        machine.expect_screen([PROMPT], (4, 0))

    def test_esc_y_saves_a_new_file_and_leaves(self):
        machine = self.boot()
        machine.type_text("edit new.txt\n")
        self.expect_edit(machine, [], status("NEW.TXT", "New file"), (0, 0))
        machine.type_text("Hello, disk\nsecond line")
        self.expect_edit(machine, ["Hello, disk", "second line"],
                         status("NEW.TXT", line=2, column=12, modified=True), (11, 1))
        self.save_and_leave(machine)
        self.run_command(machine, "type new.txt", ["Hello, disk", "second line"])
        self.expect_hex(machine, "new.txt", b"Hello, disk\r\nsecond line")
        machine.stop()
        image = disk_left(machine, self.folder)
        self.assert_sound(image)
        self.assertEqual(files_on(image, self.folder)["NEW.TXT"], b"Hello, disk\r\nsecond line")

    def test_a_file_over_64_kb_is_read_and_saved_whole(self):
        data = b"".join(b"line %05d\r\n" % n for n in range(1, 6001))
        self.assertGreater(len(data), 0x10000)
        image = build_image(os.path.join(self.folder, "large.img"),
                            [program("EDIT"), write_file(self.folder, "LARGE.TXT", data)])
        machine = self.boot(image)
        machine.type_text("edit large.txt\n")
        rows = [f"line {n:05d}" for n in range(1, TEXT_ROWS + 1)]
        self.expect_edit(machine, rows, status("LARGE.TXT"), (0, 0))
        machine.type_text("x")
        self.expect_edit(machine, ["x" + rows[0]] + rows[1:], status("LARGE.TXT", column=2, modified=True), (1, 0))
        self.save_and_leave(machine)
        machine.stop()
        saved = disk_left(machine, self.folder)
        self.assert_sound(saved)
        self.assertEqual(files_on(saved, self.folder)["LARGE.TXT"], b"x" + data)

    def test_a_file_of_lf_lines_keeps_them_and_a_new_line_gets_cr_lf(self):
        machine = self.boot()
        machine.type_text("edit lf.txt\n")
        self.expect_edit(machine, ["one", "two"], status("LF.TXT"), (0, 0))
        machine.type_text("0\n")
        self.expect_edit(machine, ["0", "one", "two"], status("LF.TXT", line=2, modified=True), (0, 1))
        self.save_and_leave(machine)
        self.expect_hex(machine, "lf.txt", b"0\r\none\ntwo\n")
        # The saved file opens unchanged.
        machine.type_text("edit lf.txt\n")
        self.expect_edit(machine, ["0", "one", "two"], status("LF.TXT"), (0, 0))
        self.leave(machine)

    def test_the_name_asked_for_is_the_files(self):
        machine = self.boot()
        machine.type_text("edit\n")
        self.expect_edit(machine, [], status("(no name)"), (0, 0))
        machine.type_text("hi")
        machine.send_key(["esc"])
        machine.send_key(["y"])
        machine.type_text("named.txt")
        self.expect_edit(machine, ["hi"], status("(no name)", SAVE_AS + "named.txt", 1, 3, True),
                         asking(SAVE_AS + "named.txt"))
        machine.send_key(["ret"])
        machine.expect_screen([PROMPT], (4, 0))
        self.run_command(machine, "type named.txt", ["hi"])

    def test_a_name_not_valid_is_told_and_asked_for_again(self):
        machine = self.boot()
        machine.type_text("edit\n")
        machine.type_text("x")
        machine.send_key(["esc"])
        machine.send_key(["y"])
        machine.type_text("bad+name\n")
        self.expect_edit(machine, ["x"], status("(no name)", "Not saved: Name not valid", 1, 2, True), (1, 0))
        machine.send_key(["esc"])
        machine.send_key(["y"])
        self.expect_edit(machine, ["x"], status("(no name)", SAVE_AS, 1, 2, True), asking(SAVE_AS))
        machine.send_key(["esc"])
        self.leave_without_saving(machine, ["x"], "(no name)", 1, 2)

    def test_a_disk_that_does_not_take_the_text_keeps_it_in_the_editor(self):
        full = build_full_disk(self.folder, "full.img", self.files)
        for image, write_protected, reason in ((full, False, "Disk full"),
                                               (self.image, True, "Disk is write-protected")):
            with self.subTest(reason=reason):
                machine = self.boot(image, write_protected)
                machine.type_text("edit lf.txt\n")
                machine.type_text("abc")
                machine.send_key(["esc"])
                machine.send_key(["y"])
                self.expect_edit(machine, ["abcone", "two"], status("LF.TXT", "Not saved: " + reason, 1, 4, True),
                                 (3, 0))
                self.leave_without_saving(machine, ["abcone", "two"], "LF.TXT", 1, 4)
                self.expect_hex(machine, "lf.txt", self.LF)
                machine.stop()
                with open(disk_left(machine, self.folder), "rb") as after, open(image, "rb") as before:
                    self.assertEqual(after.read(), before.read())

    def test_f2_saves_and_stays(self):
        machine = self.boot()
        machine.type_text("edit new.txt\n")
        machine.type_text("abc")
        machine.send_key(["f2"])
        self.expect_edit(machine, ["abc"], status("NEW.TXT", "Saved 3 bytes", 1, 4), (3, 0))
        machine.type_text("d")
        self.expect_edit(machine, ["abcd"], status("NEW.TXT", column=5, modified=True), (4, 0))
        machine.send_key(["f2"])
        self.expect_edit(machine, ["abcd"], status("NEW.TXT", "Saved 4 bytes", 1, 5), (4, 0))
        # Saved: Esc leaves without a question.
        self.leave(machine)
        self.run_command(machine, "type new.txt", ["abcd"])


if __name__ == "__main__":
    unittest.main()
