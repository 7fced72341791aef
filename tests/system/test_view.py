#!/usr/bin/env python3
"""System tests of the view command on the booted system: its messages,
pictures checked pixel for pixel in the frame buffer and colour for colour
in QEMU's screendump, the keys around a view, the text screen afterwards,
and the peer suite of real 8-bit bitmap files.

    python3 tests/system/test_view.py
"""
import os
import shutil
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import build_image, keys_for  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402

FRAME_BUFFER = 0xA0000
WIDTH, HEIGHT = 320, 200
SUITE = os.path.join(HERE, "..", "..", "..", "shared", "bmpsuite")
SKIP = 77  # CTest's skip code for this file, when the peer suite is missing


def bmp(width, height, pixel, palette=None, top_down=False):
    """An 8-bit bitmap file: 40-byte header, 256 colours, padded rows."""
    stride = (width + 3) & ~3
    palette = palette or [((i * 5) % 256, (i * 3) % 256, 255 - i) for i in range(256)]
    rows = [bytes(pixel(x, y) for x in range(width)) + bytes(stride - width) for y in range(height)]
    data = b"".join(rows if top_down else rows[::-1])
    offset = 14 + 40 + 1024
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, 8, 0, len(data), 0, 0, 256, 0)
    return header + info + b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette) + data


def indexes(data):
    """The palette indexes of an 8-bit bitmap file, rows from the top."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width + 3) & ~3
    rows = [data[offset + y * stride:offset + y * stride + width] for y in range(abs(height))]
    return width, abs(height), b"".join(rows if height < 0 else rows[::-1])


def burst(machine, text):
    """Types a few keys in one burst of key events, without send-key's hold
    time, so that they arrive while the command before them runs. (The
    keyboard's own buffer is small: keep bursts short.)"""
    events = []
    for character in text:
        keys = keys_for(character)
        events += [(key, True) for key in keys] + [(key, False) for key in reversed(keys)]
    machine.input_events(events)


def c6_to_8(value):
    """How the VGA shows a 6-bit DAC value in an 8-bit screendump."""
    value &= 0x3F
    return (value << 2) | ((value & 1) * 3)


def screendump(machine, folder):
    path = os.path.join(folder, f"dump{len(os.listdir(folder))}.ppm")
    machine.qmp.execute("screendump", {"filename": path})
    with open(path, "rb") as f:
        magic, width, height, depth, pixels = f.read().split(maxsplit=4)
    return int(width), int(height), pixels


class ViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-view-")

        def write(name, data):
            path = os.path.join(cls.folder, name)
            with open(path, "wb") as f:
                f.write(data)
            return path
        # Smaller than the screen, with padded rows; larger, drawn clipped.
        cls.small = bmp(250, 150, lambda x, y: (x + 2 * y) % 256)
        cls.large = bmp(403, 260, lambda x, y: (x * y) % 251 + 1, top_down=True)
        files = [write("SMALL.BMP", cls.small), write("LARGE.BMP", cls.large)]
        with open(os.path.join(SUITE, "refuse", "rgb24.bmp"), "rb") if os.path.isdir(SUITE) else open(os.devnull, "rb") as f:
            rgb24 = f.read()
        if rgb24:
            files.append(write("RGB24.BMP", rgb24))
        cls.image = build_image(os.path.join(cls.folder, "view.img"), files)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def boot(self):
        machine = Machine(self.image)
        machine.start()
        self.addCleanup(machine.stop)
        machine.wait_for_text(PROMPT)
        return machine

    def wait_for_picture(self, machine, data):
        width, height, pixels = indexes(data)
        rows = [pixels[y * width:y * width + min(width, WIDTH)] for y in range(min(height, HEIGHT))]

        def shown(m):
            frame = m.read_memory(FRAME_BUFFER, WIDTH * HEIGHT)
            return all(frame[y * WIDTH:y * WIDTH + len(row)] == row for y, row in enumerate(rows))
        machine.wait_until(shown, description="the picture in the frame buffer")
        return rows

    def test_messages(self):
        machine = self.boot()
        machine.type_text("view\n")
        machine.type_text("view   \n")
        machine.type_text("view nosuch.bmp\n")
        rows = BOOT_LINES + [PROMPT + "view", "ERROR: No selected files. ",
                             PROMPT + "view   ", "ERROR: No selected files. ",
                             PROMPT + "view nosuch.bmp", "ERROR: 'NOSUCH.BMP' is not exist! ", "Bitmap Loading Error!",
                             PROMPT]
        machine.expect_screen(rows, (4, 9))
        if os.path.isdir(SUITE):
            machine.type_text("view rgb24.bmp\n")
            machine.expect_screen(rows[:-1] + [PROMPT + "view rgb24.bmp", "not 256 color bitmap! ",
                                                     "Bitmap Loading Error!", PROMPT], (4, 12))

    def test_pictures_pixel_for_pixel_and_colour_for_colour(self):
        machine = self.boot()
        for name, data in (("small.bmp", self.small), ("large.bmp", self.large)):
            with self.subTest(name):
                machine.type_text(f"view {name}\n")
                rows = self.wait_for_picture(machine, data)
                # The colours on screen: the file's palette reduced to 6 bits.
                palette = [data[54 + 4 * i:54 + 4 * i + 3] for i in range(256)]
                width, height, pixels = screendump(machine, self.folder)
                scale_x, scale_y = width // WIDTH, height // HEIGHT
                for y in range(0, len(rows), 7):
                    for x in range(0, len(rows[y]), 5):
                        b, g, r = palette[rows[y][x]]
                        at = 3 * ((y * scale_y) * width + x * scale_x)
                        self.assertEqual(tuple(pixels[at:at + 3]), (c6_to_8(r >> 2), c6_to_8(g >> 2), c6_to_8(b >> 2)),
                                         f"colour at {x},{y}")
                machine.send_key(["spc"])
                machine.expect_screen([PROMPT], (4, 0))

    def test_keys_around_a_view(self):
        machine = self.boot()
        # Keys typed while the file is read are drained and do not end it.
        machine.type_text("view large.bmp\n")
        # Enter echoed: the command runs and reads the file now.
        machine.wait_until(lambda m: m.cursor() == (0, 3), description="the view to start")
        burst(machine, "xyz")
        self.wait_for_picture(machine, self.large)
        ticks = machine.read_dword("tickCount")
        machine.send_key(["shift"])  # no key event: the view stays
        machine.wait_until(lambda m: m.read_dword("tickCount") >= ticks + 25, description="half a second")
        self.wait_for_picture(machine, self.large)
        machine.type_text("q")
        machine.expect_screen([PROMPT], (4, 0))
        # The key that ended the view is not on the command line.
        machine.type_text("ver\n")
        machine.wait_for_text("Homepage")
        self.assertEqual(machine.screen().row_text(0)[:79].rstrip(), PROMPT + "ver")

    def test_text_screen_after_a_view(self):
        machine = self.boot()
        machine.type_text("cls\nHell")
        machine.expect_screen([PROMPT + "Hell"], (8, 0))
        _, _, before = screendump(machine, self.folder)
        machine.type_text("\b\b\b\bview small.bmp\n")
        self.wait_for_picture(machine, self.small)
        machine.type_text("q")
        machine.expect_screen([PROMPT], (4, 0))
        machine.type_text("Hell")
        machine.expect_screen([PROMPT + "Hell"], (8, 0))
        width, height, after = screendump(machine, self.folder)
        self.assertEqual((width, height), (720, 400))
        # The 16 text colours are those of start-up: grey on black.
        grey = set()
        for pixels in (before, after):
            colours = {bytes(pixels[i:i + 3]) for i in range(0, len(pixels), 3)}
            self.assertEqual(len(colours), 2, "text in one colour on one background")
            grey.add(frozenset(colours))
        self.assertEqual(len(grey), 1, "the same two colours before and after the view")
        # The glyphs are the kernel's own font, 9 pixels a cell, 16 rows.
        font = machine.read_symbol("VgapFont", 4096)
        background = bytes(after[0:3])
        for column, character in enumerate(PROMPT + "Hell"):
            glyph = font[16 * ord(character):16 * ord(character) + 16]
            for row in range(16):
                for bit in range(8):
                    at = 3 * (row * width + column * 9 + bit)
                    lit = after[at:at + 3] != background
                    self.assertEqual(lit, bool(glyph[row] & (0x80 >> bit)),
                                     f"{character!r} row {row} pixel {bit}")


class PeerSuiteTest(unittest.TestCase):
    """Real 8-bit files: shown exactly, or refused with a line, never harm."""

    def test_every_file_of_the_suite(self):
        if not os.path.isdir(SUITE):
            self.skipTest(f"the peer suite is not at {SUITE}")
        folder = tempfile.mkdtemp(prefix="tavrina-suite-")
        self.addCleanup(shutil.rmtree, folder, True)
        cases = []
        for kind in ("show", "refuse", "questionable", "bad"):
            for name in sorted(os.listdir(os.path.join(SUITE, kind))):
                if name.endswith(".bmp"):
                    cases.append((kind, name, f"F{len(cases):02d}.BMP"))
        files = [f"{os.path.join(SUITE, kind, name)}={short}" for kind, name, short in cases]
        image = build_image(os.path.join(folder, "suite.img"), files)
        with Machine(image, timeout=30) as machine:
            machine.wait_for_text(PROMPT)
            for kind, name, short in cases:
                with self.subTest(f"{kind}/{name}"):
                    machine.type_text(f"cls\nview {short}\n")
                    if kind == "show":
                        self.check_shown(machine, os.path.join(SUITE, kind, name[:-4]), folder)
                    else:
                        # Refused: the reason and the loader's line. Shown:
                        # in graphics mode the text window reads back 0xFF.
                        # Keys are sent ahead of the machine: the line of this
                        # very command (at the top, after cls) marks its answer.
                        def settled(m, line=PROMPT + "view " + short):
                            screen = m.screen()
                            refused = screen.row_text(0).startswith(line) and "Bitmap Loading Error!" in screen.text()
                            return refused or screen.raw[:2] == b"\xff\xff"
                        machine.wait_until(settled, description=f"{name} refused or shown")
                        text = machine.screen().text()
                        if "Bitmap Loading Error!" in text:
                            # One line of the reason above the loader's own.
                            lines = [r.rstrip() for r in text.splitlines()]
                            at = lines.index("Bitmap Loading Error!")
                            self.assertTrue(lines[at - 1] and not lines[at - 1].startswith(PROMPT), lines[at - 1])
                        else:
                            self.assertNotEqual(kind, "refuse", f"{name} must be refused")
                            machine.send_key(["spc"])
                    machine.wait_until(lambda m: m.cursor()[0] == 4 and m.screen().row_text(m.cursor()[1]).startswith(PROMPT),
                                       description="the prompt again")
            # The shell still works.
            machine.type_text("cls\nver\n")
            machine.wait_for_text("Homepage")

    def check_shown(self, machine, stem, folder):
        with open(stem + ".idx", "rb") as f:
            expected = f.read()
        with open(stem + ".bmp", "rb") as f:
            width, = struct.unpack_from("<i", f.read(), 18)
        height = len(expected) // width
        rows = [expected[y * width:y * width + min(width, WIDTH)] for y in range(min(height, HEIGHT))]
        machine.wait_until(lambda m: all(m.read_memory(FRAME_BUFFER, WIDTH * HEIGHT)[y * WIDTH:y * WIDTH + len(r)] == r
                                         for y, r in enumerate(rows)),
                           description=f"{stem} in the frame buffer")
        with open(stem + ".pal", "rb") as f:
            palette = f.read()
        dump_width, dump_height, pixels = screendump(machine, folder)
        scale_x, scale_y = dump_width // WIDTH, dump_height // HEIGHT
        for y in range(0, len(rows), 3):
            for x in range(0, len(rows[y]), 3):
                index = rows[y][x]
                r, g, b = palette[3 * index:3 * index + 3]
                at = 3 * ((y * scale_y) * dump_width + x * scale_x)
                self.assertEqual(tuple(pixels[at:at + 3]), (c6_to_8(r >> 2), c6_to_8(g >> 2), c6_to_8(b >> 2)),
                                 f"{stem}: colour at {x},{y}")
        machine.send_key(["spc"])


if __name__ == "__main__":
    unittest.main()
