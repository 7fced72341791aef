"""The machine on QEMU: a private copy of a floppy image, read and driven
over QMP (memory, registers, keys, the floppy drive) and, started with
gdb=True, through the gdb stub."""
import os
import re
import shutil
import subprocess
import time

from .base import Machine as BaseMachine
from .children import die_with_parent
from .gdb import GdbClient
from .keys import _qcode
from .pc import MEMORY_MB, floppy_drive, spelling
from .qmp import QmpClient, QmpError
from .screen import COLUMNS, ROWS
from .settings import DEFAULT_TIMEOUT, END_OF_START_UP


def qemu_arguments(disk, display="none", snapshot=False, memory_mb=MEMORY_MB, write_protected=False):
    """QEMU's options for the PC of machine.json with disk in floppy drive
    A: everything but the emulator's name and a tool's own additions.
    snapshot: QEMU never writes back to the image (tools/debug, and tools/run
    on the build's own image). write_protected: the disk's tab is open (the
    drive reports it and refuses every write)."""
    floppy_drive("QEMU")
    return ["-machine", "pc", "-m", str(memory_mb),
            "-nic", spelling("QEMU", "network", {"none": "none"}),
            "-vga", spelling("QEMU", "display", {"std": "std"}),
            "-display", display,
            *spelling("QEMU", "triple_fault", {"stop": ["-no-reboot"]}),
            "-drive", f"if=floppy,format=raw,file={disk}" + (",snapshot=on" if snapshot else "")
            + (",readonly=on" if write_protected else ""),
            "-boot", spelling("QEMU", "boot", {"floppy": "a"})]


def qmp_arguments(path):
    """QEMU's options for one more QMP socket at path. A socket serves one
    client at a time, so each client that may be connected while another
    is gets its own (tools/debug's viewer and gdb's keys)."""
    return ["-qmp", f"unix:{path},server=on,wait=off"]


class Machine(BaseMachine):
    """One QEMU run of a floppy image; use it as a context manager.

    extra_args are appended to QEMU's command line (for instance a
    "-device loader,..." pair); memory_mb is the machine's memory (-m). With gdb=True QEMU starts paused with a gdb
    stub, and self.gdb is connected to it; the machine runs after
    self.gdb.cont() (or run_to).
    """

    EMULATOR = "QEMU"
    OUTPUT = "stderr"
    READ_ERRORS = (OSError, QmpError)

    def __init__(self, image, extra_args=(), gdb=False, build=None, timeout=DEFAULT_TIMEOUT, memory_mb=None,
                 write_protected=False):
        super().__init__(image, build, timeout, memory_mb)
        self.write_protected = write_protected
        self.extra_args = list(extra_args)
        self.use_gdb = gdb
        self.qmp = None
        self.gdb = None
        self.stderr_path = None
        self._media = 0
        self.launched_at = None

    def start(self):
        try:
            disk = self._private_disk("tavrina-qemu-")
            qmp_path = os.path.join(self.directory, "qmp.sock")
            gdb_path = os.path.join(self.directory, "gdb.sock")
            command = ["qemu-system-i386",
                       *qemu_arguments(disk, memory_mb=self.memory_mb, write_protected=self.write_protected),
                       *qmp_arguments(qmp_path)]
            if self.use_gdb:
                command += ["-S", "-gdb", f"unix:{gdb_path},server=on,wait=off"]
            command += self.extra_args
            self.command = command
            self.stderr_path = os.path.join(self.directory, "qemu.stderr")
            with open(self.stderr_path, "wb") as stderr:
                # For timings from QEMU's start (tools/bench).
                self.launched_at = time.monotonic()
                self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                                stdout=stderr, stderr=stderr, preexec_fn=die_with_parent)
            self.qmp = QmpClient(qmp_path, self.process, self.timeout)
            if self.use_gdb:
                self.gdb = GdbClient(gdb_path, self.process, self.timeout)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for client in (self.gdb, self.qmp):
            if client is not None:
                client.close()
        self.gdb = self.qmp = None
        self._end()

    def stderr(self):
        """What QEMU wrote to stderr (and stdout) so far."""
        if self.directory is None or self.stderr_path is None:
            return self.stderr_text
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return self.stderr_text

    def gone_after_a_failed_read(self):
        """Whether the emulator has ended, once a read of it failed. A lost
        connection is how the end of QEMU shows first (a triple fault under
        -no-reboot): it is given time to be reaped."""
        try:
            self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            return False
        return True

    # The floppy drive, as a person uses it while the system runs.

    # QEMU's name for the drive of "-drive if=floppy".
    FLOPPY = "floppy0"

    def eject_floppy(self):
        """Takes the disk out of the drive; force, since the guest is not asked."""
        self.qmp.execute("eject", {"device": self.FLOPPY, "force": True})

    def change_floppy(self, image):
        """Puts a private copy of image into the drive, in place of the disk
        there (if any): the guest's writes never reach the test's image."""
        self._media += 1
        disk = os.path.join(self.directory, f"disk-{self._media}.img")
        shutil.copyfile(image, disk)
        self.qmp.execute("blockdev-change-medium", {"device": self.FLOPPY, "filename": disk, "format": "raw"})

    # Memory and symbols.

    def read_memory(self, address, size):
        """size bytes of physical memory from address (pmemsave into a temp file)."""
        if self.qmp is None:
            raise OSError("the machine is not running")
        path = self._dump_path()
        self.qmp.execute("pmemsave", {"val": address, "size": size, "filename": path})
        try:
            with open(path, "rb") as f:
                data = f.read()
        finally:
            os.remove(path)
        if len(data) != size:
            raise OSError(f"pmemsave wrote {len(data)} of {size} bytes")
        return data

    # Screen and registers.

    def write_text_buffer(self, raw):
        """Puts 4,000 bytes (character and attribute of each cell) on the text
        screen while the machine is stopped under the gdb stub.

        gdb writes to 0xB8000 are dropped, because that window is an I/O
        region of QEMU's VGA. Its video RAM is also the VGA's PCI BAR 0, plain
        RAM that gdb can write: in text mode cell i keeps its character in
        plane 0 at byte 4*i and its attribute in plane 1 at byte 4*i+1; bytes
        4*i+2 and 4*i+3 (planes 2 and 3, the font) are left as they are.
        """
        if len(raw) != COLUMNS * ROWS * 2:
            raise ValueError(f"a text screen is {COLUMNS * ROWS * 2} bytes")
        base = self._vga_video_ram()
        video = bytearray(self.read_memory(base, len(raw) * 2))
        video[0::4] = raw[0::2]
        video[1::4] = raw[1::2]
        self.gdb.write_memory(base, bytes(video))
        if self.screen().raw != bytes(raw):
            raise RuntimeError("the text screen did not take the bytes written to video RAM")

    def _vga_video_ram(self):
        for bus in self.qmp.execute("query-pci"):
            for device in bus["devices"]:
                if device["class_info"]["class"] == 0x0300:
                    for region in device["regions"]:
                        if region["bar"] == 0 and region["type"] == "memory":
                            return region["address"]
        raise RuntimeError("no VGA video RAM among the PCI devices")

    def registers(self):
        """The current CPU state from "info registers".

        Keys: EAX..EIP, EFL, CR0, CR2, CR3, CR4; CS DS ES FS GS SS LDT TR (the
        selector) with NAME_BASE and NAME_LIMIT; GDT_BASE, GDT_LIMIT,
        IDT_BASE, IDT_LIMIT.
        """
        text = self.qmp.human("info registers")
        registers = {}
        for name, value in re.findall(r"\b(E[A-Z]{2}|CR[0234])=([0-9a-fA-F]+)", text):
            registers.setdefault(name, int(value, 16))
        for name, selector, base, limit in re.findall(
                r"^(CS|DS|ES|FS|GS|SS|LDT|TR) ?=([0-9a-f]{4}) ([0-9a-f]{8}) ([0-9a-f]{8})", text, re.M):
            registers[name] = int(selector, 16)
            registers[name + "_BASE"] = int(base, 16)
            registers[name + "_LIMIT"] = int(limit, 16)
        for name, base, limit in re.findall(r"^(GDT|IDT)= +([0-9a-f]{8}) ([0-9a-f]{8})", text, re.M):
            registers[name + "_BASE"] = int(base, 16)
            registers[name + "_LIMIT"] = int(limit, 16)
        missing = [n for n in ("EAX", "EIP", "EFL", "CR0", "CS", "SS") if n not in registers]
        if missing:
            raise QmpError(f"info registers without {', '.join(missing)}:\n{text}")
        return registers

    def pc(self):
        """The linear address of the next instruction: CS base + EIP."""
        registers = self.registers()
        return (registers["CS_BASE"] + registers["EIP"]) & 0xFFFFFFFF

    # Keys.

    def send_key(self, keys, hold_time=None):
        """Presses keys (QEMU names, e.g. ["shift", "a"]) in order, releases them in reverse."""
        arguments = {"keys": [_qcode(k) for k in keys]}
        if hold_time is not None:
            arguments["hold-time"] = hold_time
        self.qmp.execute("send-key", arguments)

    def input_events(self, events):
        """Exact key order: events are (key name, down) pairs, e.g. [("shift", True), ...]."""
        self.qmp.execute("input-send-event", {"events": [
            {"type": "key", "data": {"down": bool(down), "key": _qcode(key)}} for key, down in events]})

    # Waiting.

    def wait_until_pc_in(self, *symbols, timeout=None):
        """Waits until the next instruction lies inside one of the symbols
        ([start, end) from their ELF sizes); returns the registers then."""
        ranges = [self.symbol_range(name) for name in symbols]

        def inside(machine):
            registers = machine.registers()
            pc = (registers["CS_BASE"] + registers["EIP"]) & 0xFFFFFFFF
            return registers if any(start <= pc < end for start, end in ranges) else None

        names = " or ".join(symbols)
        return self.wait_until(inside, timeout, f"the instruction pointer inside {names}")

    def run_to(self, target, timeout=None):
        """Runs (gdb stub) up to a hardware breakpoint at an address or symbol;
        returns the gdb registers there. The breakpoint is removed again."""
        address = target if isinstance(target, int) else self.symbol(target)
        self.gdb.set_breakpoint(address)
        self.gdb.cont()
        try:
            self.gdb.wait_stop(timeout or self.timeout)
        except TimeoutError:
            raise AssertionError(f"no stop at 0x{address:X} within {timeout or self.timeout} s\n"
                                 f"{self.failure_context()}") from None
        self.gdb.remove_breakpoint(address)
        return self.gdb.registers()

    def run_to_end_of_start_up(self, timeout=None):
        """Runs (gdb stub) until start-up is complete, just before the task
        return into the idle thread; returns the gdb registers there."""
        return self.run_to(END_OF_START_UP, timeout)
