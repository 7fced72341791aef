#!/usr/bin/env python3
"""Grades lab 4-history: the shell keeps the last eight lines entered and
brings them back into the line with the Up and Down keys; programs still
read the two keys as TV_KEY_UP and TV_KEY_DOWN.

    tools/grade 4-history     (or: python3 labs/4-history/grade.py --build DIR)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import PROMPT, Grader  # noqa: E402
from harness import COLUMNS, ROWS, WATCHDOG_CELL, compare_screen  # noqa: E402
from shell_texts import BOOT_LINES  # noqa: E402

grader = Grader("4-history")

# A line's answer or a key's echo takes a fraction of a second; this is only the limit.
ANSWER_TIMEOUT = 10.0
# Typed after the keys under test: once its echo stands before the cursor,
# the shell has handled every key before it, so a wrong screen fails at
# once instead of at a time limit. No line of the checks holds it.
MARK = "#"


def missing_file(name):
    """What type answers for a file the disk does not have."""
    return f"ERROR: '{name.upper()}' is not exist! "


def wrapped(text):
    """The rows a text takes from the start of a row."""
    return [text[i:i + COLUMNS] for i in range(0, len(text), COLUMNS)] or [""]


class Prompt:
    """The screen as the shell leaves it: the boot lines, every line entered
    so far with its answer, and the prompt row with what it shows."""

    def __init__(self, machine):
        self.machine = machine
        self.rows = list(BOOT_LINES)

    def keys(self, *names):
        for name in names:
            self.machine.send_key([name])

    def assert_shown(self, rows, cursor, attribute=0x07):
        """The screen is exactly rows, in the attribute (light grey on
        black), with the cursor at cursor; a failure names the first wrong
        row first."""
        screen = self.machine.screen()
        differences = compare_screen(screen, rows, attribute, ignore=[WATCHDOG_CELL])
        if differences:
            wrong = [r for r in range(ROWS) if r != WATCHDOG_CELL[1]
                     and screen.row_text(r).rstrip() != (rows[r] if r < len(rows) else "").rstrip()]
            first = (f"row {wrong[0]} shows \"{screen.row_text(wrong[0]).rstrip()}\", not "
                     f"\"{(rows[wrong[0]] if wrong[0] < len(rows) else '').rstrip()}\"" if wrong
                     else "the text is right, its colours or the top row are not")
            raise AssertionError(first + "\n" + "\n".join(differences) + "\n" + self.machine.failure_context())
        if self.machine.cursor() != cursor:
            raise AssertionError(f"the cursor is at {self.machine.cursor()}, not {cursor}\n"
                                 f"{self.machine.failure_context()}")

    def expect(self, line):
        """The prompt row shows exactly line with the cursor right after it,
        and every row above is as it was."""
        row = len(self.rows)
        self.machine.type_text(MARK)

        def mark_echoed(m):
            column, cursor_row = m.cursor()
            cell = cursor_row * COLUMNS + column - 1
            return cell >= 0 and m.screen().raw[2 * cell] == ord(MARK)
        self.machine.wait_until(mark_echoed, ANSWER_TIMEOUT, f"the echo of {MARK!r} before the cursor")
        self.assert_shown(self.rows + [PROMPT + line + MARK], (len(PROMPT) + len(line) + 1, row))
        self.keys("backspace")
        self.machine.expect_screen(self.rows + [PROMPT + line], (len(PROMPT) + len(line), row),
                                   timeout=ANSWER_TIMEOUT)

    def run(self, line, answer, keys=None, enter="ret"):
        """Types line (or presses keys that make the prompt show it) and
        Enter (or the key given); line runs and gives answer, and the next
        prompt follows."""
        row = len(self.rows)
        if keys is None:
            self.machine.type_text(line)
        else:
            self.keys(*keys)
        self.keys(enter)
        # A prompt on any later row ends the wait; the rows are checked then.
        self.machine.wait_until(lambda m: (lambda column, now: column == len(PROMPT) and now > row
                                           and m.screen().row_text(now).rstrip() == PROMPT)(*m.cursor()),
                                ANSWER_TIMEOUT, "the prompt again")
        self.rows += wrapped(PROMPT + line) + wrapped(answer)
        self.assert_shown(self.rows + [PROMPT], (len(PROMPT), len(self.rows)))

    def enter(self, name):
        self.run(f"type {name}", missing_file(name))


@grader.check("Up puts the newest line on the prompt row, the cursor after it; what was typed there is blanked")
def _(machine):
    prompt = Prompt(machine)
    # With nothing in the history the two keys change nothing: no echo.
    prompt.keys("up", "down")
    prompt.expect("")
    prompt.enter("n1")
    prompt.enter("n2")
    # Refused at the prompt, it covers no cell.
    prompt.keys("backspace")
    # Typed but not entered: 17 cells, a Tab's four blanks among them, and
    # Left's zero, which covers none.
    machine.type_text("dir")
    prompt.keys("left")
    machine.type_text("\tlonger.txt")
    machine.expect_screen(prompt.rows + [PROMPT + "dir    longer.txt"], (21, 6), timeout=ANSWER_TIMEOUT)
    # Down on a line that shows no entry leaves it as it is.
    prompt.keys("down")
    prompt.expect("dir    longer.txt")
    prompt.keys("up")
    prompt.expect("type n2")


@grader.check("Up goes back line by line and stays at the oldest; Down comes forward, past the newest to an empty "
              "line; a held Up repeats")
def _(machine):
    prompt = Prompt(machine)
    for name in ("n1", "n2", "n3"):
        prompt.enter(name)
    # Each key, then what the prompt row must show.
    for key, line in [("up", "type n3"), ("up", "type n2"), ("up", "type n1"), ("up", "type n1"),
                      ("down", "type n2"), ("down", "type n3"), ("down", ""), ("down", ""),
                      ("up", "type n3")]:
        prompt.keys(key)
        prompt.expect(line)
    # Held down, Up repeats: two make codes before its break, two lines back.
    prompt.keys("down")
    machine.input_events([("up", True), ("up", True), ("up", False)])
    prompt.expect("type n2")


@grader.check("Enter (the keypad's too) runs a recalled line as it shows, edited with Backspace or not; "
              "a line equal to the newest entry is not stored again, one equal to an older entry is")
def _(machine):
    prompt = Prompt(machine)
    prompt.enter("n1")
    prompt.enter("n2")
    prompt.run("type n2", missing_file("n2"), ["up"], enter="kp_enter")
    # Stored twice, "type n2" would come back here.
    prompt.keys("up", "up")
    prompt.expect("type n1")
    prompt.keys("backspace")
    prompt.expect("type n")
    prompt.run("type n7", missing_file("n7"), ["7"])
    for line in ("type n7", "type n2", "type n1"):
        prompt.keys("up")
        prompt.expect(line)
    # The oldest entry entered again is the newest now, and still the oldest.
    prompt.run("type n1", missing_file("n1"), [])
    for line in ("type n1", "type n7", "type n2", "type n1"):
        prompt.keys("up")
        prompt.expect(line)


@grader.check("only the last eight lines are kept: after nine, the first is forgotten")
def _(machine):
    prompt = Prompt(machine)
    for number in range(1, 10):
        prompt.enter(f"n{number}")
    prompt.keys(*["up"] * 8)
    prompt.expect("type n2")
    prompt.keys("up")
    prompt.expect("type n2")
    prompt.run("type n2", missing_file("n2"), [])


@grader.check("a program still reads Up and Down as TV_KEY_UP (0x148) and TV_KEY_DOWN (0x150): the grader's "
              "own program PROBEKEY", boot=False)
def _(_):
    machine = grader.boot(grader.probe_image("PROBEKEY"))
    try:
        machine.type_text("probekey\n")
        machine.wait_for_text("PROBE KEYS", timeout=ANSWER_TIMEOUT)
        for key in ("up", "down", "esc"):
            machine.send_key([key])
        machine.wait_until(lambda m: m.cursor()[0] == len(PROMPT) and m.cursor()[1] > 3, ANSWER_TIMEOUT,
                           "the prompt after PROBEKEY")
        Prompt(machine).assert_shown(BOOT_LINES + [
            PROMPT + "probekey",
            "PROBE KEYS",
            "KEY 0x00000148",
            "KEY 0x00000150",
            "KEY 0x0000001b",
            PROMPT,
        ], (4, 7))
    finally:
        machine.stop()


@grader.check("keypad 8 and 2, with Num Lock on (as it starts) and off, are not Up and Down: the shell stores "
              "their character, as before")
def _(machine):
    prompt = Prompt(machine)
    prompt.enter("a")
    # Num Lock starts on; off, the two keys are the keypad's cursor keys.
    for key in ("kp_8", "kp_2", "num_lock", "kp_8", "kp_2", "num_lock"):
        if key == "num_lock":
            prompt.keys(key)
            continue
        prompt.keys(key)
        machine.wait_until(lambda m: m.read_dword("MshpLineLength") != 0, ANSWER_TIMEOUT,
                           f"the shell's answer to {key}")
        length = machine.read_dword("MshpLineLength")
        first = machine.read_symbol("MshpLineBuffer", 1)[0]
        if length != 1 or first != 0:
            raise AssertionError(f"after {key} alone the line holds {length} characters, the first 0x{first:02x}: "
                                 "not the one zero the key map gives (the unprefixed code is the keypad's, not "
                                 "the grey arrow's)")
        # The zero shows nothing and so cannot be rubbed out: Enter runs the
        # line, which does nothing, and the next prompt follows.
        row = len(prompt.rows)
        prompt.keys("ret")
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), row + 1), ANSWER_TIMEOUT, "the next prompt")
        prompt.rows.append(PROMPT)
    prompt.assert_shown(prompt.rows + [PROMPT], (len(PROMPT), len(prompt.rows)))


@grader.check("a recalled line that wraps onto a second row is taken back whole when another takes its place, "
              "also when its wrap has scrolled the screen")
def _(machine):
    prompt = Prompt(machine)
    # 85 characters after the prompt, and an answer as long: two rows each.
    command = "type " + "w" * 80
    prompt.enter("w" * 80)
    # Run again from the history until the prompt stands on the last row.
    for _ in range(4):
        prompt.run(command, missing_file("w" * 80), ["up"])
    prompt.enter("b")
    line = PROMPT + command
    prompt.keys("up", "up")
    # On the last row its wrap scrolls the screen up by one.
    machine.wait_until(lambda m: m.cursor() == (len(line) - COLUMNS, ROWS - 1), ANSWER_TIMEOUT,
                       "the long line recalled, the cursor after it on the last row")
    prompt.rows.pop(0)
    prompt.assert_shown(prompt.rows + wrapped(line), (len(line) - COLUMNS, ROWS - 1))
    prompt.keys("down")
    prompt.expect("type b")


grader.run()
