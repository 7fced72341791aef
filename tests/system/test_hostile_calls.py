#!/usr/bin/env python3
"""System test of the services handed what a program must not hand them:
HOSTILE (tests/programs/hostile.cpp) makes a table of calls with null,
wrapping and kernel addresses, buffers that reach past the program's
memory, freed and made-up bitmaps, and the edges that must still work,
and compares each result with the one the kernel must give. Around the
calls the test reads the kernel's code and messages, the pool's records
and low memory, which no call may change.

    python3 tests/system/test_hostile_calls.py
"""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import build_folder, build_image  # noqa: E402
from booted import BootedTest  # noqa: E402
from programs import write_bmp  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT  # noqa: E402

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
CASES = 41  # the calls of HOSTILE's table


class HostileCallTest(BootedTest):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-hostile-")
        files = [os.path.join(build_folder(), "programs", "HOSTILE.EXE"),
                 os.path.join(REPOSITORY, "disk", "README.TXT"),
                 (write_bmp(os.path.join(cls.folder, "tiny.bmp"), 4, 2, lambda x, y: x + 4 * y), "TINY.BMP")]
        cls.image = build_image(os.path.join(cls.folder, "hostile.img"), files)

    def untouchable(self, machine):
        """What no call may change, read with the machine stopped: low
        memory below the console's work copy and from its end up to the
        image, the fixed image's header, code and messages, the high
        region's code and messages, and the pool's record and descriptor
        table."""
        machine.qmp.execute("stop")
        try:
            pool = machine.read_symbol("MemPoolInfo", 24)
            first_block = struct.unpack("<6I", pool)[4]
            high_code, high_data = machine.symbol("KrnpHighCode"), machine.symbol("KrnpHighData")
            return {
                "low memory": machine.read_memory(0, 0x3000),
                "memory below the image": machine.read_memory(0x5000, 0x20000 - 0x5000),
                "the fixed image's code and messages": machine.read_memory(0x20000, 0x8000),
                "the high region's code and messages": machine.read_memory(high_code, high_data - high_code),
                "MemPoolInfo": pool,
                "the pool's descriptors": machine.read_memory(0x200000, first_block - 0x200000),
            }
        finally:
            machine.qmp.execute("cont")

    def test_every_hostile_call_is_refused_and_changes_nothing_outside_the_program(self):
        machine = self.boot()
        machine.type_text("hostile extra\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "hostile extra", "ready"], (0, 4))
        before = self.untouchable(machine)
        machine.type_text(" ")
        answered = BOOT_LINES + [PROMPT + "hostile extra", "ready", f"{CASES} of {CASES} as the kernel must answer",
                                 "done"]
        machine.expect_screen(answered, (0, 6))
        after = self.untouchable(machine)
        for name in before:
            self.assertTrue(before[name] == after[name], f"{name} changed")
        machine.type_text(" ")
        machine.expect_screen(answered + [PROMPT], (4, 6))


if __name__ == "__main__":
    unittest.main()
