#!/usr/bin/env python3
"""Grades lab 2-syscall: service 29, SYS_GET_SYSTEM_INFO, and the sample
program SYSINFO.EXE that shows what it answers. While SYSINFO waits for its
key, its figures are held against the kernel's memory.

    tools/grade 2-syscall    (or: python3 labs/2-syscall/grade.py --build DIR)
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import PROMPT, Grader, assert_shown, check_memory_size  # noqa: E402
from shell_texts import BOOT_LINES  # noqa: E402

grader = Grader("2-syscall")

# A program's answer takes a fraction of a second; this is only the limit.
ANSWER_TIMEOUT = 10.0
REFUSED_LINES = [f"Record at 0x{address:08x}: refused" for address in (0x000FFFFC, 0x001FFFF0, 0xFFFFFFF0)]
PRESS_LINE = "Press any key to end."
# The rows of the boot lines, the command, the refused records, the five
# figures, the question; the prompt follows the question.
COMMAND_ROW = len(BOOT_LINES)
TICKS_ROW = COMMAND_ROW + 1 + len(REFUSED_LINES) + 3
PRESS_ROW = COMMAND_ROW + 1 + len(REFUSED_LINES) + 5
# The program's header, which the record at 0x000FFFFC would cover.
HEADER_TEXT = b"Tavrina program\0"
# Above the program's memory: the first bytes of the pool, which the
# record at 0x001FFFF0 would cover.
POOL_START = 0x200000


def start_sysinfo(machine):
    """Types sysinfo and waits until it asks for its key (the cursor behind
    the question), or until the prompt is back without it, so that a
    missing or wrong program fails at once."""
    machine.type_text("sysinfo\n")

    def settled(m):
        column, row = m.cursor()
        text = m.screen().row_text(row).rstrip()
        return (text == PRESS_LINE and column == len(PRESS_LINE)) or (
            row > COMMAND_ROW and text == PROMPT and column == len(PROMPT))
    machine.wait_until(settled, ANSWER_TIMEOUT, "SYSINFO's question, or the prompt again")


def pool_record(machine):
    """MemPoolInfo: blockCount, usedBlocks, freeBlocks, blkTable, firstBlock, memorySize."""
    return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))


for memory_mb in (16, 32):
    @grader.check(f"sysinfo with {memory_mb} MB: three refused records, the kernel's five figures, "
                  "and the prompt after a key", memory_mb=memory_mb)
    def _(machine, memory_mb=memory_mb):
        ticks_before = machine.read_dword("tickCount")
        start_sysinfo(machine)
        # The kernel's figures while the program waits: nothing has
        # allocated or freed since its call.
        block_count, _, free_blocks, _, _, memory_size = pool_record(machine)
        check_memory_size(memory_size, memory_mb)
        processes = machine.read_dword("processCount")
        ticks_after = machine.read_dword("tickCount")
        # The tick count is the one figure that moves: any value the counter
        # held between the Enter and now.
        shown = re.fullmatch(r"Ticks:       (\d+)", machine.screen().row_text(TICKS_ROW).rstrip())
        ticks = int(shown[1]) if shown else ticks_before
        if shown and not ticks_before <= ticks <= ticks_after:
            raise AssertionError(f"SYSINFO shows {ticks} ticks; tickCount went from {ticks_before} "
                                 f"to {ticks_after} while it ran")
        rows = BOOT_LINES + [PROMPT + "sysinfo"] + REFUSED_LINES + [
            f"Memory:      {memory_size} bytes",
            f"Pool blocks: {block_count}",
            f"Free blocks: {free_blocks}",
            f"Ticks:       {ticks}",
            f"Processes:   {processes}",
            PRESS_LINE,
        ]
        assert_shown(machine, rows, (len(PRESS_LINE), PRESS_ROW))
        machine.send_key(["spc"])
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), PRESS_ROW + 1), ANSWER_TIMEOUT,
                           "the prompt after the key")
        assert_shown(machine, rows + [PROMPT], (len(PROMPT), PRESS_ROW + 1))


@grader.check("a refused record writes nothing: the program's header and the pool's first bytes stay "
              "as they were")
def _(machine):
    pool_before = machine.read_memory(POOL_START, 4)
    start_sysinfo(machine)
    refused_rows = [machine.screen().row_text(COMMAND_ROW + 1 + i).rstrip() for i in range(len(REFUSED_LINES))]
    if refused_rows != REFUSED_LINES:
        raise AssertionError(f"rows {COMMAND_ROW + 1}-{COMMAND_ROW + len(REFUSED_LINES)} show "
                             f"{refused_rows}, not {REFUSED_LINES}\n{machine.failure_context()}")
    header = machine.read_memory(0x100000, len(HEADER_TEXT))
    if header != HEADER_TEXT:
        raise AssertionError(f"the program's first bytes are {header!r}, not {HEADER_TEXT!r}: the record "
                             "at 0x000FFFFC was written")
    pool_after = machine.read_memory(POOL_START, 4)
    if pool_after != pool_before:
        raise AssertionError(f"the bytes at 0x{POOL_START:X} changed from {pool_before.hex()} to "
                             f"{pool_after.hex()}: the record at 0x001FFFF0 was written")


# What the grader's own program PROBE29 (labs/2-syscall/probe.cpp) asks:
# records that must be refused, each with the memory its 20 bytes would
# cover, and the three that are the program's own.
PROBE_OUTSIDE = [0x000FFFEC, 0x000FFFFF, 0x001FFFED, 0x001FFFFF, 0x00200000, 0xFFFFFFF0, 0xFFFFFFFF,
                 0x00028000, 0x000B8F00, 0x00000000]
PROBE_KEY_ROW = 1 + len(PROBE_OUTSIDE) + 7
# The bytes outside the program's memory that those records would cover,
# as (start, size): below 0x100000, from 0x200000 on, the kernel's data
# (the screen's row is read as text; the bytes from 0, where the wrapping
# ones end, are the floppy's DMA buffer, which the kernel itself rewrites).
PROBE_OUTSIDE_BYTES = [(0x000FFFEC, 20), (0x000FFFFF, 1), (0x00200000, 20), (0x00028000, 20)]


def probe_words(line):
    words = line.split()
    if len(words) != 6 or words[0] != "WORDS":
        raise AssertionError(f"PROBE29 printed {line!r} where it prints a record's five words")
    return [int(word, 16) for word in words[1:]]


def assert_figures(words, machine, ticks_before, ticks_after, where):
    """The five words are the kernel's five figures, in any order."""
    block_count, _, free_blocks, _, _, memory_size = pool_record(machine)
    expected = [memory_size, block_count, free_blocks, machine.read_dword("processCount")]
    left = list(words)
    for value in expected:
        if value not in left:
            raise AssertionError(f"the record at {where} holds {[hex(w) for w in words]}: no word is the kernel's "
                                 f"{hex(value)} (memory size, pool blocks, free blocks, processes: "
                                 f"{[hex(v) for v in expected]})")
        left.remove(value)
    if not ticks_before <= left[0] <= ticks_after:
        raise AssertionError(f"the record at {where}: its fifth word {left[0]} is no tick count between "
                             f"{ticks_before} and {ticks_after}")


@grader.check("the grader's own program: service 29 refuses every record not wholly inside the program's "
              "memory and writes nothing there; it fills the program's own records, at both ends of its "
              "memory, with the kernel's figures and not one byte more", boot=False)
def _(machine):
    machine = grader.boot(grader.probe_image("PROBE29"))
    try:
        covered = {start: machine.read_memory(start, size) for start, size in PROBE_OUTSIDE_BYTES}
        machine.type_text("cls\n")
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), 0), ANSWER_TIMEOUT, "a cleared screen")
        ticks_before = machine.read_dword("tickCount")
        machine.type_text("probe29\n")
        machine.wait_until(lambda m: m.screen().row_text(PROBE_KEY_ROW).rstrip() == "KEY", ANSWER_TIMEOUT,
                           "PROBE29's last line")
        ticks_after = machine.read_dword("tickCount")
        rows = [machine.screen().row_text(r).rstrip() for r in range(PROBE_KEY_ROW + 1)]
        for i, address in enumerate(PROBE_OUTSIDE):
            if rows[1 + i] != f"OUT 0x{address:08x} 0":
                raise AssertionError(f"the record at 0x{address:08x} was not refused: PROBE29 shows "
                                     f"{rows[1 + i]!r}, not 'OUT 0x{address:08x} 0'")
        for start, before in covered.items():
            after = machine.read_memory(start, len(before))
            if after != before:
                raise AssertionError(f"memory outside the program's changed at 0x{start:08x} from "
                                     f"{before.hex()} to {after.hex()}")
        at = 1 + len(PROBE_OUTSIDE)
        mine = rows[at].split()
        if len(mine) != 3 or mine[0] != "MINE" or mine[2] != "1":
            raise AssertionError(f"the program's own record was not filled: PROBE29 shows {rows[at]!r}")
        assert_figures(probe_words(rows[at + 1]), machine, ticks_before, ticks_after, mine[1])
        if rows[at + 2] != "GUARDS 0x00000008 8":
            raise AssertionError(f"the service wrote beside the record: PROBE29 shows {rows[at + 2]!r}, not "
                                 "'GUARDS 0x00000008 8' (its guard words around the 20 bytes)")
        for offset, (name, address) in enumerate((("FIRST", 0x100000), ("LAST", 0x1FFFEC))):
            line = rows[at + 3 + 2 * offset]
            if line != f"{name} 0x{address:08x} 1":
                raise AssertionError(f"the record at 0x{address:08x}, wholly the program's, was not filled: "
                                     f"PROBE29 shows {line!r}")
            assert_figures(probe_words(rows[at + 4 + 2 * offset]), machine, ticks_before, ticks_after,
                           f"0x{address:08x}")
        if machine.screen().row_text(24).strip():
            raise AssertionError("the last row of the screen is not blank: the record at 0x000b8f00 was written")
        machine.send_key(["spc"])
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), PROBE_KEY_ROW + 1), ANSWER_TIMEOUT,
                           "the prompt after PROBE29's key")
    finally:
        machine.stop()


grader.run()
