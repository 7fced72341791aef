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
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import (INTERRUPT_FLAG, PROMPT, Grader, assert_shown, check_memory_size,  # noqa: E402
                     check_record_service, record_words)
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
SERVICE = 29
# The program's memory: its image and data, then its stack.
PROGRAM_START = 0x100000
PROGRAM_END = 0x200000
RECORD_BYTES = 20
# The picture HELDREC loads, one of the default disk's.
HELD_PICTURE = "TILES.BMP"
# Instructions stepped through the service's routine: it takes a few
# hundred; one that runs longer is not judged.
STEP_LIMIT = 5000


def start_sysinfo(machine, typed=False):
    """Types sysinfo (unless typed already) and waits until it asks for its
    key (the cursor behind the question), or until the prompt is back
    without it, so that a missing or wrong program fails at once."""
    if not typed:
        machine.type_text("sysinfo\n")

    def settled(m):
        column, row = m.cursor()
        text = m.screen().row_text(row).rstrip()
        return (text == PRESS_LINE and column == len(PRESS_LINE)) or (
            row > COMMAND_ROW and text == PROMPT and column == len(PROMPT))
    machine.wait_until(settled, ANSWER_TIMEOUT, "SYSINFO's question, or the prompt again")



def inside_part(record, stack):
    """[start, end) of the bytes of a record at record that lie in the
    program's memory, but not just below the stack pointer of the service's
    routine (where the call itself writes), or None."""
    inside = [address for address in ((record + i) & 0xFFFFFFFF for i in range(RECORD_BYTES))
              if PROGRAM_START <= address < PROGRAM_END and not stack - 0x10000 <= address < stack + 8]
    return (min(inside), max(inside) + 1) if inside else None


def routine_entered(machine):
    """Waits until the machine stops at the service's routine (True), or
    the prompt is back after the command (False): a tree without SYSINFO
    or without the service makes no call to stop at."""
    deadline = time.monotonic() + ANSWER_TIMEOUT
    while time.monotonic() < deadline:
        try:
            machine.gdb.wait_stop(0.2)
            return True
        except TimeoutError:
            column, row = machine.cursor()
            if row > COMMAND_ROW and column == len(PROMPT) and machine.screen().row_text(row).rstrip() == PROMPT:
                machine.gdb.interrupt()
                return False
    raise AssertionError("SYSINFO neither called service 29 with its own record nor ended")


def watch_the_service(machine):
    """Types sysinfo and watches SYSINFO's calls of service 29 through the
    debugger. A call with a record not wholly inside the program's memory
    must leave the bytes of it that lie inside as they were. Through the
    call with the program's own record, the machine is stepped from the
    first instruction of the service's routine to its return, watching its
    reads of the three figures that move: the free blocks, the tick count
    and the process count. Each read must be made with interrupts off, and
    all of them in one critical section (interrupts not allowed again
    between two of them), else a thread could allocate or free, or a tick
    pass, between two figures."""
    gdb = machine.gdb
    routine = int.from_bytes(machine.read_memory(machine.symbol("SyspServiceTable") + 4 * SERVICE, 4), "little")
    names = {machine.symbol("MemPoolInfo") + 8: "MemPoolInfo.freeBlocks", machine.symbol("tickCount"): "tickCount",
             machine.symbol("processCount"): "processCount"}
    gdb.interrupt()
    gdb.set_breakpoint(routine)
    gdb.cont()
    machine.type_text("sysinfo\n")
    while True:
        if not routine_entered(machine):
            # No call with a record of the program's own: the screen says why.
            gdb.remove_breakpoint(routine)
            gdb.cont()
            return
        # At the routine's first instruction: the return address at ESP,
        # the parameter block's address above it, the record's at +4 there.
        stack = gdb.registers()["esp"]
        back, block = struct.unpack("<2I", gdb.read_memory(stack, 8))
        record = struct.unpack("<I", gdb.read_memory(block + 4, 4))[0]
        if PROGRAM_START <= record <= PROGRAM_END - RECORD_BYTES:
            break
        part = inside_part(record, stack)
        if part is None:
            gdb.step()
            gdb.cont()
            continue
        before = gdb.read_memory(part[0], part[1] - part[0])
        # To the routine's return.
        gdb.set_breakpoint(back)
        gdb.step()
        gdb.cont()
        gdb.wait_stop(ANSWER_TIMEOUT)
        gdb.remove_breakpoint(back)
        after = gdb.read_memory(part[0], part[1] - part[0])
        if after != before:
            raise AssertionError(f"the call with the record at 0x{record:08x}, not wholly the program's, changed "
                                 f"the program's bytes at 0x{part[0]:08x} from {before.hex()} to {after.hex()}: "
                                 "a refused record must write nothing at all")
        gdb.cont()
    gdb.remove_breakpoint(routine)
    for address in names:
        gdb.set_watchpoint(address, "read")
    read = []
    section_ended = False
    for _ in range(STEP_LIMIT):
        reply = gdb.step()
        registers = gdb.registers()
        if registers["eip"] == back and registers["esp"] > stack:
            break
        interrupts_on = registers["eflags"] & INTERRUPT_FLAG
        hit = re.search(r"rwatch:([0-9a-fA-F]+);", reply)
        if hit:
            name = names[int(hit[1], 16)]
            if interrupts_on:
                raise AssertionError(f"service 29 read {name} with interrupts on: a thread may allocate or free, "
                                     "or a tick pass, between two of the figures")
            if section_ended:
                raise AssertionError(f"service 29 read {name} in another critical section than {read[0]}: the "
                                     "figures must all be taken at the same moment")
            read.append(name)
        elif interrupts_on and read:
            section_ended = True
    for address in names:
        gdb.remove_watchpoint(address, "read")
    # The stub stops at a read before the reading instruction is done: one
    # step finishes it, else the machine stops there again at once.
    gdb.step()
    gdb.cont()


def pool_record(machine):
    """MemPoolInfo: blockCount, usedBlocks, freeBlocks, blkTable, firstBlock, memorySize."""
    return struct.unpack("<6I", machine.read_symbol("MemPoolInfo", 24))


for memory_mb in (16, 32):
    # At 16 MB the debugger also watches how the service takes its figures.
    watched = memory_mb == 16

    @grader.check(f"sysinfo with {memory_mb} MB: three refused records, the kernel's five figures"
                  f"{' taken in one critical section' if watched else ''}, and the prompt after a key",
                  memory_mb=memory_mb, gdb=watched)
    def _(machine, memory_mb=memory_mb, watched=watched):
        ticks_before = machine.read_dword("tickCount")
        if watched:
            watch_the_service(machine)
        start_sysinfo(machine, typed=watched)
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
              "as they were; the grader's program HELDREC: a bitmap's palette and pixels, which the program "
              "holds but lie in the pool, are refused", boot=False)
def _(_):
    # SYSINFO as the tree builds it, beside the grader's HELDREC and a
    # picture of the default disk for it to load.
    sysinfo = grader.program_path("SYSINFO")
    picture = os.path.join(grader.build, "pictures", HELD_PICTURE)
    machine = grader.boot(grader.probe_image("HELDREC", files=[picture] + [sysinfo] * os.path.isfile(sysinfo)))
    try:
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
        machine.send_key(["spc"])
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), PRESS_ROW + 1), ANSWER_TIMEOUT,
                           "the prompt after SYSINFO's key")
        machine.type_text("cls\n")
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), 0), ANSWER_TIMEOUT, "a cleared screen")
        machine.type_text(f"heldrec {RECORD_BYTES} {HELD_PICTURE}\n")
        machine.wait_until(lambda m: m.screen().row_text(7).rstrip() == "KEY", ANSWER_TIMEOUT, "HELDREC's last line")
        rows = [machine.screen().row_text(row).rstrip() for row in range(7)]
        for row, what in ((1, "PALETTE"), (2, "PIXELS")):
            if not re.fullmatch(rf"{what} 0x[0-9a-f]{{8}} 0 {RECORD_BYTES}", rows[row]):
                raise AssertionError(f"a record at the {what.lower()} of a bitmap the program holds, in the pool, "
                                     f"was not refused, or was written: HELDREC shows {rows[row]!r} (its answer and "
                                     f"the record's bytes kept of {RECORD_BYTES})")
        # Wholly the program's: across the edge of its stack's area, and at
        # an odd address in its data.
        for row, what, where in ((3, "SEAM", "across 0x1F0000"), (5, "ODD", "at an odd address")):
            answer = re.fullmatch(rf"{what} 0x([0-9a-f]{{8}}) 1", rows[row])
            if not answer:
                raise AssertionError(f"a record {where}, wholly the program's, was not filled: HELDREC shows "
                                     f"{rows[row]!r}")
            assert_figures(machine, record_words(rows[row + 1], RECORD_BYTES, f"0x{answer[1]}"), f"0x{answer[1]}")
        machine.send_key(["spc"])
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), 8), ANSWER_TIMEOUT, "the prompt after HELDREC's key")
    finally:
        machine.stop()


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
