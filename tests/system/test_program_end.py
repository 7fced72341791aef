#!/usr/bin/env python3
"""System tests of what a program's end leaves behind: nothing. Test
programs of the SDK end in graphics mode, or holding a picture they never
free (by their exit service, or by a fault), again and again; the shell
must come back on a visible text screen and the pool must be where it was.

    python3 tests/system/test_program_end.py
"""
import os
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402

RUNS = 3
# 80 x 25 cells of 9 x 16 pixels.
TEXT_SCREEN = (720, 400)
# Light grey on black, as the firmware's text palette shows them.
TEXT_COLOURS = {(0, 0, 0), (0xA8, 0xA8, 0xA8)}
SHELL_PROCESS_INDEX, PROCESS_NEXT, PROCESS_THREAD_COUNT = 3, 8, 12


def program(name):
    return os.path.join(build_folder(), "programs", name + ".EXE")


def write_bmp(path, width, height):
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + width * height, 0, 0, 14 + 40 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, width * height, 2835, 2835, 256, 0)
    palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(256))
    with open(path, "wb") as f:
        f.write(header + info + palette + bytes(i % 251 for i in range(width * height)))
    return path


class ProgramEndTest(BootedTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-end-")
        files = [program(name) for name in ("GRAPHIC", "PICKEEP", "PICFAULT", "HELLO")]
        files.append(write_bmp(os.path.join(cls.folder, "PIC.BMP"), 320, 200))
        cls.image = build_image(os.path.join(cls.folder, "end.img"), files)

    def screendump(self, machine):
        path = os.path.join(self.folder, f"dump{len(os.listdir(self.folder))}.ppm")
        machine.qmp.execute("screendump", {"filename": path})
        with open(path, "rb") as f:
            _, width, height, _, pixels = f.read().split(maxsplit=4)
        return (int(width), int(height)), {tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 3)}

    @staticmethod
    def used_blocks(machine):
        return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))[1]

    @staticmethod
    def shell_thread_count(machine):
        process = machine.read_dword("processList")
        for _ in range(SHELL_PROCESS_INDEX):
            process = struct.unpack("<I", machine.read_memory(process + PROCESS_NEXT, 4))[0]
        return struct.unpack("<I", machine.read_memory(process + PROCESS_THREAD_COUNT, 4))[0]

    def test_a_program_that_ends_in_graphics_mode_leaves_the_shell_visible(self):
        machine = self.boot()
        machine.type_text("graphic\n")
        # The picture's text leftovers are cleared: the prompt stands alone.
        machine.expect_screen([PROMPT], (4, 0))
        machine.wait_until(lambda m: self.screendump(m) == (TEXT_SCREEN, TEXT_COLOURS),
                           description="a 720x400 text screen in the text colours")
        # What is typed next is seen, in the kernel's font and colours.
        machine.type_text("ver\n")
        machine.expect_screen([PROMPT + "ver", *VER_LINES, PROMPT], (4, 6))
        self.assertEqual(self.screendump(machine), (TEXT_SCREEN, TEXT_COLOURS))

    def test_a_fault_in_graphics_mode_is_shown_on_the_text_screen(self):
        machine = self.boot()
        machine.type_text("graphic fault\n")
        # Its print in graphics mode was never seen: it comes again, alone.
        machine.expect_screen(["Halp_ECT_DivideByZero() ", PROMPT], (4, 1))
        machine.wait_until(lambda m: self.screendump(m) == (TEXT_SCREEN, TEXT_COLOURS),
                           description="a 720x400 text screen in the text colours")
        # The next program's end shows no fault of its own.
        machine.type_text("graphic\n")
        machine.expect_screen([PROMPT], (4, 0))

    def test_pictures_a_program_never_frees_are_given_back(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        rows = list(BOOT_LINES)
        for name, end in (("pickeep", []), ("picfault", ["Halp_ECT_DivideByZero() "])):
            for _ in range(RUNS):
                machine.type_text(name + "\n")
                rows += [PROMPT + name, name.upper() + ": PIC.BMP loaded, not freed"] + end
                machine.expect_screen(rows + [PROMPT], (4, len(rows)))
                # Each run left the pool as it found it, once its thread is reaped.
                machine.wait_until(lambda m: self.shell_thread_count(m) == 1 and self.used_blocks(m) == used,
                                   description=f"the pool back at {used} used blocks")


if __name__ == "__main__":
    unittest.main()
