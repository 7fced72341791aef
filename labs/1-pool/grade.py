#!/usr/bin/env python3
"""Grades lab 1-pool: the shell command pool prints the block pool's use,
as the kernel's record MemPoolInfo holds it, and the prompt follows.

    tools/grade 1-pool       (or: python3 labs/1-pool/grade.py --build DIR)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import PROMPT, Grader, assert_shown, check_memory_size  # noqa: E402
from shell_texts import BOOT_LINES  # noqa: E402

grader = Grader("1-pool")

# A command's answer takes a fraction of a second; this is only the limit.
ANSWER_TIMEOUT = 10.0


def pool_record(machine):
    """MemPoolInfo: blockCount, usedBlocks, freeBlocks, blkTable, firstBlock, memorySize."""
    return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))


def pool_line(machine):
    """The line pool must print for the figures the kernel holds now."""
    count, used, free = pool_record(machine)[:3]
    return f"Pool: {used} of {count} blocks used, {free} free (512 bytes each)"


def run_command(machine, line, row):
    """Types line at the prompt on row and waits until a prompt is back on a
    later row with the cursor behind it (whatever was printed between), so a
    wrong answer fails at once rather than at a time limit."""
    machine.type_text(line + "\n")

    def prompt_back(m):
        column, cursor_row = m.cursor()
        return column == len(PROMPT) and cursor_row > row and m.screen().row_text(cursor_row).rstrip() == PROMPT
    machine.wait_until(prompt_back, ANSWER_TIMEOUT, f"the prompt again after {line!r}")


for memory_mb in (16, 32):
    @grader.check(f"pool with {memory_mb} MB: one line of MemPoolInfo's figures, then the prompt", memory_mb=memory_mb)
    def _(machine, memory_mb=memory_mb):
        # The machine's memory really is that size, so the pool's count is its
        # own (the BIOS keeps a little of the top for its tables).
        check_memory_size(pool_record(machine)[5], memory_mb)
        run_command(machine, "pool", 2)
        assert_shown(machine, BOOT_LINES + [PROMPT + "pool", pool_line(machine), PROMPT], (4, 4))


@grader.check("pool is matched as the other commands are: any case, blanks around it, a word after it ignored")
def _(machine):
    # Each line on a cleared screen: the command at row 0, its answer below.
    cases = [
        ("POOL", None),
        ("  Pool   ", None),
        ("pool now", None),
        # Not the word pool: the program loader's answer.
        ("pools", "ERROR: file open error! "),
    ]
    for line, answer in cases:
        machine.type_text("cls\n")
        machine.expect_screen([PROMPT], (4, 0), timeout=ANSWER_TIMEOUT)
        run_command(machine, line, 0)
        assert_shown(machine, [PROMPT + line, answer or pool_line(machine), PROMPT], (4, 2))


@grader.check("pool shows the figures MemPoolInfo holds at that moment, not figures of its own", gdb=True)
def _(machine):
    # Figures no pool of this machine has on its own, written into the
    # record through the debugger, twice: first adding up to the block
    # count, then not, so that each figure is seen to be the record's own
    # and none is worked out from another.
    count = pool_record(machine)[0]
    row = 2
    rows = list(BOOT_LINES)
    for used, free in ((12345, count - 12345), (4321, 765)):
        machine.gdb.interrupt()
        machine.gdb.write_memory(machine.symbol("MemPoolInfo") + 4, struct.pack("<2I", used, free))
        machine.gdb.cont()
        run_command(machine, "pool", row)
        rows += [PROMPT + "pool", f"Pool: {used} of {count} blocks used, {free} free (512 bytes each)"]
        row += 2
        assert_shown(machine, rows + [PROMPT], (4, row))


grader.run()
