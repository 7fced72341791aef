#!/usr/bin/env python3
"""Tests of the harness itself, without an emulator: the QMP client over a
socket that speaks as QEMU may (an event before the greeting, events
before a reply); the screen viewer's colours, characters, keys and
drawing on a small window, and the keys held while a machine is stopped.

    python3 tests/system/test_harness.py
"""
import json
import os
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness.attached import KeyQueue, keys_for_text, unescape  # noqa: E402
from harness.qmp import QmpClient, QmpError  # noqa: E402
from harness.screen import Screen  # noqa: E402
from harness.viewer import LEAVE, colours_of, draw, glyph, status_line, terminal_keys  # noqa: E402
from text_window import TextWindow  # noqa: E402


class Running:
    """Stands in for the QEMU process: it never ends."""

    def poll(self):
        return None


def serve(path, lines_before_greeting, greeting):
    """A QMP server for one client: the lines, the greeting, then for each
    command an event and its reply; returns the commands it was sent."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    received = []

    def run():
        connection, _ = server.accept()
        with connection, connection.makefile("rwb") as f:
            for line in lines_before_greeting + [greeting]:
                f.write(json.dumps(line).encode() + b"\n")
            f.flush()
            for line in f:
                command = json.loads(line)
                received.append(command["execute"])
                f.write(json.dumps({"event": "STOP"}).encode() + b"\n")
                f.write(json.dumps({"return": {"status": command["execute"]}}).encode() + b"\n")
                f.flush()
        server.close()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return received, thread


class QmpClientTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-qmp-")
        self.path = os.path.join(self.folder, "qmp.sock")

    def tearDown(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        os.rmdir(self.folder)

    def test_events_before_the_greeting_and_before_a_reply_are_skipped(self):
        received, thread = serve(self.path, [{"event": "RESUME"}, {"event": "STOP"}], {"QMP": {"version": {}}})
        client = QmpClient(self.path, Running(), timeout=5)
        self.assertEqual(client.execute("query-status"), {"status": "query-status"})
        client.close()
        thread.join(5)
        self.assertEqual(received, ["qmp_capabilities", "query-status"])

    def test_anything_else_in_place_of_the_greeting_is_refused(self):
        serve(self.path, [], {"return": {}})
        with self.assertRaisesRegex(QmpError, "unexpected QMP greeting"):
            QmpClient(self.path, Running(), timeout=5)


class ViewerTest(unittest.TestCase):
    def test_vga_colours_in_the_terminals_order(self):
        # (attribute, colours) -> (foreground, background, bold, blink)
        cases = [
            (0x07, 8, (7, 0, False, False)),    # light grey on black
            (0x07, 256, (7, 0, False, False)),
            (0x1F, 8, (7, 4, True, False)),     # white on blue: bold light grey
            (0x1F, 16, (15, 4, False, False)),
            (0x4E, 16, (11, 1, False, False)),  # yellow on red
            (0x4E, 8, (3, 1, True, False)),
            (0x21, 8, (4, 2, False, False)),    # blue on green
            (0x36, 8, (3, 6, False, False)),    # brown on cyan
            (0x59, 16, (12, 5, False, False)),  # light blue on magenta
            (0x70, 8, (0, 7, False, False)),    # black on light grey
            (0x8C, 16, (9, 0, False, True)),    # blinking light red on black
            (0xF0, 8, (0, 7, False, True)),
        ]
        for attribute, colours, expected in cases:
            with self.subTest(attribute=hex(attribute), colours=colours):
                self.assertEqual(colours_of(attribute, colours), expected)

    def test_control_bytes_are_the_vga_pictures(self):
        self.assertEqual([glyph(chr(code)) for code in (0x00, 0x01, 0x03, 0x0D, 0x10, 0x1F, 0x7F)],
                         [" ", "\u263a", "\u2665", "\u266a", "\u25ba", "\u25bc", "\u2302"])
        self.assertEqual(glyph("A"), "A")
        self.assertEqual(glyph("\u2592"), "\u2592")
        self.assertEqual(glyph("\u2592", "ascii"), "?")
        self.assertEqual(glyph("\x01", "ascii"), "?")

    def test_terminal_keys(self):
        import curses
        cases = [
            (ord("a"), ["a"]), (ord("Z"), ["shift", "z"]), (ord("7"), ["7"]), (ord(" "), ["spc"]),
            (ord("?"), ["shift", "slash"]), (ord("\\"), ["backslash"]), (10, ["ret"]), (13, ["ret"]),
            (9, ["tab"]), (8, ["backspace"]), (127, ["backspace"]), (27, ["esc"]),
            (1, ["ctrl", "a"]), (3, ["ctrl", "c"]), (26, ["ctrl", "z"]),
            (curses.KEY_UP, ["up"]), (curses.KEY_LEFT, ["left"]), (curses.KEY_NPAGE, ["pgdn"]),
            (curses.KEY_DC, ["delete"]), (curses.KEY_BACKSPACE, ["backspace"]), (curses.KEY_ENTER, ["ret"]),
            (curses.KEY_F0 + 1, ["f1"]), (curses.KEY_F0 + 12, ["f12"]),
            (0x1D, LEAVE), (0x1C, None), (curses.KEY_MOUSE, None), (0xE9, None),
        ]
        for code, expected in cases:
            with self.subTest(code=code):
                self.assertEqual(terminal_keys(code), expected)

    def test_escapes_of_a_typed_text(self):
        self.assertEqual(unescape(r"ver\n"), "ver\n")
        self.assertEqual(unescape(r"a\tb\bc\ed\\n\x"), "a\tb\bc\x1bd\\n\\x")
        self.assertEqual(unescape("ends with \\"), "ends with \\")
        self.assertEqual(keys_for_text("A\x1b\b\n"), [["shift", "a"], ["esc"], ["backspace"], ["ret"]])
        with self.assertRaisesRegex(ValueError, "no key types"):
            keys_for_text("\u00e9")

    def test_status_line(self):
        self.assertEqual(status_line("running", 0), " running: keys go to the machine | Ctrl-] leaves ")
        self.assertEqual(status_line("debug", 0), " stopped by gdb: keys wait until it runs | Ctrl-] leaves ")
        self.assertEqual(status_line("debug", 1), " stopped by gdb: 1 key waits until it runs | Ctrl-] leaves ")
        self.assertEqual(status_line("paused", 12), " paused: 12 keys wait until it runs | Ctrl-] leaves ")
        self.assertEqual(status_line("shutdown", 0), " shutdown: keys wait until it runs | Ctrl-] leaves ")

    def test_a_small_window_shows_the_top_left_of_the_screen(self):
        raw = bytearray(b" \x07" * 2000)
        # Row 0: "AB" in white on blue at columns 0-1, then a smiley; the
        # last row's last cell would be the window's last one.
        raw[0:6] = b"A\x1fB\x1f\x01\x07"
        raw[2 * 9:2 * 10] = b"Z\x4e"
        raw[2 * (80 * 2 + 9):2 * (80 * 2 + 11)] = b"xxyy"
        window = TextWindow(3, 10)
        visible = draw(window, Screen(raw), (12, 1), " running ", style=lambda attribute: attribute)
        self.assertFalse(visible)
        self.assertEqual(window.rows(), ["AB\u263a      Z", " " * 10, " " * 9 + " "])
        self.assertEqual([style for _, style in window.cells[0]], [0x1F, 0x1F] + [0x07] * 7 + [0x4E])
        self.assertEqual(window.cells[2][9], (" ", 0))
        window = TextWindow(26, 81)
        self.assertTrue(draw(window, Screen(raw), (79, 24), "s" * 90, style=lambda attribute: 0, status_style=5))
        self.assertEqual(window.cursor, (79, 24))
        self.assertEqual(window.rows()[25], "s" * 80 + " ")
        self.assertEqual(window.rows()[2][9:12], "xy ")


class Stoppable:
    """A machine that takes keys while it runs, stopped after a given key."""

    def __init__(self, runs):
        self.runs = list(runs)
        self.sent = []

    def takes_keys(self):
        return self.runs.pop(0)

    def send_key(self, keys):
        self.sent.append(keys)


class KeyQueueTest(unittest.TestCase):
    def test_keys_wait_while_the_machine_is_stopped_and_go_in_order(self):
        machine = Stoppable([False, True, False, True, True, True])
        keys = KeyQueue(machine)
        keys.add_text("Dir\n")
        self.assertEqual(keys.send(), 0)
        self.assertEqual(keys.send(), 1)
        self.assertEqual(machine.sent, [["shift", "d"]])
        self.assertEqual(len(keys.pending), 3)
        self.assertEqual(keys.send(), 3)
        self.assertEqual(machine.sent, [["shift", "d"], ["i"], ["r"], ["ret"]])
        self.assertEqual(machine.runs, [])
        # Nothing left: the machine is not even asked.
        self.assertEqual(keys.send(), 0)


if __name__ == "__main__":
    unittest.main()
