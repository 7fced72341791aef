#!/usr/bin/env python3
"""Grades lab 5-sleep: a thread in KrnSleep is THREAD_SLEEPING (5), the
scheduler never switches to it, and the timer task makes it ready at the
tick its sleep ends, as many ticks after its start as the old loop took.

    tools/grade 5-sleep       (or: python3 labs/5-sleep/grade.py --build DIR)

The grader watches the program thread of CLOCK (a TvSleep(20) a tenth of
a second), PROBESLP and SNAKE (TvSleep(150) between moves) in the
kernel's memory: through QMP while the machine runs, and through the gdb
stub, which stops the machine at every write of the thread's state, of
tickCount and of currentThread (the kernel's own record of the thread it
runs: every switch writes it). Stopped, the machine's clock stands still
too, so the counts are in the machine's own ticks however busy the
computer running it is. The thread is the one the kernel runs when the
program's first instruction runs (a breakpoint there), wherever a
solution keeps it while it sleeps; the tick counter is also set just
below its wrap (and below 2^31), so that the sleeps cross it. The
grader's own program PROBESLP sleeps TvSleep(0) over and over. For one
sleep of CLOCK and of PROBESLP the grader brings ticks of its own where
a real one may come: it steps the thread through KrnSleep and has the
machine run the timer's interrupt wherever interrupts come on again, and
just after the sleep has begun.
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import INTERRUPT_FLAG, PROMPT, Grader  # noqa: E402
from harness.kernel_types import KernelTypes  # noqa: E402
from shell_texts import BOOT_LINES, VER_LINES  # noqa: E402

grader = Grader("5-sleep")

ANSWER_TIMEOUT = 10.0
READY, RUNNING, SLEEPING = 2, 4, 5
# PsThread: state at +12, the TSS at +40 (what the debugger, the system
# tests and this grader read there); a program's thread starts at the
# program's entry.
THREAD_STATE = 12
THREAD_TSS = 40
PROGRAM_ENTRY = 0x101000
CLOCK_TITLE = "Time since start-up (any key stops the clock): "
CLOCK_READING = re.compile(re.escape(CLOCK_TITLE) + r"(\d\d):(\d\d):(\d\d)\.(\d)$")
# A polled thread is switched to hundreds of times a tick: the watch ends
# after this many writes of its state, whatever the ticks.
WRITE_LIMIT = 600
# The timer's vector (IRQ 0 after the remap) and a place for the grader's
# few bytes of code: the bottom of the program's 64 KB stack, which CLOCK
# never reaches.
TIMER_VECTOR = 0x20
TICK_CODE_ADDRESS = 0x1F0000
# The instructions a sleep's start may take with interrupts off.
STEP_LIMIT = 2000
# How many ticks a thread stopped for a timer tick before its sleep began
# may take to be chosen again: a bound against a thread that never goes
# on, not a measure (how many ticks a round of the threads takes depends on
# how fast the host runs the machine).
GO_ON_TICKS = 50


def dword(machine, address):
    return struct.unpack("<I", machine.read_memory(address, 4))[0]


def start_program(machine, command, text):
    """Types command on a machine under the gdb stub and returns the
    program's thread: currentThread when the program's first instruction
    is reached. Then waits for text on the screen."""
    gdb = machine.gdb
    gdb.interrupt()
    gdb.set_breakpoint(PROGRAM_ENTRY)
    gdb.cont()
    machine.type_text(command + "\n")
    reply = gdb.wait_stop(ANSWER_TIMEOUT)
    thread = struct.unpack("<I", gdb.read_memory(machine.symbol("currentThread"), 4))[0]
    gdb.remove_breakpoint(PROGRAM_ENTRY)
    gdb.cont()
    if thread == 0:
        raise AssertionError(f"no current thread when {command} began ({reply!r})")
    machine.wait_for_text(text, timeout=ANSWER_TIMEOUT)
    return thread


def stop_at_sleep_entry(machine, thread):
    """Runs the stopped machine on until the thread enters KrnSleep."""
    gdb = machine.gdb
    sleep_entry = machine.symbol("KrnSleep")
    gdb.set_breakpoint(sleep_entry)
    for _ in range(WRITE_LIMIT):
        gdb.cont()
        gdb.wait_stop(ANSWER_TIMEOUT)
        if struct.unpack("<I", gdb.read_memory(machine.symbol("currentThread"), 4))[0] == thread:
            break
    gdb.remove_breakpoint(sleep_entry)


def watch_state(machine, thread, ticks, enough=lambda writes: False, tick_count=None, stopped=False):
    """Stops the machine at every write of the thread's state, of tickCount
    and of currentThread, for `ticks` ticks (counted across the counter's
    wrap), WRITE_LIMIT writes of the state or switches to the thread, or
    until enough(writes) holds, and lets it run on. Returns the tick counts
    at the start and at the end, every write of the state as (tick count
    then, state written), and how many times currentThread became the
    thread. With tick_count, the counter is set to it first; stopped: the
    machine stands already."""
    gdb = machine.gdb
    if not stopped:
        gdb.interrupt()
    tick_address = machine.symbol("tickCount")
    if tick_count is not None:
        # When the thread itself enters KrnSleep: no sleep of it is under
        # way whose wake tick the new count would move.
        stop_at_sleep_entry(machine, thread)
        gdb.write_memory(tick_address, struct.pack("<I", tick_count))
    current_address = machine.symbol("currentThread")
    state_address = thread + THREAD_STATE

    def read(address):
        return struct.unpack("<I", gdb.read_memory(address, 4))[0]
    start = tick = read(tick_address)
    writes = []
    switches = 0
    watched = (tick_address, state_address, current_address)
    for address in watched:
        gdb.set_watchpoint(address)
    while ((tick - start) & 0xFFFFFFFF) < ticks and max(len(writes), switches) < WRITE_LIMIT and not enough(writes):
        gdb.cont()
        reply = gdb.wait_stop(ANSWER_TIMEOUT)
        stop = re.search(r"watch:([0-9a-fA-F]+);", reply)
        if stop is None:
            raise RuntimeError(f"the machine stopped for another reason: {reply!r}")
        address = int(stop.group(1), 16)
        if address == tick_address:
            tick = read(tick_address)
        elif address == current_address:
            switches += read(current_address) == thread
        else:
            writes.append((tick, read(state_address)))
    for address in watched:
        gdb.remove_watchpoint(address)
    gdb.cont()
    return start, tick, writes, switches


def assert_sleep_with_ticks(machine, thread, command, milliseconds, ticks):
    """One sleep of the program's thread with timer interrupts that come as
    early as the timer may bring them: the machine is stopped as the thread
    enters KrnSleep and stepped on (interrupts held back while it steps);
    wherever interrupts come on again after they were off, and at the first
    instruction with interrupts on after the state became THREAD_SLEEPING,
    a tick held back meanwhile would come, and there the machine runs the
    timer's INT from the grader's code, which then jumps back. The sleep,
    from the write of 5, must last its ticks all the same."""
    gdb = machine.gdb
    name = command.upper()
    gdb.interrupt()
    stop_at_sleep_entry(machine, thread)

    def read(address):
        return struct.unpack("<I", gdb.read_memory(address, 4))[0]
    state_address, tick_address = thread + THREAD_STATE, machine.symbol("tickCount")
    code_base = machine.registers()["CS_BASE"]
    writes = []
    state = read(state_address)
    held = False
    for _ in range(STEP_LIMIT):
        registers = gdb.registers()
        if not registers["eflags"] & INTERRUPT_FLAG:
            held = True
        elif held and registers["cs"] & 3 == 0:
            # The timer's INT here, and a jump back to this instruction.
            here = (TICK_CODE_ADDRESS - code_base) & 0xFFFFFFFF
            back = (registers["eip"] - (here + 7)) & 0xFFFFFFFF
            gdb.write_memory(TICK_CODE_ADDRESS, bytes([0xCD, TIMER_VECTOR, 0xE9]) + struct.pack("<I", back))
            gdb.set_register("eip", here)
            if state == SLEEPING:
                break
            # Before the sleep has begun: on to the instruction again, in
            # this thread (its stack as it was), noting what the tick did
            # to the state.
            held = False
            resume = registers["eip"]
            gdb.set_breakpoint(resume)
            for address in (state_address, tick_address):
                gdb.set_watchpoint(address)
            first = tick = read(tick_address)
            while True:
                gdb.cont()
                reply = gdb.wait_stop(ANSWER_TIMEOUT)
                stop = re.search(r"watch:([0-9a-fA-F]+);", reply)
                if stop is None:
                    # The thread itself, not another that runs the same code.
                    if gdb.registers()["esp"] == registers["esp"]:
                        break
                    # A cont from the breakpoint would stop at it again.
                    gdb.step(ANSWER_TIMEOUT)
                elif int(stop.group(1), 16) == tick_address:
                    tick = read(tick_address)
                    if (tick - first) & 0xFFFFFFFF > GO_ON_TICKS:
                        raise AssertionError(f"{name}'s thread, stopped in KrnSleep for a timer tick, did not go "
                                             f"on in {GO_ON_TICKS} ticks (its state: {read(state_address)})")
                else:
                    state = read(state_address)
                    writes.append((tick, state))
            gdb.remove_breakpoint(resume)
            for address in (state_address, tick_address):
                gdb.remove_watchpoint(address)
            continue
        gdb.step(ANSWER_TIMEOUT)
        if read(state_address) != state:
            state = read(state_address)
            writes.append((read(tick_address), state))
            held = held or state == SLEEPING
    else:
        raise AssertionError(f"{STEP_LIMIT} instructions of {name}'s sleep were stepped, and its interrupts never "
                             f"came on after it began")
    _, end, later, _ = watch_state(machine, thread, 4 * ticks,
                                   lambda later: len(sleeps_in(writes + later, name)[0]) >= 1, stopped=True)
    sleeps, began = sleeps_in(writes + later, name)
    if not sleeps:
        raise AssertionError(f"a TvSleep({milliseconds}) of {name} with timer ticks early in it " +
                             (f"began at tick {began} and had not ended at tick {end}" if began is not None
                              else f"never set its thread's state to {SLEEPING}"))
    began, ended = sleeps[0]
    if (ended - began) & 0xFFFFFFFF != ticks:
        raise AssertionError(f"a TvSleep({milliseconds}) of {name} with timer ticks early in it began at tick "
                             f"{began} and ended at tick {ended}: {(ended - began) & 0xFFFFFFFF} ticks, not {ticks}")


def sleeps_in(writes, name):
    """The sleeps of a write log as (first tick, last tick); fails on a
    sleeper that was switched to or made anything but ready."""
    sleeps = []
    began = None
    for tick, state in writes:
        if state == SLEEPING:
            began = tick
        elif began is not None:
            if state != READY:
                raise AssertionError(f"{name}'s thread, asleep since tick {began}, was given state {state} "
                                     f"at tick {tick}, not THREAD_READY ({READY})")
            sleeps.append((began, tick))
            began = None
    return sleeps, began


@grader.check("while CLOCK runs, its thread's state reads THREAD_SLEEPING (5) at most moments, and another "
              "thread is the running one; the thread record keeps its state at 12 and its TSS at 40", gdb=True)
def _(machine):
    # As the compiler laid the record out: its debug information.
    types = KernelTypes(os.path.join(grader.build, "kernel.elf"))
    for member, offset in (("state", THREAD_STATE), ("tss", THREAD_TSS)):
        if types.offset("PsThread", member) != offset:
            raise AssertionError(f"PsThread's {member} is at offset {types.offset('PsThread', member)}, not {offset}")
    thread = start_program(machine, "clock", CLOCK_TITLE)
    current = machine.symbol("currentThread")
    states = []
    running = 0
    for _ in range(40):
        states.append(dword(machine, thread + THREAD_STATE))
        running += dword(machine, current) == thread
    asleep = states.count(SLEEPING)
    # Awake, CLOCK runs for microseconds in each 40 ms.
    if asleep < 30:
        raise AssertionError(f"{asleep} of {len(states)} reads of the state gave {SLEEPING}: {states}")
    # Asleep, it has given the processor up at once.
    if running > 10:
        raise AssertionError(f"{running} of {len(states)} reads of currentThread gave CLOCK's thread, which sleeps "
                             "nearly all the time: a sleeper goes on running")


@grader.check("the scheduler switches to CLOCK's thread only when its sleep has ended, "
              "not on every round: at most once a tick over 50 ticks", gdb=True)
def _(machine):
    thread = start_program(machine, "clock", CLOCK_TITLE)
    start, end, writes, switches = watch_state(machine, thread, 50)
    ticks = (end - start) & 0xFFFFFFFF
    running = sum(1 for _, state in writes if state == RUNNING)
    # CLOCK sleeps 2 ticks at a time: about one switch every other tick.
    if max(running, switches) > ticks:
        raise AssertionError(f"CLOCK's thread was switched to {switches} times in {ticks} ticks (currentThread"
                             f" named it {switches} times, its state was set to running {running} times)")
    if ticks < 50:
        raise AssertionError(f"only {ticks} ticks passed in {len(writes)} writes of CLOCK's state")


def assert_sleeps(machine, command, text, milliseconds, ticks, thread=None, tick_count=None):
    """Six sleeps of the program (started here unless its thread is given),
    each exactly ticks long, counted modulo the counter's wrap; returns
    them. With tick_count, the counter is set to it as the watch begins."""
    thread = thread or start_program(machine, command, text)
    # Six sleeps take 6 * ticks and a little; on a busy computer the
    # program may take a tick or more between two sleeps.
    start, end, writes, _ = watch_state(machine, thread, 20 * ticks,
                                        lambda writes: len(sleeps_in(writes, command.upper())[0]) >= 6,
                                        tick_count)
    sleeps, unfinished = sleeps_in(writes, command.upper())
    if unfinished is not None and ((end - unfinished) & 0xFFFFFFFF) > ticks:
        raise AssertionError(f"a TvSleep({milliseconds}) of {command.upper()} began at tick {unfinished} "
                             f"and had not ended at tick {end}")
    if not writes:
        raise AssertionError(f"{command.upper()}'s thread was not woken in {(end - start) & 0xFFFFFFFF} ticks "
                             f"(its state was not written)")
    if len(sleeps) < 6:
        raise AssertionError(f"{command.upper()}'s thread slept {len(sleeps)} times in "
                             f"{(end - start) & 0xFFFFFFFF} ticks (the first writes of its state, as (tick, "
                             f"state): {writes[:8]})")
    wrong = [(began, ended) for began, ended in sleeps if (ended - began) & 0xFFFFFFFF != ticks]
    if wrong:
        began, ended = wrong[0]
        raise AssertionError(f"a TvSleep({milliseconds}) of {command.upper()} began at tick {began} and "
                             f"ended at tick {ended}: {(ended - began) & 0xFFFFFFFF} ticks, not {ticks}")
    return sleeps


@grader.check("each sleep lasts its ticks exactly: TvSleep(20) of CLOCK 2, TvSleep(0) of the grader's PROBESLP 1, "
              "TvSleep(150) of SNAKE 8; the timer task makes the thread ready at that tick", boot=False)
def _(_):
    machine = grader.boot(grader.probe_image("CLOCK", "PROBESLP", "SNAKE"), gdb=True)
    try:
        # The program, what shows it has started, its sleep and the ticks it lasts.
        row = 4
        for command, text, milliseconds, ticks in [("clock", CLOCK_TITLE, 20, 2),
                                                   ("probeslp 0", "PROBE SLEEP 0", 0, 1),
                                                   ("snake", "SNAKE  steer:", 150, 8)]:
            thread = start_program(machine, command, text)
            assert_sleeps(machine, command, text, milliseconds, ticks, thread)
            if command != "snake":
                # Ticks as early in a sleep as the timer may bring them are
                # its ticks like any other.
                assert_sleep_with_ticks(machine, thread, command, milliseconds, ticks)
            if command != "snake":
                machine.send_key(["spc"])
                machine.wait_until(lambda m: m.cursor() == (4, row), ANSWER_TIMEOUT,
                                   f"the prompt after {command.upper()}")
                row += 2
    finally:
        machine.stop()


@grader.check("sleeps across the tick counter's wrap at 2^32 last their ticks too, and across 2^31: CLOCK's "
              "sleeps watched from tickCount 4 ticks below each", gdb=True)
def _(machine):
    thread = start_program(machine, "clock", CLOCK_TITLE)
    # Below 2^31 a tick count read as signed is positive, from there on
    # negative: the middle of the counter's range is no wrap, and a sleep
    # that crosses it lasts its ticks as any other.
    for edge in (0x80000000, 0x100000000):
        # A sleep may end at the last tick before the edge and the next
        # begin after it: then the counter is set back and watched again.
        for _ in range(3):
            sleeps = assert_sleeps(machine, "clock", CLOCK_TITLE, 20, 2, thread, edge - 4)
            if any((began - edge) & 0xFFFFFFFF > (ended - edge) & 0xFFFFFFFF for began, ended in sleeps):
                break
        else:
            raise AssertionError(f"no sleep of CLOCK crossed tick 0x{edge:X} in three tries; the last six: {sleeps}")


@grader.check("CLOCK shows the time of the tick count while it runs, a key stops it, and the shell answers",
              gdb=True)
def _(machine):
    start_program(machine, "clock", CLOCK_TITLE)
    tick = machine.read_dword("tickCount")
    readings = []
    for _ in range(6):
        machine.wait_until(lambda m: m.read_dword("tickCount") >= tick + 10, ANSWER_TIMEOUT, "ten ticks more")
        before = machine.read_dword("tickCount")
        shown = machine.screen().row_text(3).rstrip()
        tick = machine.read_dword("tickCount")
        reading = CLOCK_READING.match(shown)
        if reading is None:
            raise AssertionError(f"row 3 shows {shown!r}, not the clock")
        hours, minutes, seconds, tenths = (int(part) for part in reading.groups())
        tenths += 10 * (seconds + 60 * (minutes + 60 * hours))
        # A tenth is 5 ticks; CLOCK looks every 2 ticks.
        if not (before - 5) // 5 <= tenths <= tick // 5:
            raise AssertionError(f"CLOCK shows {shown[len(CLOCK_TITLE):]} while tickCount goes from "
                                 f"{before} to {tick} (tenths {before // 5} to {tick // 5})")
        readings.append(tenths)
    if readings[-1] - readings[0] < 6:
        raise AssertionError(f"CLOCK's readings in tenths: {readings}")
    machine.send_key(["spc"])
    machine.wait_until(lambda m: m.cursor() == (4, 4), ANSWER_TIMEOUT, "the prompt after CLOCK")
    last = machine.screen().row_text(3).rstrip()
    if CLOCK_READING.match(last) is None:
        raise AssertionError(f"row 3 shows {last!r} after CLOCK, not its last reading")
    machine.type_text("ver\n")
    machine.expect_screen(BOOT_LINES + [PROMPT + "clock", last, PROMPT + "ver", *VER_LINES, PROMPT], (4, 10),
                          attribute=None, timeout=ANSWER_TIMEOUT)


grader.run()
