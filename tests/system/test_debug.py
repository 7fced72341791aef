#!/usr/bin/env python3
"""System tests of the screen and keyboard of tools/debug on a machine
without a display: QEMU started halted with a gdb stub and QMP sockets
beside it, as tools/debug starts it, then

- the viewer's path (tools/screen): terminal key codes turned into QEMU
  keys, held while gdb has the machine stopped and sent once it runs, and
  the screen read over its own QMP socket and drawn on a window that
  keeps the text in memory;
- gdb's "screen" and "type" commands, in a real gdb.

    python3 tests/system/test_debug.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import WATCHDOG_CELL, build_folder  # noqa: E402
from harness.attached import AttachedMachine, KeyQueue  # noqa: E402
from harness.qemu import Machine, qmp_arguments  # noqa: E402
from harness.screen import COLUMNS, ROWS  # noqa: E402
from harness.settings import TOOLS  # noqa: E402
from harness.viewer import LEAVE, draw, status_line, terminal_keys  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402
from text_window import TextWindow  # noqa: E402

TIMEOUT = 30.0
GDB_COMMANDS = os.path.join(TOOLS, "harness", "gdb_commands.py")
# Called once before the first prompt and once after each command line.
PROMPT_FUNCTION = "_Z15MshpPrintPromptv"


def the_build_image():
    return os.path.join(build_folder(), "tavrina.img")


class DebugScreenTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-debug-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.screen_socket = os.path.join(self.folder, "screen.qmp")
        self.keys_socket = os.path.join(self.folder, "keys.qmp")

    def test_viewer_types_ver_while_gdb_holds_the_machine_and_draws_its_lines(self):
        sockets = qmp_arguments(self.screen_socket) + qmp_arguments(self.keys_socket)
        with Machine(the_build_image(), sockets, gdb=True, timeout=TIMEOUT) as machine, \
                AttachedMachine(self.screen_socket, timeout=TIMEOUT) as viewer:
            self.assertEqual(viewer.status(), "prelaunch")
            machine.run_to(PROMPT_FUNCTION)
            self.assertEqual(viewer.status(), "debug")
            typed = [terminal_keys(code) for code in b"vEr\r"]
            self.assertEqual(typed, [["v"], ["shift", "e"], ["r"], ["ret"]])
            keys = KeyQueue(viewer)
            for key in typed:
                keys.add(key)
            # Stopped by gdb, the machine would drop every key: they wait.
            self.assertEqual(keys.send(), 0)
            self.assertEqual(len(keys.pending), 4)
            window = TextWindow(ROWS + 1, COLUMNS)
            draw(window, viewer.screen(), viewer.cursor_or_none(),
                 status_line(viewer.status(), len(keys.pending)), style=lambda attribute: attribute)
            self.assertEqual(window.rows()[:3], [row.ljust(COLUMNS) for row in BOOT_LINES + [""]])
            self.assertEqual(window.rows()[ROWS], " stopped by gdb: 4 keys wait until it runs | Ctrl-] leaves ".ljust(COLUMNS))
            machine.gdb.cont()
            viewer.wait_until(lambda _: keys.send() >= 0 and not keys.pending, description="the keys sent")
            rows = BOOT_LINES + [PROMPT + "vEr"] + VER_LINES + [PROMPT]
            viewer.expect_screen(rows, cursor=(4, 8))
            self.assertEqual(viewer.status(), "running")
            shown = viewer.screen()
            status = status_line("running", 0)
            self.assertTrue(draw(window, shown, viewer.cursor_or_none(), status,
                                 style=lambda attribute: attribute + 0x100, status_style=0x200))
            text = window.rows()
            spinner = WATCHDOG_CELL[0]
            text[0] = text[0][:spinner] + " "
            self.assertEqual(text, [row.ljust(COLUMNS) for row in rows + [""] * (ROWS - len(rows))]
                             + [" running: keys go to the machine | Ctrl-] leaves ".ljust(COLUMNS)])
            self.assertEqual(window.cursor, (4, 8))
            self.assertEqual({style for row in window.cells[:ROWS] for _, style in row}, {0x107})
            self.assertEqual([style for _, style in window.cells[ROWS]],
                             [0x200] * len(status) + [0] * (COLUMNS - len(status)))
            self.assertIs(terminal_keys(0x1D), LEAVE)

    def test_gdb_types_a_command_line_and_prints_the_screen(self):
        gdb_socket = os.path.join(self.folder, "gdb.sock")
        stub = ["-S", "-gdb", f"unix:{gdb_socket},server=on,wait=off"]
        with Machine(the_build_image(), stub + qmp_arguments(self.keys_socket), timeout=TIMEOUT) as machine:
            command = ["gdb", "-nx", "-batch", "-x", GDB_COMMANDS, os.path.join(build_folder(), "kernel.elf"),
                       "-ex", "set architecture i386", "-ex", f"target remote {gdb_socket}",
                       "-ex", f"break {PROMPT_FUNCTION}", "-ex", "continue",
                       # Backspace mends the line before Enter sends it.
                       "-ex", "type vex\\br\\n", "-ex", "screen"]
            # A limit only against a hang: gdb is done at the second prompt.
            result = subprocess.run(command, capture_output=True, text=True, timeout=120,
                                    env=dict(os.environ, TAVRINA_KEYS_QMP=self.keys_socket))
            self.assertEqual(result.returncode, 0, result.stderr)
            lines = result.stdout.splitlines()
            frame = "    +" + "-" * COLUMNS + "+"
            self.assertEqual(lines.count(frame), 2, result.stdout)
            top = lines.index(frame)
            shown = [line[5:-1] for line in lines[top + 1:top + 1 + ROWS]]
            self.assertEqual([line[:5] for line in lines[top + 1:top + 1 + ROWS]],
                             [f" {row:2d} |" for row in range(ROWS)])
            shown[0] = shown[0][:WATCHDOG_CELL[0]] + " "
            # Stopped before the second prompt is printed.
            rows = BOOT_LINES + [PROMPT + "ver"] + VER_LINES
            self.assertEqual(shown, [row.ljust(COLUMNS) for row in rows + [""] * (ROWS - len(rows))])
            self.assertEqual(lines[top + 1 + ROWS:top + 3 + ROWS], [frame, "cursor: column 0, row 8"])
            # gdb has left; the machine runs on and printed the prompt, the
            # keys typed once.
            machine.expect_screen(rows + [PROMPT], cursor=(4, 8))


if __name__ == "__main__":
    unittest.main()
