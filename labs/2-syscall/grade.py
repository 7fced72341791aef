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
from grading import PROMPT, Grader, assert_shown, check_memory_size, check_record_service  # noqa: E402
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


def assert_figures(machine, words, where):
    """The five words are the kernel's five figures, in any order (the
    tick count any it held while the program ran)."""
    block_count, _, free_blocks, _, _, memory_size = pool_record(machine)
    expected = [memory_size, block_count, free_blocks, machine.read_dword("processCount")]
    left = list(words)
    for value in expected:
        if value not in left:
            raise AssertionError(f"the record at {where} holds {[hex(w) for w in words]}: no word is the kernel's "
                                 f"{hex(value)} (memory size, pool blocks, free blocks, processes: "
                                 f"{[hex(v) for v in expected]})")
        left.remove(value)
    if not 0 < left[0] <= machine.read_dword("tickCount"):
        raise AssertionError(f"the record at {where}: its fifth word {left[0]} is no tick count of this run")


@grader.check("the grader's own program RECORD: service 29 refuses every record not wholly inside the program's "
              "memory (the video memory too) and writes nothing there; it fills the program's own records, at "
              "both ends of its memory, with the kernel's figures and not one byte more", boot=False)
def _(_):
    check_record_service(grader, 20, False, assert_figures)


grader.run()
