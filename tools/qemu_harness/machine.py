"""The machine: QEMU on a private copy of a floppy image, its screen,
memory, registers and keys; and the build's images."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from kernelinfo import KernelElf  # noqa: E402 (tools/ is on the path: settings)

from .children import die_with_parent
from .gdb import GdbClient
from .keys import _qcode, keys_for
from .qmp import QmpClient, QmpError
from .screen import COLUMNS, ROWS, TEXT_BUFFER, WATCHDOG_CELL, Screen, compare_screen
from .settings import DEFAULT_TIMEOUT, END_OF_START_UP, MKIMAGE, POLL_SECONDS, REPOSITORY


def build_folder(build=None):
    """The build folder: the argument, else $TAVRINA_BUILD, else <repo>/build."""
    return build or os.environ.get("TAVRINA_BUILD") or os.path.join(REPOSITORY, "build")


def build_image(output, files=(), kernel=True, build=None):
    """Builds a floppy image with tools/mkimage and returns its path.

    files are mkimage arguments ("path" or "path=NAME") or (path, NAME) pairs.
    kernel: True for the build's KERNEL, False for a disk without one, or
    the path of another kernel image.
    """
    folder = build_folder(build)
    command = [sys.executable, MKIMAGE, "-o", output, "--boot", os.path.join(folder, "boot.bin")]
    if kernel is True:
        kernel = os.path.join(folder, "KERNEL")
    if kernel:
        command += ["--kernel", kernel]
    for item in files:
        command.append(item if isinstance(item, str) else f"{item[0]}={item[1]}")
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{result.stderr.strip()}")
    return output


class Machine:
    """One QEMU run of a floppy image; use it as a context manager.

    extra_args are appended to QEMU's command line (for instance a
    "-device loader,..." pair); memory_mb is the machine's memory (-m). With gdb=True QEMU starts paused with a gdb
    stub, and self.gdb is connected to it; the machine runs after
    self.gdb.cont() (or run_to).
    """

    def __init__(self, image, extra_args=(), gdb=False, build=None, timeout=DEFAULT_TIMEOUT, memory_mb=16):
        self.image = image
        self.memory_mb = memory_mb
        self.extra_args = list(extra_args)
        self.use_gdb = gdb
        self.build = build_folder(build)
        self.timeout = timeout
        self.directory = None
        self.process = None
        self.qmp = None
        self.gdb = None
        self.stderr_path = None
        self.stderr_text = ""
        self._elf = None
        self._dumps = 0
        self._media = 0
        self.launched_at = None

    # Start and stop.

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exception):
        self.stop()
        return False

    def start(self):
        self.directory = tempfile.mkdtemp(prefix="tavrina-qemu-")
        try:
            disk = os.path.join(self.directory, "disk.img")
            shutil.copyfile(self.image, disk)
            qmp_path = os.path.join(self.directory, "qmp.sock")
            gdb_path = os.path.join(self.directory, "gdb.sock")
            command = ["qemu-system-i386", "-machine", "pc", "-m", str(self.memory_mb), "-nic", "none",
                       "-display", "none", "-no-reboot",
                       "-drive", f"if=floppy,format=raw,file={disk}", "-boot", "a",
                       "-qmp", f"unix:{qmp_path},server=on,wait=off"]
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
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
        self.stderr_text = self.stderr()
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stderr(self):
        """What QEMU wrote to stderr (and stdout) so far."""
        if self.directory is None or self.stderr_path is None:
            return self.stderr_text
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return self.stderr_text

    # What the messages call the emulator and what it wrote; the errors a
    # read of the machine raises when the emulator is gone. The Bochs
    # harness shares the waits and messages below with its own of these.
    EMULATOR = "QEMU"
    OUTPUT = "stderr"
    READ_ERRORS = (OSError, QmpError)

    def failure_context(self):
        """The screen and the emulator's output, for the message of a failed check."""
        try:
            screen = "the screen:\n" + self.screen().render()
        except (*self.READ_ERRORS, ValueError) as error:
            exit_code = self.process.poll() if self.process else None
            screen = f"the screen cannot be read ({error}); {self.EMULATOR} exit code: {exit_code}"
        return f"{screen}\n{self.EMULATOR} {self.OUTPUT}:\n{self.stderr().strip() or '(empty)'}"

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
        self._dumps += 1
        path = os.path.join(self.directory, f"dump{self._dumps}.bin")
        self.qmp.execute("pmemsave", {"val": address, "size": size, "filename": path})
        try:
            with open(path, "rb") as f:
                data = f.read()
        finally:
            os.remove(path)
        if len(data) != size:
            raise OSError(f"pmemsave wrote {len(data)} of {size} bytes")
        return data

    @property
    def elf(self):
        if self._elf is None:
            self._elf = KernelElf(os.path.join(self.build, "kernel.elf"))
        return self._elf

    def resolve_symbol(self, name):
        """The ELF name of a symbol: the name itself, or the one C++ function
        with that plain name (KrnHaltSystem for _Z13KrnHaltSystemPKc)."""
        if name in self.elf.symbols:
            return name
        prefix = f"_Z{len(name)}{name}"
        matches = [s for s in self.elf.symbols if s.startswith(prefix)]
        if len(matches) == 1:
            return matches[0]
        if matches:
            raise KeyError(f"{name} is ambiguous: {', '.join(sorted(matches))}")
        raise KeyError(f"no symbol {name} in {os.path.join(self.build, 'kernel.elf')}")

    def symbol(self, name):
        return self.elf.symbol(self.resolve_symbol(name))

    def symbol_range(self, name):
        """[start, end) of a symbol from its ELF size."""
        start, end = self.elf.symbol_range(self.resolve_symbol(name))
        if start == end:
            raise ValueError(f"{name} has no size in the ELF file")
        return start, end

    def read_symbol(self, name, size=None):
        """The bytes of a kernel global (its ELF size unless size is given)."""
        if size is None:
            start, end = self.symbol_range(name)
            return self.read_memory(start, end - start)
        return self.read_memory(self.symbol(name), size)

    def cursor(self):
        """(column, row) from the kernel's cursor words."""
        column = int.from_bytes(self.read_symbol("KrnpCursorColumn", 2), "little")
        row = int.from_bytes(self.read_symbol("KrnpCursorRow", 2), "little")
        return column, row

    # Screen and registers.

    def screen(self):
        return Screen(self.read_memory(TEXT_BUFFER, COLUMNS * ROWS * 2))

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

    def type_text(self, text):
        for character in text:
            self.send_key(keys_for(character))

    def input_events(self, events):
        """Exact key order: events are (key name, down) pairs, e.g. [("shift", True), ...]."""
        self.qmp.execute("input-send-event", {"events": [
            {"type": "key", "data": {"down": bool(down), "key": _qcode(key)}} for key, down in events]})

    # Waiting.

    def wait_until(self, predicate, timeout=None, description="the condition"):
        """Polls predicate(machine) until it is true and returns its value.

        On a timeout, or when the emulator ends first, raises AssertionError
        with the screen and the emulator's output.
        """
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = predicate(self)
            except self.READ_ERRORS:
                if not self.gone_after_a_failed_read():
                    raise
                value = None
            if value:
                return value
            if not self.running():
                raise AssertionError(f"{self.EMULATOR} exited with code {self.process.returncode} while waiting "
                                     f"for {description}\n{self.failure_context()}")
            if time.monotonic() >= deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {description}\n"
                                     f"{self.failure_context()}")
            time.sleep(POLL_SECONDS)

    def wait_for_text(self, text, timeout=None):
        """Waits until text appears on one row of the screen; returns the screen."""
        return self.wait_until(lambda m: (lambda s: s if text in s.text() else None)(m.screen()),
                               timeout, f"the text {text!r} on the screen")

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

    def read_dword(self, name):
        """A 32-bit kernel global."""
        return int.from_bytes(self.read_symbol(name, 4), "little")

    def wait_for_threads(self, ticks=2, timeout=None):
        """Waits until the threads run: the timer task has counted ticks."""
        return self.wait_until(lambda m: m.read_dword("tickCount") >= ticks, timeout,
                               f"{ticks} timer ticks")

    # Checks.

    def expect_screen(self, rows, cursor=None, attribute=0x07, timeout=None):
        """Waits until the screen shows exactly rows (the watchdog's cell
        aside) with the cursor where given, then checks the attributes too:
        typed text passes through the same rows on its way, so the cursor
        is part of the condition."""
        def shown(machine):
            return (not compare_screen(machine.screen(), rows, ignore=[WATCHDOG_CELL])
                    and (cursor is None or machine.cursor() == cursor))
        self.wait_until(shown, timeout, f"the cursor at {cursor} and the screen\n" + "\n".join(rows))
        self.assert_screen(rows, attribute=attribute, ignore=[WATCHDOG_CELL])
        if cursor is not None and self.cursor() != cursor:
            raise AssertionError(f"the cursor moved on to {self.cursor()}, not {cursor}\n{self.failure_context()}")

    def assert_screen(self, expected_rows, attribute=None, ignore=()):
        """Fails, showing the whole screen and every difference, unless the
        screen is exactly expected_rows (see compare_screen)."""
        screen = self.screen()
        differences = compare_screen(screen, expected_rows, attribute, ignore=ignore)
        if differences:
            raise AssertionError("the screen is not the expected one:\n" + "\n".join(differences)
                                 + "\n" + self.failure_context())
        return screen
