#!/usr/bin/env python3
"""System tests of programs on the booted system: the program loader's
names and size rule, the first 19 services of the call gate as a program sees
them, what the kernel keeps of a program's registers and memory, faults in
a program, keys typed while a program runs, and many runs in a row; and the
sample programs of the default disk. The programs are the SDK's test
programs of tests/programs/ and the samples of programs/ (built into
build/programs/), run by typing their names at the shell's prompt; they
print what they got and the tests read the screen, or graphics memory at
0xA0000.

    python3 tests/system/test_programs.py
"""
import os
import re
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import WATCHDOG_CELL, build_folder, build_image, compare_screen  # noqa: E402
from booted import BootedTest  # noqa: E402
from shell_texts import BOOT_LINES, PROMPT, VER_LINES  # noqa: E402
from programs import (PROCESS_NEXT, PROCESS_NEXT_THREAD_ID, PROCESS_THREAD_COUNT, SCREEN_HEIGHT,  # noqa: E402
                      SCREEN_WIDTH, SHELL_PROCESS_INDEX, attributes, picture_pixel, program, program_elf,
                      watch_slides, write_bmp)

REPOSITORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NOT_EXECUTABLE = "ERROR: this is not excutable file. -_-! "
OPEN_ERROR = "ERROR: file open error! "

LOAD_ADDRESS = 0x100000
ENTRY = 0x101000
LARGEST_FILE = 0xF0000
HEADER_MAGIC = b"Tavrina program\0"
FLAGS_IF = 0x200
KERNEL_CODE = 0x08
TICKS_PER_SECOND = 50

HELLO = ["Hello from a program on Tavrina OS!", "It ran at 0x101000 and is now calling SYS_EXIT."]
HELLO_ATTRIBUTES = [0x07, 0x0E]

# The bitmaps of the graphics part of SVC: a 320x200 background, drawn
# first over the whole screen, and a 40x30 picture drawn over it in parts.
PICTURE_WIDTH, PICTURE_HEIGHT = 40, 30


def background_pixel(x, y):
    return 0xC0 + (x + 3 * y) % 48


# The picture's palette entry 1 in the file (blue, green, red, reserved);
# the kernel keeps each colour as 6 bits and the reserved byte as it is.
PICTURE_ENTRY_1 = (0x40, 0x81, 0xFC, 0x55)


def expected_frame_buffer():
    """The screen after the draws of SVC's graphics part (see svc.cpp)."""
    screen = bytearray(background_pixel(x, y) for y in range(SCREEN_HEIGHT) for x in range(SCREEN_WIDTH))

    def draw(dx, dy, sx, sy, width, height):
        for y in range(height):
            for x in range(width):
                if dx + x < SCREEN_WIDTH and dy + y < SCREEN_HEIGHT:
                    screen[(dy + y) * SCREEN_WIDTH + dx + x] = picture_pixel(sx + x, sy + y)
    draw(10, 20, 0, 0, 40, 30)     # whole
    draw(100, 50, 8, 4, 16, 8)     # a part
    draw(300, 190, 0, 0, 20, 10)   # clipped by the screen to 20x10
    return bytes(screen)


class ProgramTest(BootedTest):
    """Boots a disk holding the test programs, HELLO and two bitmaps."""

    TEST_PROGRAMS = ["SVC", "REGS", "EXIT", "DIVIDE", "BREAK", "FILL", "SMALL", "KEYIN", "NAP", "TINY", "HELLO"]

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrina-programs-")
        files = [program(name) for name in cls.TEST_PROGRAMS]
        files.append(os.path.join(REPOSITORY, "disk", "README.TXT"))
        files.append(write_bmp(os.path.join(cls.folder, "BACK.BMP"), SCREEN_WIDTH, SCREEN_HEIGHT, background_pixel))
        files.append(write_bmp(os.path.join(cls.folder, "PIC.BMP"), PICTURE_WIDTH, PICTURE_HEIGHT, picture_pixel,
                               lambda i: PICTURE_ENTRY_1 if i == 1 else (4 * i % 256, i, 255 - i, 0)))
        cls.image = build_image(os.path.join(cls.folder, "programs.img"), files)

    # Programs and kernel records.

    def run_program(self, machine, command):
        machine.type_text(command + "\n")

    def used_blocks(self, machine):
        return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))[1]

    def shell_process(self, machine):
        process = machine.read_dword("processList")
        for _ in range(SHELL_PROCESS_INDEX):
            process = struct.unpack("<I", machine.read_memory(process + PROCESS_NEXT, 4))[0]
        return process

    def shell_thread_count(self, machine):
        return struct.unpack("<I", machine.read_memory(self.shell_process(machine) + PROCESS_THREAD_COUNT, 4))[0]

    def wait_for_reaped(self, machine, used_blocks):
        """Waits until the program thread is gone from the shell's process
        and the pool is back at used_blocks."""
        machine.wait_until(lambda m: self.shell_thread_count(m) == 1 and self.used_blocks(m) == used_blocks,
                           description=f"the shell's process with one thread and {used_blocks} pool blocks used")

    # The program files.

    def test_program_files_are_flat_images_with_their_header(self):
        names = sorted(n[:-4] for n in os.listdir(os.path.join(build_folder(), "programs")) if n.endswith(".EXE"))
        self.assertTrue(set(self.TEST_PROGRAMS + ["CLOCK", "KEYS", "SLIDES", "SNAKE", "CALLS", "SPIN"]) <= set(names))
        for name in names:
            with self.subTest(program=name):
                with open(program(name), "rb") as f:
                    data = f.read()
                magic, version, load, entry, size, memory_end = struct.unpack_from("<16s5I", data)
                self.assertEqual((magic, version, load, entry), (HEADER_MAGIC, 1, LOAD_ADDRESS, ENTRY))
                self.assertEqual(size, len(data))
                self.assertTrue(0x1000 < len(data) <= LARGEST_FILE)
                self.assertEqual(data[0x24:0x1000], bytes(0x1000 - 0x24), "the rest of the header")
                elf = program_elf(name)
                self.assertEqual(elf.symbol("_start"), ENTRY)
                self.assertEqual(memory_end, elf.symbol("__bss_end"))
        # SMALL's last slot holds only its padding; FILL ends before that slot.
        self.assertEqual(os.path.getsize(program("SMALL")), 0x1000 + 300)
        self.assertLessEqual(program_elf("SMALL").symbol("__program_content_end"), 0x101100)
        self.assertEqual(program_elf("SMALL").symbol("__bss_start"), program_elf("SMALL").symbol("__bss_end"))
        self.assertLessEqual(program_elf("FILL").symbol("__program_file_end"), 0x101100)

    # The loader's names and size rule.

    def hello_rows(self, command):
        return [PROMPT + command] + HELLO

    def test_hello_under_four_names_and_with_arguments(self):
        machine = self.boot()
        commands = ["hello", "HELLO", "hello.exe", "Hello.Exe", "hello these words are not passed on"]
        for command in commands:
            self.run_program(machine, command)
        rows = BOOT_LINES + sum((self.hello_rows(c) for c in commands), []) + [PROMPT]
        spans = [(4 + 3 * i, 0, len(HELLO[1]), HELLO_ATTRIBUTES[1]) for i in range(len(commands))]
        machine.expect_screen(rows, (4, len(rows) - 1), attributes(spans))

    def test_words_that_name_no_program(self):
        machine = self.boot()
        cases = [
            ("Hello.", NOT_EXECUTABLE),        # an empty extension
            ("README.TXT", NOT_EXECUTABLE),
            ("readme", OPEN_ERROR),            # README.EXE
            ("nosuch", OPEN_ERROR),
            ("hello.x.exe", OPEN_ERROR),       # the last part is EXE: opened as HELLO.X.EXE
            ("hello.bmp", NOT_EXECUTABLE),
        ]
        rows = list(BOOT_LINES)
        for command, message in cases:
            self.run_program(machine, command)
            rows += [PROMPT + command, message]
        rows.append(PROMPT)
        machine.expect_screen(rows, (4, len(rows) - 1))

    def test_files_of_0x1000_bytes_or_less_and_over_0xF0000_are_refused(self):
        with open(program("HELLO"), "rb") as f:
            hello = f.read()
        int3 = b"\xCC"
        files = {
            "S300": hello[:300],
            "S4096": hello[:0x1000],
            "S983041": hello + bytes(LARGEST_FILE + 1 - len(hello)),
            # The smallest file that runs: its one byte at the entry is INT 3.
            "S4097": hello[:0x1000] + int3,
        }
        paths = []
        for name, data in files.items():
            path = os.path.join(self.folder, name + ".EXE")
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        machine = self.boot(build_image(os.path.join(self.folder, "sizes.img"), paths))
        for name in ["s300", "s4096", "s983041"]:
            self.run_program(machine, name)
        rows = BOOT_LINES + [PROMPT + "s300", NOT_EXECUTABLE, PROMPT + "s4096", NOT_EXECUTABLE,
                             PROMPT + "s983041", NOT_EXECUTABLE, PROMPT]
        machine.expect_screen(rows, (4, 8))
        self.run_program(machine, "s4097")
        screen = machine.wait_for_text("bp,")
        match = re.fullmatch(r"bp, #1:0x101001, #2:0x8, #3:0x([0-9a-f]+) ", screen.row_text(9).rstrip() + " ")
        self.assertIsNotNone(match, screen.row_text(9))
        machine.expect_screen(rows[:-1] + [PROMPT + "s4097", f"bp, #1:0x101001, #2:0x8, #3:0x{match[1]} "])

    def test_a_file_of_0xF0000_bytes_runs(self):
        with open(program("HELLO"), "rb") as f:
            hello = f.read()
        path = os.path.join(self.folder, "LARGEST.EXE")
        with open(path, "wb") as f:
            f.write(hello + bytes(LARGEST_FILE - len(hello)))
        machine = self.boot(build_image(os.path.join(self.folder, "largest.img"), [path]))
        self.run_program(machine, "largest")
        rows = BOOT_LINES + self.hello_rows("largest") + [PROMPT]
        machine.expect_screen(rows, (4, 5), attributes([(4, 0, len(HELLO[1]), HELLO_ATTRIBUTES[1])]),
                           timeout=60)

    def test_a_short_last_piece_leaves_the_rest_of_its_slot(self):
        # SMALL (0x1000 + 300 bytes) ends 44 bytes into its last 256-byte
        # slot: those come from the file, the 212 after them are what was
        # there before: zeros on a fresh machine, FILL's pattern after FILL.
        machine = self.boot()
        for command in ["small", "fill", "small"]:
            self.run_program(machine, command)
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "small", "SMALL: 044 loaded, 000 kept",
            PROMPT + "fill", "FILL: 0x101100 to 0x101200 filled",
            PROMPT + "small", "SMALL: 044 loaded, 212 kept",
            PROMPT,
        ], (4, 8))

    # The services, through SVC.

    def start_svc(self, machine, part):
        self.run_program(machine, "svc")
        machine.expect_screen(BOOT_LINES + [PROMPT + "svc", "SVC: t c k w g? "], (16, 3))
        machine.type_text(part)

    def test_text_services(self):
        machine = self.boot()
        self.start_svc(machine, "t")
        rows = [""] * 25
        rows[0] = "5 and 6: cleared, printed at the cursor"
        rows[3] = " " * 10 + "7: at column 10, row 3 8: in 0x4E"
        rows[6] = "done"
        rows[7] = PROMPT
        rows[24] = "9: column 0, row 24 in 0x1F 9: at the cursor in 0x2A"
        machine.expect_screen(rows, (4, 7),
                           attributes([(3, 32, 43, 0x4E), (24, 0, 27, 0x1F), (24, 27, 52, 0x2A)]))

    def test_tick_services_and_the_numbers_without_a_service(self):
        machine = self.boot()
        self.start_svc(machine, "c")
        screen = machine.wait_for_text("10: ")
        first = re.fullmatch(r"2: 0x([0-9a-f]{8})  29: 0x([0-9a-f]{8})  0xffffffff: 0x([0-9a-f]{8})",
                             screen.row_text(4).rstrip())
        second = re.fullmatch(r"1: (\d+) ticks in 1000 ms  from 0x([0-9a-f]{8})  its EAX 0x([0-9a-f]{8})",
                              screen.row_text(5).rstrip())
        self.assertIsNotNone(first, screen.render())
        self.assertIsNotNone(second, screen.render())
        ticks, service_none, service_max = (int(value, 16) for value in first.groups())
        slept, before, sleep_eax = int(second[1]), int(second[2], 16), int(second[3], 16)
        # 24 and 0xFFFFFFFF answer the last stored result, the ticks.
        self.assertEqual((service_none, service_max), (ticks, ticks))
        self.assertTrue(0 < ticks <= before <= machine.read_dword("tickCount"), (ticks, before))
        # A sleep of one second: 50 ticks, and the one under way when it began
        # and the one it waits to pass.
        self.assertIn(slept, (51, 52))
        # SYS_SLEEP stores no result: EAX is the ticks of the call before.
        self.assertEqual(sleep_eax, before)
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "svc", "SVC: t c k w g? c",
            f"2: 0x{ticks:08x}  29: 0x{ticks:08x}  0xffffffff: 0x{ticks:08x}",
            f"1: {slept} ticks in 1000 ms  from 0x{before:08x}  its EAX 0x{before:08x}",
            "10: 0x00000000  29: 0x00000000",
            PROMPT,
        ], (4, 7))

    def test_key_services(self):
        machine = self.boot()
        self.start_svc(machine, "k")
        rows = BOOT_LINES + [PROMPT + "svc", "SVC: t c k w g? k", "10: 0x0  11: 0xffffffff", "press A"]
        machine.expect_screen(rows, (0, 6))
        machine.send_key(["a"])
        machine.expect_screen(rows + ["10: 0x1  11: 0x61  10: 0x0  11: 0xffffffff", PROMPT], (4, 7))

    def test_watchdog_services(self):
        machine = self.boot()
        cell = 2 * WATCHDOG_CELL[0]
        spinner = b"-\\|/"
        machine.wait_until(lambda m: m.screen().raw[cell] in spinner, description="the spinner")
        self.start_svc(machine, "w")
        rows = BOOT_LINES + [PROMPT + "svc", "SVC: t c k w g? w", "4: watchdog off, a key goes on"]
        machine.expect_screen(rows, (0, 5))
        yields = machine.read_dword("PspYieldCount")

        def blank_through_moves(m):
            self.assertEqual(m.screen().raw[cell], ord(" "), "the spinner's cell while it is off")
            return m.read_dword("PspYieldCount") >= yields + 51 * 8
        machine.wait_until(blank_through_moves, description="eight moves of the hidden spinner")
        machine.send_key(["spc"])
        machine.expect_screen(rows + ["3: watchdog on, a key ends"], (0, 6))
        # The cell shows the spinner again from its next move on: at the
        # prompt the machine rests between ticks, so that may take a moment.
        machine.wait_until(lambda m: m.screen().raw[cell] in spinner, description="the spinner back")
        seen = set()

        def turning(m):
            character = m.screen().raw[cell]
            self.assertIn(character, spinner)
            seen.add(character)
            return len(seen) >= 2
        machine.wait_until(turning, description="the spinner turning again")
        machine.send_key(["spc"])
        machine.expect_screen(rows + ["3: watchdog on, a key ends", PROMPT], (4, 6))

    def test_bitmap_services(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        self.start_svc(machine, "g")
        expected = expected_frame_buffer()
        machine.wait_until(lambda m: m.read_memory(0xA0000, len(expected)) == expected,
                           description="the pictures in graphics memory")
        machine.send_key(["spc"])
        machine.expect_screen([
            "14: BACK.BMP loaded, PIC.BMP loaded",
            "15: the record's palette, entry 1: 0x10 0x20 0x3f 0x55 ",
            "16: 1, 40 x 30, 256 colours",
            "12 and 13: mode 0, set 1, mode 5, set 1, mode 0",
            "17: 1 1 1 1 1 0",
            "18: freed; no bitmap: info 0, palette 0x0",
            "ERROR: 'NOSUCH.BMP' is not exist! ",
            "14: NOSUCH.BMP 0x0",
            PROMPT,
        ], (4, 8))
        # Both bitmaps were given back.
        self.wait_for_reaped(machine, used)

    # What the kernel keeps of a program.

    def test_every_register_but_eax_and_the_argument_word_are_kept(self):
        machine = self.boot()
        self.run_program(machine, "regs")
        machine.expect_screen([
            "REGS: printing through the services",
            "REGS: at column 0, row 1",
            "REGS: in an attribute",
            "REGS: at the cursor",
            "REGS: 33 calls, every register but EAX and the argument word kept",
            PROMPT,
        ], (4, 5))

    def test_sys_exit_does_not_return(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        self.run_program(machine, "exit")
        rows = BOOT_LINES + [PROMPT + "exit", "EXIT: calling SYS_EXIT", PROMPT]
        machine.expect_screen(rows, (4, 4))
        self.wait_for_reaped(machine, used)
        # Nothing of the program ran on after the prompt.
        self.run_program(machine, "hello")
        rows = rows[:-1] + self.hello_rows("hello") + [PROMPT]
        machine.expect_screen(rows, (4, 7), attributes([(6, 0, len(HELLO[1]), HELLO_ATTRIBUTES[1])]))

    def test_the_prompt_waits_for_the_end_and_typed_keys_reach_the_program(self):
        machine = self.boot()
        # "abc" is typed before the program reads keys: it waits in the queue.
        machine.type_text("keyin\nabc")
        rows = BOOT_LINES + [PROMPT + "keyin", "KEYIN: abc"]
        machine.expect_screen(rows, (10, 3))
        # A second of the program waiting: no prompt.
        start = machine.read_dword("tickCount")

        def no_prompt_for_a_second(m):
            self.assertEqual(compare_screen(m.screen(), rows, ignore=[WATCHDOG_CELL]), [])
            return m.read_dword("tickCount") >= start + TICKS_PER_SECOND
        machine.wait_until(no_prompt_for_a_second, description="a second of the program running")
        machine.type_text("de\n")
        machine.expect_screen(BOOT_LINES + [PROMPT + "keyin", "KEYIN: abcde", "KEYIN: 5 keys", PROMPT], (4, 5))

    def test_keys_a_program_does_not_read_wait_for_the_shell(self):
        machine = self.boot()
        machine.type_text("nap\n")
        rows = BOOT_LINES + [PROMPT + "nap", "NAP: sleeping"]
        machine.expect_screen(rows, (0, 4))
        machine.type_text("ver\n")
        # Typed while the program sleeps: the shell has not echoed them.
        machine.assert_screen(rows, attribute=0x07, ignore=[WATCHDOG_CELL])
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "nap", "NAP: sleeping", "NAP: awake",
            PROMPT + "ver",
            *VER_LINES,
            PROMPT,
        ], (4, 11))

    # Faults in a program.

    def test_a_divide_error_ends_the_program_and_the_shell_goes_on(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        self.run_program(machine, "divide")
        rows = BOOT_LINES + [PROMPT + "divide", "DIVIDE: dividing by zero", "Halp_ECT_DivideByZero() ", PROMPT]
        machine.expect_screen(rows, (4, 5))
        self.wait_for_reaped(machine, used)
        self.run_program(machine, "hello")
        rows = rows[:-1] + self.hello_rows("hello") + [PROMPT]
        machine.expect_screen(rows, (4, 8), attributes([(7, 0, len(HELLO[1]), HELLO_ATTRIBUTES[1])]))

    def test_a_breakpoint_prints_the_address_after_it_and_stops_the_machine(self):
        machine = self.boot()
        after = program_elf("BREAK").symbol("BreakReturn")
        self.run_program(machine, "break")
        screen = machine.wait_for_text("bp,")
        match = re.fullmatch(rf"bp, #1:0x{after:x}, #2:0x{KERNEL_CODE:x}, #3:0x([0-9a-f]+) ",
                             screen.row_text(4).rstrip() + " ")
        self.assertIsNotNone(match, screen.render())
        flags = int(match[1], 16)
        self.assertTrue(flags & FLAGS_IF, f"the program ran with interrupts disabled: flags 0x{flags:x}")
        machine.expect_screen(BOOT_LINES + [PROMPT + "break", "BREAK: INT 3 next",
                                                  f"bp, #1:0x{after:x}, #2:0x8, #3:0x{flags:x} "], (0, 5))

        # Stopped: spinning in the handler with interrupts disabled.
        def stopped(m):
            registers = m.registers()
            start, end = m.symbol_range("Halp_ECT_Breakpoint")
            return start <= registers["CS_BASE"] + registers["EIP"] < end and not registers["EFL"] & FLAGS_IF
        machine.wait_until(stopped, description="the machine stopped in the breakpoint handler")

    # Many runs.

    def test_two_hundred_runs_leave_the_pool_and_the_shell_process_as_they_were(self):
        machine = self.boot()
        used = self.used_blocks(machine)
        self.assertEqual(self.shell_thread_count(machine), 1)
        shell = self.shell_process(machine)
        first_id = struct.unpack("<I", machine.read_memory(shell + PROCESS_NEXT_THREAD_ID, 4))[0]

        def after_run(run):
            def done(m):
                next_id = struct.unpack("<I", m.read_memory(shell + PROCESS_NEXT_THREAD_ID, 4))[0]
                column, row = m.cursor()
                return next_id == first_id + run and column == 4 and m.screen().row_text(row).rstrip() == PROMPT
            return done
        for run in range(1, 201):
            self.run_program(machine, "tiny")
            machine.wait_until(after_run(run), description=f"the prompt after run {run}")
        self.wait_for_reaped(machine, used)


class SampleProgramTest(BootedTest):
    """The sample programs on the default disk, as a person uses them."""

    @classmethod
    def setUpClass(cls):
        cls.image = os.path.join(build_folder(), "tavrina.img")

    def test_keys_shows_each_key_until_esc(self):
        machine = self.boot()
        machine.type_text("keys\n")
        machine.wait_for_text("Esc ends.")
        for keys in (["a"], ["shift", "z"], ["up"], ["f1"], ["ret"], ["esc"]):
            machine.send_key(keys)
        machine.expect_screen(BOOT_LINES + [
            PROMPT + "keys",
            "Press keys to see their codes; Esc ends.",
            "key 0x0061  kind 0  character  97  'a'",
            "key 0x005a  kind 0  character  90  'Z'",
            "key 0x0148  kind 1  Up",
            "key 0x013b  kind 1  F1",
            "key 0x000d  kind 0  character  13  Enter",
            "key 0x001b  kind 0  character  27  Esc",
            PROMPT,
        ], (4, 10), attributes([(3, 0, 40, 0x0F)]))

    def keys_lines(self, keys):
        """Runs KEYS, presses keys and Esc; the lines KEYS printed for them."""
        machine = self.boot()
        machine.type_text("keys\n")
        machine.wait_for_text("Esc ends.")
        for key in keys + [["esc"]]:
            machine.send_key(key)

        def ended(m):
            column, row = m.cursor()
            return (column == len(PROMPT) and m.screen().row_text(row).rstrip() == PROMPT
                    and m.screen().row_text(row - 1).rstrip() == "key 0x001b  kind 0  character  27  Esc" and row)
        end = machine.wait_until(ended, description="the prompt after KEYS") - 1
        screen = machine.screen()
        return [screen.row_text(row).rstrip() for row in range(len(BOOT_LINES) + 2, end)]

    def test_keys_names_the_function_keys_with_and_without_shift(self):
        keys = [[f"f{n}"] for n in range(1, 11)] + [["shift", "f5"], ["shift", "f1"], ["shift", "f10"]]
        self.assertEqual(self.keys_lines(keys), [
            "key 0x013b  kind 1  F1",
            "key 0x013c  kind 1  F2",
            "key 0x013d  kind 1  F3",
            "key 0x013e  kind 1  F4",
            "key 0x013f  kind 1  F5",
            "key 0x0140  kind 1  F6",
            "key 0x0141  kind 1  F7",
            "key 0x0142  kind 1  F8",
            "key 0x0143  kind 1  F9",
            "key 0x0144  kind 1  F10",
            "key 0x013f  kind 1  F5",
            "key 0x013b  kind 1  F1",
            "key 0x0144  kind 1  F10",
        ])

    def test_keys_names_the_cursor_keys_and_the_keypad_without_num_lock(self):
        cursor_block = [["insert"], ["delete"], ["home"], ["end"], ["pgup"], ["pgdn"],
                        ["up"], ["down"], ["left"], ["right"]]
        # Num Lock is on after start-up: the keypad gives its digits' map
        # entries, then, with Num Lock off, the cursor keys; the grey ones
        # stay cursor keys either way.
        keypad = [["kp_8"], ["kp_decimal"], ["num_lock"], ["kp_8"], ["kp_decimal"], ["kp_5"], ["up"], ["kp_enter"]]
        self.assertEqual(self.keys_lines(cursor_block + keypad), [
            "key 0x0152  kind 1  Insert",
            "key 0x0153  kind 1  Delete",
            "key 0x0147  kind 1  Home",
            "key 0x014f  kind 1  End",
            "key 0x0149  kind 1  Page Up",
            "key 0x0151  kind 1  Page Down",
            "key 0x0148  kind 1  Up",
            "key 0x0150  kind 1  Down",
            "key 0x014b  kind 1  Left",
            "key 0x014d  kind 1  Right",
            "key 0x0000  kind 0  character   0  (no character)",
            "key 0x007f  kind 0  character 127",
            "key 0x0148  kind 1  Up",
            "key 0x0153  kind 1  Delete",
            "key 0x0000  kind 0  character   0  (no character)",
            "key 0x0148  kind 1  Up",
            "key 0x000d  kind 0  character  13  Enter",
        ])

    def test_clock_runs_until_a_key(self):
        machine = self.boot()
        machine.type_text("clock\n")
        title = "Time since start-up (any key stops the clock): "
        readings = set()

        def reading(m):
            match = re.fullmatch(re.escape(title) + r"(\d\d):(\d\d):(\d\d)\.(\d)", m.screen().row_text(3).rstrip())
            if match:
                hours, minutes, seconds, tenths = (int(part) for part in match.groups())
                tenths += 10 * (seconds + 60 * (minutes + 60 * hours))
                # The tick count in tenths of a second: 5 ticks each.
                self.assertLessEqual(tenths, m.read_dword("tickCount") // 5)
                readings.add(tenths)
            return len(readings) >= 3
        machine.wait_until(reading, description="three readings of the clock")
        machine.send_key(["spc"])
        screen = machine.wait_until(lambda m: (lambda s: s if s.row_text(4).rstrip() == PROMPT else None)(m.screen()),
                                    description="the prompt after the clock")
        last = screen.row_text(3).rstrip()
        self.assertRegex(last, re.escape(title) + r"\d\d:\d\d:\d\d\.\d$")
        rows = BOOT_LINES + [PROMPT + "clock", last, PROMPT]
        machine.expect_screen(rows, (4, 4), attributes([(3, len(title), len(title) + 10, 0x0A)]))

    def test_slides_shows_the_three_pictures_in_turn(self):
        pictures = os.path.join(build_folder(), "pictures")
        # After the last picture the first comes again; Esc ends the show.
        names = ["MANDEL.BMP", "SUNSET.BMP", "TILES.BMP", "MANDEL.BMP"]
        watch_slides(self.boot(), "slides", [os.path.join(pictures, name) for name in names])

    def test_snake_moves_turns_and_ends(self):
        machine = self.boot()
        machine.type_text("snake\n")
        machine.wait_for_text("SNAKE  steer: arrows, W A S D or I J K L  quit: Q or Esc")
        screen = machine.screen()
        self.assertEqual([screen.attribute(c, 1) for c in range(80)], [0x19] * 80, "the wall above")
        self.assertEqual([screen.attribute(c, 24) for c in range(80)], [0x19] * 80, "the wall below")

        def head(m):
            rows = m.screen().text().split("\n")
            return [(line.index("O"), r) for r, line in enumerate(rows) if r > 0 and "O" in line]
        start = machine.wait_until(head, description="the snake")[0]
        self.assertEqual(start[1], 12)
        machine.send_key(["s"])
        machine.wait_until(lambda m: head(m) and head(m)[0][1] > 12, description="the snake turning down")
        machine.send_key(["q"])
        screen = machine.wait_for_text("Game over. Press Enter.")
        score = int(re.search(r"Score +(\d+)", screen.row_text(0))[1])
        machine.send_key(["ret"])
        machine.expect_screen([f"SNAKE: {score} bite{'' if score == 1 else 's'}.", PROMPT], (4, 1))


if __name__ == "__main__":
    unittest.main()
