#!/usr/bin/env python3
"""System tests of the exception and interrupt handlers on the booted
kernel. Once start-up has ended, the gdb stub places a few instructions in
free low memory and sends the processor there, so that each handler meets
the exception it is for.

    python3 tests/system/test_handlers.py
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import build_folder  # noqa: E402
from harness.qemu import Machine  # noqa: E402

CODE = 0x7000  # free once start-up has read the BIOS's memory answers kept there
SPIN = bytes.fromhex("EB FE")  # jmp . : where the code waits when a handler returns
RESULT = CODE + 0x100  # where the code leaves what it read


class HandlerTest(unittest.TestCase):
    def run_code(self, code, patch=None):
        """Boots up to the end of start-up, then runs code at CODE there, with
        interrupts still disabled; returns the machine (still running) and
        the flags the code started with. patch(machine) may first change
        the kernel's tables."""
        machine = Machine(os.path.join(build_folder(), "tavrina.img"), gdb=True)
        machine.start()
        self.addCleanup(machine.stop)
        registers = machine.run_to_end_of_start_up()
        if patch is not None:
            patch(machine)
        machine.gdb.write_memory(CODE, code)
        machine.gdb.set_register("eip", CODE)
        machine.gdb.cont()
        return machine, registers["eflags"]

    def test_breakpoint_prints_the_three_stacked_words_and_stops(self):
        machine, flags = self.run_code(bytes.fromhex("CC") + SPIN)
        machine.wait_for_text("bp,")
        machine.assert_screen([f"bp, #1:0x{CODE + 1:x}, #2:0x8, #3:0x{flags:x} "], attribute=0x07)
        self.assertEqual(machine.cursor(), (0, 1))
        self.assertTrue(self.pc_in(machine, "Halp_ECT_Breakpoint"))

    def test_general_protection_prints_its_name_and_the_error_code(self):
        # mov $0x58, %ax; mov %ax, %ds: a selector past the end of the GDT.
        machine, _ = self.run_code(bytes.fromhex("66 B8 58 00 8E D8") + SPIN)
        machine.wait_for_text("gp,")
        machine.assert_screen(["Halp_ECT_GeneralProtection() ",
                               f"gp, #1:0x58, #2:0x{CODE + 4:x}, #3:0x8 "], attribute=0x07)
        self.assertTrue(self.pc_in(machine, "Halp_ECT_GeneralProtection"))

    def test_invalid_opcode_prints_its_name_and_stops(self):
        machine, _ = self.run_code(bytes.fromhex("0F 0B") + SPIN)
        machine.wait_for_text("Invaild")
        machine.assert_screen(["Halp_ECT_InvaildOpcode() "], attribute=0x07)
        self.assertTrue(self.pc_in(machine, "Halp_ECT_InvaildOpcode"))

    def test_divide_error_prints_its_name_once_and_stops(self):
        # xor %ecx, %ecx; div %ecx
        machine, _ = self.run_code(bytes.fromhex("31 C9 F7 F1") + SPIN)
        machine.wait_for_text("DivideByZero")
        machine.wait_until(lambda m: self.pc_in(m, "HalSpinForever"), description="the stop after the message")
        machine.assert_screen(["Halp_ECT_DivideByZero() "], attribute=0x07)

    def test_a_fault_with_an_error_code_prints_its_name_once_and_stops(self):
        # The user data descriptor (0x20) marked not present, then loaded:
        # a segment-not-present fault, which pushes an error code.
        def not_present(m):
            m.gdb.write_memory(0x28008 + 4 * 8 + 5, bytes([0x72]))
        machine, _ = self.run_code(bytes.fromhex("66 B8 23 00 8E D8") + SPIN, not_present)
        machine.wait_for_text("SegmentNotPresent")
        machine.wait_until(lambda m: self.pc_in(m, "HalSpinForever"), description="the stop after the message")
        machine.assert_screen(["Halp_ECT_SegmentNotPresent() "], attribute=0x07)

    def test_double_fault_marks_the_whole_screen(self):
        # The general-protection gate made not present: delivering the #GP
        # of the code below raises another fault, and the processor turns
        # that into a double fault.
        def gate_not_present(m):
            m.gdb.write_memory(m.symbol("HalpIdt") + 0x0D * 8 + 5, bytes([0x0E]))
        machine, _ = self.run_code(bytes.fromhex("66 B8 58 00 8E D8") + SPIN, gate_not_present)
        machine.wait_until(lambda m: m.screen().raw == b"#\x07" * 2000, description="a screen of #")
        self.assertEqual(machine.cursor(), (0, 0))

    def test_stray_interrupts_print_their_name_and_return(self):
        # A real IRQ 7, since an int $0x27 finds line 7 not in service, as a
        # spurious one would: every other master line masked, the parallel
        # port's interrupt enabled and raised (control 0x1C, written twice),
        # then sti; hlt until it comes, cli. Then int $0x2C (IRQ 12), spin.
        code = bytes.fromhex("B0 7F E6 21  66 BA 7A 03 B0 1C EE EE  FB F4 FA  CD 2C")
        machine, _ = self.run_code(code + SPIN)
        machine.wait_until(lambda m: m.pc() == CODE + len(code), description="the return to the code")
        machine.assert_screen(["Halp_IRQ_LPT1() ", "Halp_IRQ_Mouse() "], attribute=0x07)

    def test_spurious_irq_7_and_15_print_nothing_and_leave_the_masters_service(self):
        # With interrupts still off: wait for the timer's request (OCW3 0x0A,
        # read port 0x20), put it in service with a poll (OCW3 0x0C, read),
        # then int $0x27 and int $0x2F, which find line 7 and line 15 not in
        # service. After each, the master's in-service register (OCW3 0x0B,
        # read) goes to RESULT and RESULT + 1.
        def in_service_to(address):
            return bytes.fromhex("B0 0B E6 20 E4 20 A2") + address.to_bytes(4, "little")
        code = (bytes.fromhex("B0 0A E6 20 E4 20 A8 01 74 F6  B0 0C E6 20 E4 20  CD 27")
                + in_service_to(RESULT) + bytes.fromhex("CD 2F") + in_service_to(RESULT + 1))
        machine, _ = self.run_code(code + SPIN)
        machine.wait_until(lambda m: m.pc() == CODE + len(code), description="the return to the code")
        machine.assert_screen([], attribute=0x07)
        # IRQ 0 stays in service after the spurious IRQ 7; the spurious IRQ
        # 15's end of interrupt to the master ends it.
        self.assertEqual(machine.read_memory(RESULT, 2), bytes([0x01, 0x00]))

    def test_irq_12_takes_a_waiting_mouse_byte(self):
        # Take out whatever start-up left waiting in the keyboard controller,
        # then have it place 0x42 in its output buffer as if from the mouse
        # (command 0xD3, then the byte), each write after the input buffer
        # is empty. The status before int $0x2C goes to RESULT, the status
        # after to RESULT + 1.
        def status_to(address):
            return bytes.fromhex("E4 64 A2") + address.to_bytes(4, "little")
        wait_input_empty = bytes.fromhex("E4 64 A8 02 75 FA")
        code = (bytes.fromhex("E4 64 A8 01 74 04 E4 60 EB F6")
                + wait_input_empty + bytes.fromhex("B0 D3 E6 64")
                + wait_input_empty + bytes.fromhex("B0 42 E6 60")
                + bytes.fromhex("E4 64 A8 01 74 FA") + status_to(RESULT) + bytes.fromhex("CD 2C")
                + status_to(RESULT + 1))
        machine, _ = self.run_code(code + SPIN)
        machine.wait_until(lambda m: m.pc() == CODE + len(code), description="the return to the code")
        machine.assert_screen(["Halp_IRQ_Mouse() "], attribute=0x07)
        # Output full with the mouse bit (0x21) before; nothing waits after.
        before, after = machine.read_memory(RESULT, 2)
        self.assertEqual((before & 0x21, after & 0x21), (0x21, 0x00))

    def test_debug_and_overflow_exceptions_return(self):
        # int $0x01, then a set overflow flag and into.
        code = bytes.fromhex("CD 01 B0 7F 04 01 CE")
        machine, _ = self.run_code(code + SPIN)
        machine.wait_until(lambda m: m.pc() == CODE + len(code), description="the return to the code")
        machine.assert_screen(["Halp_ECT_DebugException() ", "Halp_ECT_INTO() "], attribute=0x07)

    def test_the_keyboard_stub_restores_the_segment_registers(self):
        # Load 0x23 into DS, ES, FS and GS, then raise vector 0x21.
        code = bytes.fromhex("66 B8 23 00 8E D8 8E C0 8E E0 8E E8 CD 21")
        machine, _ = self.run_code(code + SPIN)
        machine.wait_until(lambda m: m.pc() == CODE + len(code), description="the return to the code")
        registers = machine.registers()
        self.assertEqual([registers[s] for s in ("DS", "ES", "FS", "GS")], [0x23] * 4)
        self.assertEqual(registers["EAX"] & 0xFFFF, 0x23)
        machine.assert_screen([], attribute=0x07)

    @staticmethod
    def pc_in(machine, function):
        start, end = machine.symbol_range(function)
        return start <= machine.pc() < end


if __name__ == "__main__":
    unittest.main()
