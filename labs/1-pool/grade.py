#!/usr/bin/env python3
"""Grades lab 1-pool: the shell command pool prints the block pool's use,
as the kernel's record MemPoolInfo holds it, and the prompt follows.

    tools/grade 1-pool       (or: python3 labs/1-pool/grade.py --build DIR)
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import INTERRUPT_FLAG, PROMPT, Grader, assert_shown, check_memory_size  # noqa: E402
from shell_texts import BOOT_LINES  # noqa: E402

grader = Grader("1-pool")

# A command's answer takes a fraction of a second; this is only the limit.
ANSWER_TIMEOUT = 10.0
# Instructions stepped after the first read of the used or the free blocks
# while waiting for the read of the other: a critical section that holds
# both reads is a few instructions; one this long is not judged.
STEP_LIMIT = 2000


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
    wait_for_prompt(machine, line, row)


def wait_for_prompt(machine, line, row):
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


def watch_the_reads(machine, line):
    """Types line with read watchpoints on the record's used and free
    blocks, and from the first read of either steps the machine until the
    other is read: each read must be made with interrupts off, and the two
    in one critical section (interrupts not allowed again between them),
    else another thread could allocate or free between them and the line
    would show figures of two moments."""
    gdb = machine.gdb
    base = machine.symbol("MemPoolInfo")
    names = {base + 4: "usedBlocks", base + 8: "freeBlocks"}
    for address in names:
        gdb.set_watchpoint(address, "read")
    gdb.cont()
    machine.type_text(line + "\n")
    try:
        reply = gdb.wait_stop(ANSWER_TIMEOUT)
    except TimeoutError:
        raise AssertionError("pool did not read MemPoolInfo's used or free blocks") from None
    read = []
    for _ in range(STEP_LIMIT):
        hit = re.search(r"rwatch:([0-9a-fA-F]+);", reply)
        interrupts_on = gdb.registers()["eflags"] & INTERRUPT_FLAG
        if hit:
            name = names[int(hit[1], 16)]
            if interrupts_on:
                raise AssertionError(f"pool read MemPoolInfo.{name} with interrupts on: a thread may allocate or "
                                     "free in the middle of the reads")
            if name not in read:
                read.append(name)
            if len(read) == len(names):
                break
        elif not read:
            raise AssertionError(f"the machine stopped ({reply}) before pool read MemPoolInfo's used or free blocks")
        elif interrupts_on:
            other = [name for name in names.values() if name not in read][0]
            raise AssertionError(f"pool read MemPoolInfo.{read[0]} in a critical section that ended before it read "
                                 f"MemPoolInfo.{other}: it must read both, in one critical section, or the two "
                                 "may come from two moments")
        reply = gdb.step()
    for address in names:
        gdb.remove_watchpoint(address, "read")
    # The stub stops at a read before the reading instruction is done: one
    # step finishes it, else the machine stops there again at once.
    gdb.step()
    gdb.cont()



@grader.check("pool shows the figures MemPoolInfo holds at that moment, not figures of its own, "
              "the used and free blocks read in one critical section", gdb=True)
def _(machine):
    # Figures no pool of this machine has on its own, written into the
    # record through the debugger, three times: first adding up to the
    # block count, then not, so that each figure is seen to be the record's
    # own and none is worked out from another; then a count of its own
    # too, and figures from 2^31 up, which are no negative numbers.
    count = pool_record(machine)[0]
    row = 2
    rows = list(BOOT_LINES)
    for turn, (blocks, used, free) in enumerate(((count, 12345, count - 12345), (count, 4321, 765),
                                                  (4294967295, 2147483648, 3000000000))):
        machine.gdb.interrupt()
        machine.gdb.write_memory(machine.symbol("MemPoolInfo"), struct.pack("<3I", blocks, used, free))
        if turn == 0:
            watch_the_reads(machine, "pool")
            wait_for_prompt(machine, "pool", row)
        else:
            machine.gdb.cont()
            run_command(machine, "pool", row)
        rows += [PROMPT + "pool", f"Pool: {used} of {blocks} blocks used, {free} free (512 bytes each)"]
        row += 2
        assert_shown(machine, rows + [PROMPT], (4, row))


grader.run()
