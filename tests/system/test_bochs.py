#!/usr/bin/env python3
"""System tests on Bochs, the emulator that is stricter than QEMU about the
keyboard controller, the VGA and the floppy controller: the default floppy
boots to the same prompt as on QEMU; keys that wait in the controller while
the keyboard driver sets the LEDs are all kept, Caps Lock toggles between
them included; after a view the text screen, what Bochs draws of it and the
adapter's state are those of text mode again; files a program makes,
replaces, renames and deletes are on the disk Bochs leaves, every byte as
mtools reads it back, and fsck.fat -n finds that disk sound. Screens are
checked in video memory and in Bochs's own display, decoded from its pixels.

    python3 tests/system/test_bochs.py
"""
import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
from harness import QemuMachine, build_folder, memory_map  # noqa: E402
from harness.pc import MEMORY_MB  # noqa: E402
from harness.bochs import HEADER_BAR, Machine, key_events, picture_pixel  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402
from compare import HEIGHT, WIDTH, bitmap, pixel_differences, run_on_qemu  # noqa: E402
from written_disk import DiskJudged  # noqa: E402

PICTURE = "MANDEL.BMP"
# The first start-up step after the A20 switch, which empties the keyboard
# controller on purpose. From here to the keyboard driver's LED update
# interrupts stay off, so a key that comes in waits in the controller's
# output buffer; Bochs's 8042 puts the keyboard's acknowledgement of an LED
# command byte in its place.
AFTER_A20 = "MmkInitializeMemoryManager"


def default_image():
    return os.path.join(build_folder(), "tavrina.img")


class BochsTest(unittest.TestCase, DiskJudged):
    def boot(self, image=None, **options):
        machine = Machine(image or default_image(), **options)
        machine.start()
        self.addCleanup(machine.stop)
        return machine

    def test_boot_to_the_prompt(self):
        machine = self.boot()
        rows = BOOT_LINES + [PROMPT]
        machine.expect_screen(rows, (4, 2))
        machine.expect_display(rows, (4, 2))
        # The memory size is the one Bochs's BIOS map gives: it answers E820
        # and keeps ACPI's tables in the top 64 KB of the machine's memory.
        bios = machine.bios_memory_map()
        self.assertTrue(bios["e820"])
        memory_size = struct.unpack("<I", machine.read_memory(machine.symbol("MemPoolInfo") + 20, 4))[0]
        self.assertEqual(memory_size, memory_map.usable_memory_end(bios["e820"]))
        self.assertEqual(memory_size, (MEMORY_MB << 20) - 0x10000)

    def test_shell_commands_match_qemu(self):
        # The same keys on both machines; each screen on Bochs must be QEMU's,
        # cell for cell (the spinner's aside), with the cursor at QEMU's.
        qemu = QemuMachine(default_image())
        qemu.start()
        self.addCleanup(qemu.stop)
        machine = self.boot()
        qemu.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        for command, shown in (("dir", "MANDEL.BMP"), ("type README.TXT", "Tavrina"),
                               ("hello", "Hello from a program on Tavrina OS!")):
            with self.subTest(command=command):
                expected = run_on_qemu(qemu, command)
                self.assertIn(shown, expected.text())
                machine.type_text(command + "\n")
                rows = [expected.row_text(r) for r in range(25)]
                machine.expect_screen(rows, qemu.cursor(), attribute=expected.attribute)

    def test_keys_that_wait_through_the_led_updates_are_kept(self):
        machine = self.boot(stopped=True)
        machine.run_to(AFTER_A20)
        # Typed ahead while the system starts, all in one burst: the first
        # make code waits through the start-up LED update; the two Caps Lock
        # make codes update the LEDs again while the letters after them
        # come in. Bochs runs on emulated time alone, so every run gives the
        # keys at the same instant.
        machine.queue_keys(key_events(["v"]) + key_events(["caps_lock"]) + key_events(["e"])
                           + key_events(["caps_lock"]) + key_events(["r"]) + key_events(["ret"]))
        machine.resume()
        rows = BOOT_LINES + [PROMPT + "vEr"] + VER_LINES + [PROMPT]
        machine.expect_screen(rows, (4, 8))
        machine.expect_display(rows, (4, 8))

    def test_caps_lock_between_letters_at_the_prompt(self):
        # Each Caps Lock sets the LEDs while the next letter comes in, with
        # interrupts on: every letter arrives, in its case, and no stray
        # interrupt line appears (a key taken out of the controller behind
        # its pending interrupt would leave the 8259 a spurious IRQ 7).
        machine = self.boot()
        machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        events = []
        for _ in range(12):
            events += key_events(["a"]) + key_events(["caps_lock"]) + key_events(["b"]) + key_events(["caps_lock"])
        machine.input_events(events)
        rows = BOOT_LINES + [PROMPT + "aB" * 12]
        machine.expect_screen(rows, (28, 2))
        machine.expect_display(rows, (28, 2))

    def test_text_mode_after_a_view(self):
        machine = self.boot()
        machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        text_mode = machine.vga_state()
        pixels, colours = bitmap(PICTURE)
        machine.type_text(f"view {PICTURE}\n")
        # Bochs draws 320x200 doubled in both directions below its header
        # bar, each pixel in its palette colour.
        expected = bytes(picture_pixel(*colours[index]) for index in pixels)

        def drawn(m):
            width, _, display = m.display()
            return all(display[(HEADER_BAR + 2 * y) * width:][:2 * WIDTH:2] == expected[y * WIDTH:(y + 1) * WIDTH]
                       for y in range(HEIGHT))
        machine.wait_until(drawn, description=f"{PICTURE} on Bochs's display")
        frame = machine.frame_buffer()
        self.assertTrue(frame == pixels, f"the pixels of {PICTURE} at 0xA0000: {pixel_differences(frame, pixels)}")
        machine.send_key(["spc"])
        machine.expect_screen([PROMPT], (4, 0))
        machine.type_text("ver\n")
        rows = [PROMPT + "ver"] + VER_LINES + [PROMPT]
        machine.expect_screen(rows, (4, 6))
        machine.expect_display(rows, (4, 6))
        # Bochs draws text and maps video memory without looking at every
        # register (graphics register 06's chain odd/even bit, say), so a
        # text mode set back wrongly can still look right there; a real
        # adapter would show it. Its state must be the one it booted with.
        state = machine.vga_state()
        differences = {name: (value, state.get(name)) for name, value in text_mode.items() if state.get(name) != value}
        self.assertEqual(differences, {}, "the adapter's state after the view differs from the text mode it "
                                          "booted in (name: booted, now)")

    def test_files_written_are_on_the_disk_bochs_leaves(self):
        # Bochs puts each sector of a WRITE DATA into its image file as it
        # takes it: the file, read once Bochs has quit, is what the
        # driver's commands made of the disk.
        self.assert_every_kind_written(self.boot)

if __name__ == "__main__":
    unittest.main()
