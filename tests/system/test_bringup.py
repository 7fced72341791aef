#!/usr/bin/env python3
"""System tests of processor bring-up and the memory manager on the booted
kernel: the interrupt table in guest memory, the interrupt controllers'
vector bases, a non-maskable interrupt reported by name, and the block
pool sized from the BIOS's memory map on machines of several sizes.

    python3 tests/system/test_bringup.py
"""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import WATCHDOG_CELL, build_folder, memory_map  # noqa: E402
from harness.qemu import Machine  # noqa: E402

# Where a failed start-up stops.
HALTED = ("KrnHaltSystem", "HalSpinForever")

# The gates of the interrupt table: vector and handler.
INTERRUPT_GATES = {
    0x00: "Halp_ECT_DivideByZero", 0x01: "Halp_ECT_DebugException", 0x02: "Halp_ECT_NMI",
    0x03: "Halp_ECT_Breakpoint", 0x04: "Halp_ECT_INTO", 0x05: "Halp_ECT_BOUNDS",
    0x06: "Halp_ECT_InvaildOpcode", 0x07: "Halp_ECT_DeviceNotAvailable", 0x08: "Halp_ECT_DoubleFault",
    0x09: "Halp_ECT_CoprocessorOverrun", 0x0A: "Halp_ECT_InvalidTSS", 0x0B: "Halp_ECT_SegmentNotPresent",
    0x0C: "Halp_ECT_StackException", 0x0D: "Halp_ECT_GeneralProtection", 0x0E: "Halp_ECT_PageFault",
    0x10: "Halp_ECT_FloatingPointError", 0x11: "Halp_ECT_AlignmentCheck", 0x12: "Halp_ECT_MachineCheck",
    0x21: "Halp_IRQ_Keyboard", 0x22: "Halp_IRQ_ReqFromSlave8259", 0x23: "Halp_IRQ_COM2",
    0x24: "Halp_IRQ_COM1", 0x25: "Halp_IRQ_LPT2", 0x26: "Halp_IRQ_FloppyDisk", 0x27: "Halp_IRQ_LPT1",
    0x28: "Halp_IRQ_CMOSClock", 0x29: "Halp_IRQ_VGA", 0x2A: "Halp_IRQ_Line10", 0x2B: "Halp_IRQ_Line11",
    0x2C: "Halp_IRQ_Mouse", 0x2D: "Halp_IRQ_MathCoprocessor", 0x2E: "Halp_IRQ_HardDrive",
    0x2F: "Halp_IRQ_Line15",
}
TASK_GATES = {0x20: 0x38, 0x30: 0x40}  # the timer task and the yield task

MB = 1 << 20


def pool_geometry(memory_size):
    """blockCount and firstBlock of the pool for a memory size: the table's
    first estimate is recomputed for the smaller count."""
    def blocks(size):
        return -(-size // 512)
    total = blocks(memory_size - 0x200000)
    count = total - blocks(total * 12)
    return count, 0x200000 + blocks(count * 12) * 512


def default_image():
    return os.path.join(build_folder(), "tavrina.img")


class InterruptTableTest(unittest.TestCase):
    def test_the_table_in_guest_memory_matches_the_definition(self):
        with Machine(default_image(), gdb=True) as machine:
            machine.run_to_end_of_start_up()
            registers = machine.registers()
            idt = machine.symbol("HalpIdt")
            self.assertEqual((registers["IDT_BASE"], registers["IDT_LIMIT"]), (idt, 0x1FF))
            table = machine.read_memory(idt, 512)
            for vector in range(64):
                gate = table[vector * 8:vector * 8 + 8]
                if vector in INTERRUPT_GATES:
                    address = machine.symbol(INTERRUPT_GATES[vector])
                    expected = struct.pack("<HHBBH", address & 0xFFFF, 0x08, 0, 0x8E, address >> 16)
                elif vector in TASK_GATES:
                    expected = struct.pack("<HHBBH", 0, TASK_GATES[vector], 0, 0x85, 0)
                else:
                    expected = bytes(8)
                self.assertEqual(gate.hex(" "), expected.hex(" "), f"gate 0x{vector:02X}")

    def test_the_interrupt_controllers_are_moved_off_the_exception_vectors(self):
        with Machine(default_image(), gdb=True) as machine:
            machine.run_to_end_of_start_up()
            pic = machine.qmp.human("info pic")
            # pic0 is the master, pic1 the slave; no line is masked.
            self.assertRegex(pic, r"pic0: .*imr=00 .*irq_base=20 ")
            self.assertRegex(pic, r"pic1: .*imr=00 .*irq_base=28 ")

    def test_a_non_maskable_interrupt_prints_its_name_and_the_kernel_runs_on(self):
        with Machine(default_image()) as machine:
            machine.wait_for_text("A:\\>")
            self.assertEqual(machine.cursor(), (4, 2))
            for times in (1, 2):
                machine.qmp.execute("inject-nmi")
                machine.wait_until(lambda m: m.cursor() == (0, 2 + times), description=f"NMI line {times}")
            machine.assert_screen(["Reading FAT Table... ", "Reading Directory Entries... ",
                                   "A:\\>Halp_ECT_NMI() ", "Halp_ECT_NMI() "], ignore=[WATCHDOG_CELL])
            # The threads run on: the timer goes on counting.
            ticks = machine.read_dword("tickCount")
            machine.wait_for_threads(ticks + 5)


class MemoryPoolTest(unittest.TestCase):
    def boot_and_read_the_pool(self, memory_mb, extra_args=()):
        """The BIOS's map and MemPoolInfo as the pool is built, before its
        first user (the task manager) takes anything; then the machine
        must reach the prompt."""
        with Machine(default_image(), memory_mb=memory_mb, gdb=True, extra_args=extra_args) as machine:
            machine.run_to("PskInitializeProcessManager")
            bios = machine.bios_memory_map()
            info = struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))
            machine.gdb.cont()
            machine.wait_for_text("A:\\>")
            return bios, info

    def test_the_pool_ends_where_the_bios_map_says_and_holds_no_reserved_byte(self):
        for memory_mb, extra_args, ram_below_4gb in [
                (6, (), 6 * MB), (15, (), 15 * MB), (64, (), 64 * MB), (3584, (), 3072 * MB),
                (4, ("-machine", "isapc"), 4 * MB), (16, ("-machine", "isapc"), 16 * MB)]:
            with self.subTest(memory_mb=memory_mb, machine=" ".join(extra_args) or "pc"):
                bios, info = self.boot_and_read_the_pool(memory_mb, extra_args)
                # QEMU's BIOS answers all three calls.
                self.assertTrue(bios["e820"])
                self.assertIsNotNone(bios["e801"])
                self.assertIsNotNone(bios["88h"])
                block_count, used, free, table, first_block, memory_size = info
                self.assertEqual(memory_size, memory_map.usable_memory_end(bios["e820"]))
                # The BIOS keeps at most a little of the top for itself.
                self.assertGreater(memory_size, ram_below_4gb - MB)
                self.assertLessEqual(memory_size, ram_below_4gb)
                self.assertEqual((block_count, used, free, table, first_block),
                                 (pool_geometry(memory_size)[0], 0, pool_geometry(memory_size)[0], 0x200000,
                                  pool_geometry(memory_size)[1]))
                pool_end = first_block + block_count * 512
                self.assertLessEqual(pool_end, memory_size)
                # The program area and the pool: no reserved byte in them.
                for base, length, _, _ in memory_map.reserved_records(bios["e820"]):
                    self.assertFalse(base < pool_end and base + length > 0x100000,
                                     f"reserved 0x{base:X}+0x{length:X} inside the memory the kernel uses")

    def test_a_machine_whose_bios_leaves_less_than_3_mb_is_refused(self):
        # QEMU's BIOS keeps the top 128 KB of a 3 MB machine for its tables.
        with Machine(default_image(), memory_mb=3) as machine:
            machine.wait_until_pc_in(*HALTED)
            machine.assert_screen([
                "MmpCheckMemorySize() returned an error.",
                "MmkInitializeMemoryManager() returned an error.",
                "KrnInitializeKernel() returned an error.",
                "Halting system...",
            ], attribute=0x07)
            self.assertEqual(machine.cursor(), (0, 4))
            end = memory_map.usable_memory_end(machine.bios_memory_map()["e820"])
            self.assertLess(end, 3 * MB)
            self.assertEqual(struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))[5], end)


if __name__ == "__main__":
    unittest.main()
