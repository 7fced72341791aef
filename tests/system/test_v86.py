#!/usr/bin/env python3
"""System tests on v86, the emulator of the web page, run in Node.js by
tests/system/v86_driver.mjs: the default floppy boots to the prompt, and
dir, type, a sample program and view give the same screen on v86 as on QEMU,
cell for cell (character and attribute) with the cursor in the same place,
both machines running the same keys side by side. The picture of view is
the file's own pixels and palette in v86's VGA memory.

    python3 tests/system/test_v86.py
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
import memory_map  # noqa: E402
from qemu_harness import WATCHDOG_CELL, Machine, Screen, build_folder, compare_screen, die_with_parent  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402

DRIVER = os.path.join(HERE, "v86_driver.mjs")
PICTURES = os.path.join(build_folder(), "pictures")
TIMEOUT = 20.0
POLL_SECONDS = 0.02
FRAME_BUFFER = 0xA0000
WIDTH, HEIGHT = 320, 200
SPACE = (0x39, 0xB9)  # make and break, scan code set 1


class NodeDriver:
    """A Node.js script that answers requests, one JSON object a line each
    way; an answer with "error" fails the test."""

    def __init__(self, script, *arguments):
        self.folder = tempfile.mkdtemp(prefix="tavrina-node-")
        self.stderr = open(os.path.join(self.folder, "node.stderr"), "w+")
        self.process = subprocess.Popen(["node", script, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True, cwd=REPOSITORY, preexec_fn=die_with_parent)

    def stop(self):
        # Asked to quit rather than killed, so that a browser it started ends too.
        try:
            self.process.stdin.write(json.dumps({"op": "quit"}) + "\n")
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def request(self, op, **arguments):
        try:
            self.process.stdin.write(json.dumps({"op": op, **arguments}) + "\n")
            self.process.stdin.flush()
            line = self.process.stdout.readline()
        except BrokenPipeError:
            line = ""
        if not line:
            self.stderr.seek(0)
            raise AssertionError(f"{self.process.args[1]} ended (code {self.process.poll()}):\n{self.stderr.read()}")
        reply = json.loads(line)
        if "error" in reply:
            raise AssertionError(f"{self.process.args[1]}: {reply['error']}")
        return reply


class V86Machine(NodeDriver):
    """One v86 run of a floppy image in Node.js."""

    def __init__(self, image):
        super().__init__(DRIVER, image)

    def type_text(self, text):
        self.request("type", text=text)

    def screen(self):
        """The text screen (a qemu_harness.Screen) with .rows, the adapter's
        text, and .cursor; None before the emulator has started."""
        reply = self.request("screen")
        if not reply["started"]:
            return None
        screen = Screen(bytes.fromhex(reply["raw"]))
        screen.rows = reply["rows"]
        screen.cursor = tuple(reply["cursor"])
        return screen

    def read_memory(self, address, size):
        return bytes.fromhex(self.request("memory", address=address, size=size)["bytes"])

    def frame(self):
        reply = self.request("frame")
        return base64.b64decode(reply["pixels"]), reply["palette"]


def wait_until(predicate, description):
    """Polls predicate() until it gives a true value and returns it; on a
    timeout fails with what the last failure() call said."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        value, failure = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {TIMEOUT} s waiting for {description}\n{failure()}")
        time.sleep(POLL_SECONDS)


def pixel_differences(actual, expected, size=1):
    """How a frame of size bytes a pixel, WIDTH pixels a row, differs from
    the expected one, for a failure message."""
    if len(actual) != len(expected):
        return f"{len(actual) // size} pixels where {len(expected) // size} were expected"
    wrong = [i // size for i in range(0, len(expected), size) if actual[i:i + size] != expected[i:i + size]]
    if not wrong:
        return "no pixel differs"
    return f"{len(wrong)} pixels differ, the first at x {wrong[0] % WIDTH}, y {wrong[0] // WIDTH}"


def spinner_aside(text, row):
    """A row's text without the spinner's cell."""
    column, spinner_row = WATCHDOG_CELL
    return text[:column] + text[column + 1:] if row == spinner_row else text


def text_without_spinner(screen):
    raw = bytearray(screen.raw)
    column, row = WATCHDOG_CELL
    raw[2 * (row * 80 + column):2 * (row * 80 + column) + 2] = b"  "
    return bytes(raw)


def bitmap(name):
    """The pixel indexes (rows from the top) and the 256 colours of an 8-bit
    bottom-up 320x200 bitmap file."""
    with open(os.path.join(PICTURES, name), "rb") as f:
        data = f.read()
    offset = int.from_bytes(data[10:14], "little")
    header = int.from_bytes(data[14:18], "little")
    if (int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little")) != (WIDTH, HEIGHT):
        raise ValueError(f"{name} is not a bottom-up {WIDTH}x{HEIGHT} bitmap")
    rows = [data[offset + y * WIDTH:offset + (y + 1) * WIDTH] for y in range(HEIGHT)]
    colours = [data[14 + header + 4 * i:14 + header + 4 * i + 3] for i in range(256)]
    return b"".join(reversed(rows)), [(r, g, b) for b, g, r in colours]


def c6_to_8(value):
    """How the VGA shows the 6-bit DAC value a colour byte is reduced to."""
    value >>= 2
    return (value << 2) | ((value & 1) * 3)


def run_on_qemu(machine, command):
    """Types a command line into QEMU's shell and waits until it has run:
    the screen has changed (the spinner turns on its own) and the cursor
    waits after a new prompt. Returns the screen then."""
    before = text_without_spinner(machine.screen())
    machine.type_text(command + "\n")

    def done(m):
        screen, (column, row) = m.screen(), m.cursor()
        finished = (text_without_spinner(screen) != before and column == len(PROMPT)
                    and screen.row_text(row).rstrip() == PROMPT)
        return screen if finished else None
    return machine.wait_until(done, description=f"the prompt after {command} on QEMU")


class V86Test(unittest.TestCase):
    def setUp(self):
        self.image = os.path.join(build_folder(), "tavrina.img")
        self.qemu = Machine(self.image, timeout=TIMEOUT)
        self.qemu.start()
        self.addCleanup(self.qemu.stop)
        self.v86 = V86Machine(self.image)
        self.addCleanup(self.v86.stop)

    def assert_same_screen(self, expected):
        """Waits until v86 shows QEMU's screen, cell for cell but for the
        spinner's, with the cursor at QEMU's; fails with the differences."""
        cursor = self.qemu.cursor()
        last = [None]

        def same():
            screen = last[0] = self.v86.screen()
            match = (screen is not None and screen.cursor == cursor
                     and text_without_spinner(screen) == text_without_spinner(expected))
            return (screen if match else None), explain

        def explain():
            screen = last[0]
            if screen is None:
                return "v86 has not started"
            lines = compare_screen(screen, [expected.row_text(r) for r in range(25)], attribute=expected.attribute,
                                   ignore=[WATCHDOG_CELL])
            return "\n".join([f"v86's screen, cursor at {screen.cursor} (QEMU's at {cursor}):", screen.render()]
                             + lines)
        screen = wait_until(same, "v86 to show QEMU's screen")
        # What the page would show: the adapter's text is the buffer's.
        for r in range(25):
            self.assertEqual(spinner_aside(screen.rows[r], r), spinner_aside(screen.row_text(r), r),
                             f"row {r} as the screen adapter shows it")
        return screen

    def run_command(self, command):
        self.v86.type_text(command + "\n")
        screen = run_on_qemu(self.qemu, command)
        self.assert_same_screen(screen)
        return screen

    def test_boot_and_shell_commands_match_qemu(self):
        self.qemu.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        self.assert_same_screen(self.qemu.screen())

        listing = self.run_command("dir").text()
        for name in ("README.TXT", "MANDEL.BMP", "HELLO.EXE"):
            self.assertIn(name, listing)

        with open(os.path.join(REPOSITORY, "disk", "README.TXT"), encoding="ascii") as f:
            last_line = f.read().rstrip().splitlines()[-1]
        self.assertIn(last_line, self.run_command("type README.TXT").text())

        self.assertIn("Hello from a program on Tavrina OS!", self.run_command("hello").text())

    def test_the_memory_size_is_what_v86s_bios_map_gives(self):
        self.qemu.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        self.assert_same_screen(self.qemu.screen())
        bios = memory_map.bios_memory_map(self.v86.read_memory(memory_map.BIOS_MEMORY_MAP_ADDRESS,
                                                                memory_map.BIOS_MEMORY_MAP_BYTES))
        self.assertTrue(bios["e820"], "v86's BIOS answers E820")
        memory_size = int.from_bytes(self.v86.read_memory(self.qemu.symbol("MemPoolInfo") + 20, 4), "little")
        self.assertEqual(memory_size, memory_map.usable_memory_end(bios["e820"]))
        # A 16 MB machine, less what its BIOS keeps at the top.
        self.assertGreater(memory_size, 15 << 20)
        self.assertLessEqual(memory_size, 16 << 20)

    def test_view_shows_the_files_pixels_and_a_key_brings_the_prompt_back(self):
        pixels, colours = bitmap("MANDEL.BMP")
        self.qemu.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        self.assert_same_screen(self.qemu.screen())
        self.qemu.type_text("view MANDEL.BMP\n")
        self.v86.type_text("view MANDEL.BMP\n")
        self.qemu.wait_until(lambda m: m.read_memory(FRAME_BUFFER, WIDTH * HEIGHT) == pixels,
                             description="the picture in QEMU's frame buffer")

        def shown():
            frame, _ = self.v86.frame()
            return frame == pixels, lambda: pixel_differences(frame, pixels)
        wait_until(shown, "the picture in v86's VGA memory")
        _, palette = self.v86.frame()
        for index, (r, g, b) in enumerate(colours):
            self.assertEqual(palette[index], c6_to_8(r) << 16 | c6_to_8(g) << 8 | c6_to_8(b), f"colour {index}")
        self.assertTrue(self.v86.request("screen")["graphical"], "v86's display in a graphics mode")

        self.qemu.send_key(["spc"])
        self.v86.request("scancodes", codes=list(SPACE))
        self.qemu.expect_screen([PROMPT], (4, 0))
        self.assert_same_screen(self.qemu.screen())


if __name__ == "__main__":
    unittest.main()
