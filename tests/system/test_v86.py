#!/usr/bin/env python3
"""System tests on v86, the emulator of the web page, run in Node.js by
tools/harness/v86_driver.mjs: the default floppy boots to the prompt, and
dir, type, a sample program and view give the same screen on v86 as on QEMU,
cell for cell (character and attribute) with the cursor in the same place,
both machines running the same keys side by side. The picture of view is
the file's own pixels and palette in v86's VGA memory. Files a program
makes, replaces, renames and deletes are on the disk v86 gives back at the
end, every byte as mtools reads it, and fsck.fat -n finds that disk sound.

    python3 tests/system/test_v86.py
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
from harness import WATCHDOG_CELL, V86Machine, build_folder, compare_screen, memory_map  # noqa: E402
from harness.pc import MEMORY_MB  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402
from compare import (HEIGHT, TIMEOUT, WIDTH, bitmap, c6_to_8, pixel_differences, run_on_qemu,  # noqa: E402
                     spinner_aside, text_without_spinner, wait_until)
from written_disk import DiskJudged  # noqa: E402

FRAME_BUFFER = 0xA0000
SPACE = (0x39, 0xB9)  # make and break, scan code set 1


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
        bios = self.v86.bios_memory_map()
        self.assertTrue(bios["e820"], "v86's BIOS answers E820")
        memory_size = int.from_bytes(self.v86.read_memory(self.qemu.symbol("MemPoolInfo") + 20, 4), "little")
        self.assertEqual(memory_size, memory_map.usable_memory_end(bios["e820"]))
        # The machine's memory, less what its BIOS keeps at the top.
        self.assertGreater(memory_size, (MEMORY_MB - 1) << 20)
        self.assertLessEqual(memory_size, MEMORY_MB << 20)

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


class V86WritingTest(unittest.TestCase, DiskJudged):
    def test_files_written_are_on_the_disk_v86_gives_back(self):
        # v86 keeps the guest's writes in its own copy of the image, in
        # memory; the harness asks for it before the emulator ends.
        def boot(image):
            machine = V86Machine(image, timeout=TIMEOUT)
            self.addCleanup(machine.stop)
            return machine
        self.assert_every_kind_written(boot)

if __name__ == "__main__":
    unittest.main()
