#!/usr/bin/env python3
"""System tests of the task manager on the booted kernel: the system
process and its six threads as start-up leaves them, the drivers' and the
shell's processes after it, the task-state
segments and their descriptors before and after the task return into the
idle thread, the scheduler's bookkeeping while the threads run, the timer's
rate and the watchdog spinner in the top right corner of the screen.

    python3 tests/system/test_tasks.py
"""
import collections
import contextlib
import os
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness import COLUMNS, ROWS, build_folder  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from harness.kernel_types import KernelTypes  # noqa: E402

GDT_DESCRIPTORS = 0x28008  # slot n at GDT_DESCRIPTORS + 8 * n
THREAD_TSS, INITIAL_TSS, TIMER_TSS, YIELD_TSS = 0x28, 0x30, 0x38, 0x40
AVAILABLE_TSS, BUSY_TSS = 0x89, 0x8B
TSS_LIMIT = 0x68
KERNEL_CODE, KERNEL_DATA = 0x08, 0x10
FLAGS_IF, FLAGS_NT = 0x200, 0x4000

CREATED, ENDED, READY, WAITING, RUNNING = 0, 1, 2, 3, 4
# The kernel's records at the offsets its build gives them.
TYPES = KernelTypes(os.path.join(build_folder(), "kernel.elf"))
PROCESS_BYTES, THREAD_BYTES = TYPES.size("PsProcess"), TYPES.size("PsThread")
TSS_OFFSET = TYPES.offset("PsThread", "tss")
BLOCK_DESCRIPTOR_BYTES = TYPES.size("MemPoolBlk")
THREAD_FIELDS = ("process", "threadId", "handle", "state", "reapOnExit", "next",
                 "entry", "argument", "stackBase", "stackSize")
ProcessRecord = collections.namedtuple("ProcessRecord", "process_id handle next thread_count next_thread_id first_thread")
PROCESS_FIELDS = ("processId", "handle", "next", "threadCount", "nextThreadId", "firstThread")
PoolInfo = collections.namedtuple("PoolInfo", "block_count used free table first_block memory_size")
POOL_FIELDS = ("blockCount", "usedBlocks", "freeBlocks", "blkTable", "firstBlock", "memorySize")
STACK_BYTES = 0x10000
BLOCK_BYTES = 512
SYSTEM_PROCESS_BLOCKS = 775  # the process record, and six thread records with their 128-block stacks

# The system process's threads in list order: id, entry (None: the
# start-up record's null), whether it is a task thread, and its state at the
# end of start-up.
SYSTEM_THREADS = [
    (0, None, False, CREATED),
    (1, "PspTimerTask", True, CREATED),
    (2, "PspYieldTask", True, CREATED),
    (3, "PspIdleThread", False, RUNNING),
    (4, "PspProcessReaper", False, READY),
    (5, "PspThreadReaper", False, READY),
]
# The threads the scheduler may choose in the system process: the idle
# thread and the reapers.
SCHEDULED_IDS = (3, 4, 5)
# The processes start-up creates after the system process, in order, each
# with one ready thread: the keyboard decoder, the floppy service, the shell.
SERVICE_THREADS = ["KbdpDecoderThread", "FddpServiceThread", "MshpRunShell"]
SERVICE_BLOCKS = 1 + 1 + STACK_BYTES // BLOCK_BYTES  # process, thread record, stack
SYSCALL_STACK_BLOCKS = STACK_BYTES // BLOCK_BYTES  # the system-call stack, allocated with the call gate
START_UP_BLOCKS = SYSTEM_PROCESS_BLOCKS + SYSCALL_STACK_BLOCKS + len(SERVICE_THREADS) * SERVICE_BLOCKS
PROCESS_COUNT = 1 + len(SERVICE_THREADS)

RESUME_MESSAGE = b"Tavrina OS booting ERROR!!\r\n"
WATCHDOG_CELL = 79  # row 0, column 79
SPINNER = set(b"-\\|/")
MARKED_ATTRIBUTE = 0x4E  # yellow on red: nothing in the kernel writes it
TICKS_PER_SECOND = 50
RATE_WINDOW_SECONDS = 2.0
SNAPSHOTS_IN_THREADS = 10


def default_image():
    return os.path.join(build_folder(), "tavrina.img")


def dword(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def fields(raw, record, names):
    """The 32-bit fields of a record's bytes, by the kernel's member names."""
    return [dword(raw, TYPES.offset(record, name)) for name in names]


def descriptor_bytes(base, access):
    """A TSS descriptor as the kernel writes it: limit 0x68, byte granularity."""
    return struct.pack("<HHBBBB", TSS_LIMIT, base & 0xFFFF, (base >> 16) & 0xFF, access, 0, base >> 24)


def descriptor_base(raw):
    return raw[2] | raw[3] << 8 | raw[4] << 16 | raw[7] << 24


class Thread:
    """One thread record as read from guest memory."""

    def __init__(self, address, raw):
        self.address = address
        self.raw = raw
        (self.process, self.thread_id, self.handle, self.state, self.reap_on_exit, self.next,
         self.entry, self.argument, self.stack_base, self.stack_size) = fields(raw, "PsThread", THREAD_FIELDS)
        self.tss = raw[TSS_OFFSET:]

    @property
    def tss_address(self):
        return self.address + TSS_OFFSET

    def tss_dword(self, field):
        return dword(self.tss, TYPES.offset("HalTss", field))

    def tss_word(self, field):
        return struct.unpack_from("<H", self.tss, TYPES.offset("HalTss", field))[0]


class Snapshot:
    """The task manager's globals, the system process and its threads, and
    GDT slots 5 to 8, read from a stopped machine."""

    def __init__(self, machine):
        self.process_count = machine.read_dword("processCount")
        self.next_process_id = machine.read_dword("nextProcessId")
        self.current_thread = machine.read_dword("currentThread")
        self.process_list = machine.read_dword("processList")
        self.pool = PoolInfo(*fields(machine.read_symbol("MemPoolInfo", TYPES.size("MemPoolInfoRecord")),
                                     "MemPoolInfoRecord", POOL_FIELDS))
        self.process_address = self.process_list
        # Every process with its threads, in list order; bounded, so that a
        # broken list cannot loop for ever.
        self.processes = []
        address = self.process_list
        while address != 0 and len(self.processes) < 8:
            record = ProcessRecord(*fields(machine.read_memory(address, PROCESS_BYTES), "PsProcess", PROCESS_FIELDS))
            self.processes.append((address, record, self._threads(machine, record.first_thread)))
            address = record.next
        _, self.process, self.threads = self.processes[0]
        gdt = machine.read_memory(GDT_DESCRIPTORS, 10 * 8)
        self.descriptors = {selector: gdt[selector:selector + 8]
                            for selector in (THREAD_TSS, INITIAL_TSS, TIMER_TSS, YIELD_TSS)}
        self.registers = machine.registers()

    @staticmethod
    def _threads(machine, address):
        threads = []
        while address != 0 and len(threads) < 16:
            thread = Thread(address, machine.read_memory(address, THREAD_BYTES))
            threads.append(thread)
            address = thread.next
        return threads

    def service_threads(self):
        """The one thread of each process after the system process."""
        return [threads[0] for _, _, threads in self.processes[1:]]

    def thread(self, thread_id):
        return next(t for t in self.threads if t.thread_id == thread_id)

    def by_address(self, address):
        every = [t for _, _, threads in self.processes for t in threads]
        return next((t for t in every if t.address == address), None)


@contextlib.contextmanager
def paused(machine):
    """The machine stopped through QMP, so that several reads see one moment."""
    machine.qmp.execute("stop")
    try:
        yield
    finally:
        machine.qmp.execute("cont")


class KernelTypesTest(unittest.TestCase):
    """The record layouts read from the kernel's debug information are the
    ones its headers assert and the processor defines."""

    def test_sizes_and_offsets_of_the_task_records(self):
        cases = [
            ("PsProcess", None, 24), ("PsThread", None, 144), ("HalTss", None, 104), ("MemPoolBlk", None, 12),
            ("FsFile", None, 534), ("SyscallParam", None, 32), ("TvDirEntry", None, 32),
            ("PsProcess", "next", 8), ("PsProcess", "firstThread", 20),
            ("PsThread", "threadId", 4), ("PsThread", "next", 20), ("PsThread", "stackSize", 36),
            ("PsThread", "tss", 40),
            # The processor's TSS: link, EIP, EFLAGS, ESP, the segment registers.
            ("HalTss", "previousTaskLink", 0x00), ("HalTss", "eip", 0x20), ("HalTss", "eflags", 0x24),
            ("HalTss", "esp", 0x38), ("HalTss", "es", 0x48), ("HalTss", "cs", 0x4C), ("HalTss", "ss", 0x50),
            ("HalTss", "ds", 0x54), ("HalTss", "fs", 0x58), ("HalTss", "gs", 0x5C),
            # A member of a member, and members of anonymous unions and structs.
            ("PsThread", "tss.eip", 40 + 0x20), ("SyscallParam", "row", 6), ("SyscallParam", "destinationY", 10),
            ("SyscallParam", "count", 12), ("SyscallParam", "reserved", 28), ("TvDirEntry", "time", 22),
            ("MemPoolBlk", "runLength", 4),
        ]
        for record, member, expected in cases:
            with self.subTest(record=record, member=member):
                found = TYPES.size(record) if member is None else TYPES.offset(record, member)
                self.assertEqual(found, expected)

    def test_unknown_names_are_refused(self):
        for record, member in (("PsThreadX", "next"), ("PsThread", "nowhere"), ("PsThread", "tss.nowhere"),
                               ("PsThread", "next.next")):
            with self.subTest(record=record, member=member), self.assertRaises(KeyError):
                TYPES.offset(record, member)


class EndOfStartUpTest(unittest.TestCase):
    """Stopped at HalLeaveStartupContext: start-up is complete and nothing
    has run in any thread yet."""

    @classmethod
    def setUpClass(cls):
        cls.machine = Machine(default_image(), gdb=True)
        cls.addClassCleanup(cls.machine.stop)
        cls.machine.start()
        cls.machine.run_to_end_of_start_up()
        cls.snapshot = Snapshot(cls.machine)

    def test_the_system_process_comes_first_then_the_drivers_and_the_shell(self):
        s = self.snapshot
        self.assertEqual((s.process_count, s.next_process_id), (PROCESS_COUNT, PROCESS_COUNT))
        self.assertEqual(len(s.processes), PROCESS_COUNT)
        # processId, handle (itself), next, threadCount, nextThreadId.
        self.assertEqual(s.process[:5], (0, s.process_address, s.processes[1][0], 6, 6))
        for process_id, ((address, record, threads), entry) in enumerate(zip(s.processes[1:], SERVICE_THREADS), 1):
            with self.subTest(entry):
                following = s.processes[process_id + 1][0] if process_id + 1 < PROCESS_COUNT else 0
                self.assertEqual(record[:5], (process_id, address, following, 1, 1))
                (thread,) = threads
                self.assertEqual((thread.process, thread.thread_id, thread.state, thread.entry, thread.stack_size),
                                 (address, 0, READY, self.machine.symbol(entry), STACK_BYTES))

    def test_the_six_threads_in_list_order(self):
        s = self.snapshot
        self.assertEqual([t.thread_id for t in s.threads], [row[0] for row in SYSTEM_THREADS])
        for (thread_id, entry, _, state), thread in zip(SYSTEM_THREADS, s.threads):
            with self.subTest(thread=thread_id):
                expected_entry = 0 if entry is None else self.machine.symbol(entry)
                self.assertEqual(
                    (thread.process, thread.handle, thread.state, thread.reap_on_exit,
                     thread.entry, thread.argument, thread.stack_size),
                    (s.process_address, thread.address, state, 0, expected_entry, 0, STACK_BYTES))
        self.assertEqual(s.threads[-1].next, 0)
        self.assertEqual(s.current_thread, s.thread(3).address, "the idle thread is current")

    def test_each_thread_starts_at_its_first_instruction_on_its_own_stack(self):
        startup = self.machine.symbol("PspThreadStartup")
        for thread_id, entry, task, _ in SYSTEM_THREADS:
            thread = self.snapshot.thread(thread_id)
            with self.subTest(thread=thread_id):
                # Task threads begin in their entry; function threads in the
                # common start-up routine, which calls the entry.
                self.assertEqual(thread.tss_dword("eip"), self.machine.symbol(entry) if task else startup)
                self.assertEqual([thread.tss_word(o) for o in ("cs", "ss", "ds", "es", "fs", "gs")],
                                 [KERNEL_CODE] + [KERNEL_DATA] * 5, "CS, SS, DS, ES, FS, GS")
                self.assertTrue(thread.tss_dword("eflags") & FLAGS_IF, "interrupts come on in the thread")
                esp = thread.tss_dword("esp")
                self.assertTrue(thread.stack_base <= esp < thread.stack_base + STACK_BYTES,
                                f"ESP 0x{esp:X} outside the stack at 0x{thread.stack_base:X}")

    def test_the_records_and_stacks_are_the_pools_only_blocks_in_use(self):
        # 775 for the system process, 128 for the system-call stack, 130 for
        # each of the three other processes.
        block_count, used, free, table, first_block, _ = self.snapshot.pool
        self.assertEqual((used, free), (START_UP_BLOCKS, block_count - START_UP_BLOCKS))
        # Each allocation's run length, from the pool's block descriptors.
        allocations = [(self.machine.read_dword("SyspSyscallStack"), SYSCALL_STACK_BLOCKS)]
        for address, _, threads in self.snapshot.processes:
            allocations.append((address, 1))
            for thread in threads:
                allocations += [(thread.address, 1), (thread.stack_base, STACK_BYTES // BLOCK_BYTES)]
        for address, blocks in allocations:
            with self.subTest(address=hex(address)):
                offset = address - first_block
                self.assertTrue(0 <= offset < block_count * BLOCK_BYTES and offset % BLOCK_BYTES == 0,
                                f"0x{address:X} is not a pool block")
                descriptor = self.machine.read_memory(table + BLOCK_DESCRIPTOR_BYTES * (offset // BLOCK_BYTES),
                                                      BLOCK_DESCRIPTOR_BYTES)
                self.assertEqual(fields(descriptor, "MemPoolBlk", ("used", "runLength")), [1, blocks])
        # Together they are everything in use, so no two of them overlap.
        self.assertEqual(sum(blocks for _, blocks in allocations), used)
        self.assertEqual(len({address for address, _ in allocations}), len(allocations))

    def test_the_task_register_and_the_four_tss_descriptors(self):
        s = self.snapshot
        self.assertEqual((s.registers["TR"], s.registers["TR_BASE"], s.registers["TR_LIMIT"]),
                         (INITIAL_TSS, s.thread(0).tss_address, TSS_LIMIT))
        expected = {
            THREAD_TSS: descriptor_bytes(s.thread(3).tss_address, BUSY_TSS),
            INITIAL_TSS: descriptor_bytes(s.thread(0).tss_address, BUSY_TSS),
            TIMER_TSS: descriptor_bytes(s.thread(1).tss_address, AVAILABLE_TSS),
            YIELD_TSS: descriptor_bytes(s.thread(2).tss_address, AVAILABLE_TSS),
        }
        for selector, raw in expected.items():
            self.assertEqual(s.descriptors[selector].hex(" "), raw.hex(" "), f"descriptor 0x{selector:02X}")

    def test_the_start_up_tss_links_back_to_the_idle_thread(self):
        startup = self.snapshot.thread(0)
        # Previous-task link 0x28 (its upper half reserved, zero) and NT:
        # the IRET of HalLeaveStartupContext is a task return to 0x28.
        self.assertEqual(startup.tss_dword("previousTaskLink"), THREAD_TSS)
        self.assertEqual(startup.tss_dword("eflags") & FLAGS_NT, FLAGS_NT)

    def test_the_timer_and_yield_vectors_are_task_gates(self):
        idt = self.machine.symbol("HalpIdt")
        for vector, selector in ((0x20, TIMER_TSS), (0x30, YIELD_TSS)):
            gate = self.machine.read_memory(idt + 8 * vector, 8)
            self.assertEqual(gate.hex(" "), struct.pack("<HHBBH", 0, selector, 0, 0x85, 0).hex(" "),
                             f"gate 0x{vector:02X}")

    def test_interrupts_are_still_disabled(self):
        # Nothing may switch tasks before the task return.
        self.assertEqual(self.snapshot.registers["EFL"] & FLAGS_IF, 0)


class RunningThreadsTest(unittest.TestCase):
    """After the task return: the threads run and the start-up context is
    saved for good."""

    @classmethod
    def setUpClass(cls):
        cls.machine = Machine(default_image())
        cls.addClassCleanup(cls.machine.stop)
        cls.machine.start()
        # The shell waits for the floppy until its prompt is up.
        cls.machine.wait_for_text("A:\\>")

    def snapshot(self):
        with paused(self.machine):
            return Snapshot(self.machine)

    def test_the_task_return_saved_the_start_up_context(self):
        machine = self.machine
        with paused(machine):
            s = Snapshot(machine)
            startup = s.thread(0)
            esp = startup.tss_dword("esp")
            message_address = dword(machine.read_memory(esp, 4), 0)
            message = machine.read_memory(message_address, len(RESUME_MESSAGE) + 1)
        # The processor left the task it returned from available.
        self.assertEqual(s.descriptors[INITIAL_TSS].hex(" "),
                         descriptor_bytes(startup.tss_address, AVAILABLE_TSS).hex(" "))
        self.assertEqual(startup.state, CREATED, "the start-up record is never scheduled")
        # Resumed, it would go on at the call after the IRET, which halts
        # with the message it pushed.
        resumed = machine.symbol("KrnpStartupResumed")
        self.assertEqual(hex(startup.tss_dword("eip")), hex(resumed), "the saved EIP")
        call = machine.read_memory(resumed, 5)
        self.assertEqual(call[0], 0xE8, "a near call")
        target = (resumed + 5 + struct.unpack_from("<i", call, 1)[0]) & 0xFFFFFFFF
        self.assertEqual(hex(target), hex(machine.symbol("KrnHaltSystem")), "the call's target")
        self.assertEqual(message, RESUME_MESSAGE + b"\0")
        self.assertEqual(startup.tss_dword("previousTaskLink"), THREAD_TSS, "the link is left as it was")

    def test_the_scheduler_and_the_descriptors_agree_at_every_moment(self):
        # A snapshot falls inside a thread or inside the timer or yield task;
        # each kind has its own rules. QEMU honours "stop" mostly just after
        # the switch into the yield task: about one snapshot in five taken
        # back to back falls inside a thread, one in fifty after a 20 ms
        # pause, hence batches without pauses.
        seen = {"thread": 0, "task": 0}

        def batch(_):
            for _ in range(10):
                self.check_snapshot(self.snapshot(), seen)
            return seen["thread"] >= SNAPSHOTS_IN_THREADS

        self.machine.wait_until(batch, timeout=60,
                                description=f"{SNAPSHOTS_IN_THREADS} snapshots inside threads")

    def check_snapshot(self, s, seen):
        tr = s.registers["TR"]
        context = f"TR 0x{tr:02X}, currentThread 0x{s.current_thread:X}"
        # Nothing is created, reaped or allocated while the system waits at
        # its prompt.
        self.assertEqual((s.process_count, s.next_process_id), (PROCESS_COUNT, PROCESS_COUNT), context)
        self.assertEqual(s.process[:5], (0, s.process_address, s.processes[1][0], 6, 6), context)
        self.assertEqual([t.thread_id for t in s.threads], list(range(6)), context)
        self.assertEqual(s.pool.used, START_UP_BLOCKS, context)
        self.assertEqual([s.thread(i).state for i in (0, 1, 2)], [CREATED] * 3, context)
        scheduled = [s.thread(i) for i in SCHEDULED_IDS] + s.service_threads()
        for thread in scheduled:
            self.assertIn(thread.state, (READY, RUNNING), f"thread {thread.thread_id}; {context}")
        current = s.by_address(s.current_thread)
        self.assertIn(current, scheduled, context)
        self.assertIn(current.state, (READY, RUNNING), context)
        self.assertEqual(s.descriptors[INITIAL_TSS][5], AVAILABLE_TSS, context)
        self.assertEqual(s.descriptors[THREAD_TSS][5], BUSY_TSS, context)
        thread_tss_base = descriptor_base(s.descriptors[THREAD_TSS])
        self.assertIn(thread_tss_base, [t.tss_address for t in scheduled], context)

        if tr == THREAD_TSS:
            seen["thread"] += 1
            self.assertEqual(s.descriptors[THREAD_TSS].hex(" "),
                             descriptor_bytes(current.tss_address, BUSY_TSS).hex(" "), context)
            self.assertEqual(s.registers["TR_BASE"], current.tss_address, context)
            for selector in (TIMER_TSS, YIELD_TSS):
                self.assertEqual(s.descriptors[selector][5], AVAILABLE_TSS, f"0x{selector:02X}; {context}")
            # With several threads to choose from the scheduler always
            # switches, so the one running is the current one.
            self.assertEqual([t.state == RUNNING for t in scheduled],
                             [t is current for t in scheduled], context)
        else:
            # Inside a task the scheduler may be half-way through a switch,
            # so currentThread and 0x28 need not agree yet.
            self.assertIn(tr, (TIMER_TSS, YIELD_TSS), context)
            seen["task"] += 1
            task = s.thread(1 if tr == TIMER_TSS else 2)
            self.assertEqual(s.registers["TR_BASE"], task.tss_address, context)
            self.assertEqual(s.descriptors[tr][5], BUSY_TSS, context)
            # Entered through its gate from a thread (the timer task may
            # also have interrupted the yield task before its first CLI).
            links = (THREAD_TSS, YIELD_TSS) if tr == TIMER_TSS else (THREAD_TSS,)
            self.assertIn(task.tss_word("previousTaskLink"), links, context)

    def test_the_timer_ticks_50_times_a_second(self):
        # QEMU's virtual clock follows the host clock, so the rate is measured
        # against host time: each reading is dated at the middle of its
        # read, and the bounds leave room for a loaded host.
        def dated_ticks():
            before = time.monotonic()
            ticks = self.machine.read_dword("tickCount")
            return ticks, (before + time.monotonic()) / 2

        first, start = dated_ticks()
        time.sleep(RATE_WINDOW_SECONDS)
        last, end = dated_ticks()
        rate = (last - first) / (end - start)
        self.assertTrue(35 <= rate <= 65, f"{rate:.1f} ticks per second ({last - first} in {end - start:.2f} s)")

    def test_the_idle_thread_rests_between_ticks_at_the_prompt(self):
        # Nothing to do at the prompt: after each tick one round of the
        # threads, then the idle thread halts until the next interrupt. So
        # the halts keep pace with the ticks, and the threads yield a few
        # hundred times a second instead of tens of thousands.
        def counts(m):
            return m.read_dword("tickCount"), m.read_dword("PspIdleHaltCount"), m.read_dword("PspYieldCount")

        ticks, halts, yields = counts(self.machine)
        self.machine.wait_until(lambda m: m.read_dword("tickCount") >= ticks + TICKS_PER_SECOND,
                                description="50 more ticks")
        new_ticks, new_halts, new_yields = counts(self.machine)
        passed = new_ticks - ticks
        self.assertGreaterEqual(new_halts - halts, passed * 8 // 10, f"{new_halts - halts} halts in {passed} ticks")
        self.assertLessEqual(new_halts - halts, passed + 2, f"{new_halts - halts} halts in {passed} ticks")
        self.assertLess(new_yields - yields, passed * 20, f"{new_yields - yields} yields in {passed} ticks")
        # And the machine still answers: a command typed at the prompt.
        self.machine.type_text("ver\n")
        self.machine.wait_for_text("Homepage")
        self.machine.wait_until(lambda m: m.read_dword("PspIdleHaltCount") > new_halts + 10,
                                description="the halts going on after the command")

    def test_the_idle_thread_keeps_yielding(self):
        yields = self.machine.read_dword("PspYieldCount")
        self.machine.wait_until(lambda m: m.read_dword("PspYieldCount") >= yields + 1000,
                                description="1000 more activations of the yield task")


class WatchdogTest(unittest.TestCase):
    def test_the_spinner_turns_in_its_cell_and_nothing_else_changes(self):
        with Machine(default_image(), gdb=True) as machine:
            machine.run_to_end_of_start_up()
            # Start-up ends on a cleared screen: no thread has yielded yet.
            blank = b" \x07" * (COLUMNS * ROWS)
            machine.assert_screen([], attribute=0x07)
            # A distinct attribute in the cell shows that only its character
            # byte is written.
            marked = bytearray(blank)
            marked[2 * WATCHDOG_CELL + 1] = MARKED_ATTRIBUTE
            machine.write_text_buffer(bytes(marked))
            machine.gdb.cont()

            character = 2 * WATCHDOG_CELL
            machine.wait_for_text("A:\\>")
            machine.wait_until(lambda m: m.screen().raw[character] != ord(" "),
                               description="the spinner's first move")
            # The shell's screen, which must stay as it is while the spinner turns.
            settled = machine.screen().raw
            rest = settled[:character] + settled[character + 2:]
            seen = set()
            samples = [0]

            def sample(m):
                raw = m.screen().raw
                self.assertIn(raw[character], SPINNER, f"cell 79 holds {raw[character]:#04x}")
                self.assertEqual(raw[character + 1], MARKED_ATTRIBUTE, "the cell's attribute")
                others = raw[:character] + raw[character + 2:]
                self.assertEqual(others, rest, "the rest of the screen\n" + m.screen().render())
                seen.add(raw[character])
                samples[0] += 1
                return seen == SPINNER and samples[0] >= 50

            machine.wait_until(sample, description="all four spinner characters in 50 samples or more")


if __name__ == "__main__":
    unittest.main()
