"""What every emulator's machine shares: the build's images and symbols,
a private copy of the floppy, the screen and the cursor read from memory,
the waits and the checks. A machine of one emulator (qemu.Machine,
bochs.Machine, v86.Machine) adds how it starts, reads memory and takes
keys."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from . import memory_map
from .kernelinfo import KernelElf
from .keys import keys_for
from .pc import MEMORY_MB
from .screen import COLUMNS, ROWS, TEXT_BUFFER, WATCHDOG_CELL, Screen, compare_screen
from .settings import DEFAULT_TIMEOUT, MKIMAGE, POLL_SECONDS, REPOSITORY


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
    """One run of a floppy image on an emulator; use it as a context manager.

    A subclass gives start(), stop(), stderr() and read_memory(address,
    size), sets self.process to the emulator's process, and names itself
    in EMULATOR, OUTPUT (what its output is called) and READ_ERRORS (what a
    read of it raises once the emulator is gone).
    """

    EMULATOR = "the emulator"
    OUTPUT = "output"
    READ_ERRORS = (OSError,)

    def __init__(self, image, build=None, timeout=DEFAULT_TIMEOUT, memory_mb=None):
        self.image = image
        self.build = build_folder(build)
        self.timeout = timeout
        self.memory_mb = MEMORY_MB if memory_mb is None else memory_mb
        self.directory = None
        self.process = None
        self.stderr_text = ""
        self._elf = None
        self._dumps = 0
        # The floppy image as the emulator left it, once it has stopped.
        self.final_disk = None

    # Start and stop.

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exception):
        self.stop()
        return False

    def _private_disk(self, prefix):
        """A scratch folder for this run and a copy of the image in it: the
        emulator's writes never reach the test's image."""
        self.directory = tempfile.mkdtemp(prefix=prefix)
        disk = os.path.join(self.directory, "disk.img")
        shutil.copyfile(self.image, disk)
        return disk

    def _read_disk(self):
        """The private copy of the image as the emulator's writes left it."""
        try:
            with open(os.path.join(self.directory, "disk.img"), "rb") as f:
                return f.read()
        except OSError:
            return None

    def _dump_path(self):
        """A fresh file in the scratch folder for a memory dump."""
        self._dumps += 1
        return os.path.join(self.directory, f"dump{self._dumps}.bin")

    def _kill(self):
        """Kills the emulator if it still runs, and reaps it."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()

    def _end(self):
        """Ends the emulator, keeps its output and removes the scratch folder."""
        self._kill()
        self.stderr_text = self.stderr()
        if self.directory is not None:
            self.final_disk = self._read_disk()
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def failure_context(self):
        """The screen and the emulator's output, for the message of a failed check."""
        try:
            shown = self.screen()
            screen = "the screen:\n" + shown.render() if shown is not None else "no screen yet"
        except (*self.READ_ERRORS, ValueError) as error:
            exit_code = self.process.poll() if self.process else None
            screen = f"the screen cannot be read ({error}); {self.EMULATOR} exit code: {exit_code}"
        return f"{screen}\n{self.EMULATOR} {self.OUTPUT}:\n{self.stderr().strip() or '(empty)'}"

    def gone_after_a_failed_read(self):
        """Whether the emulator has ended, once a read of it failed."""
        return not self.running()

    # Memory and symbols.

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

    def read_dword(self, name):
        """A 32-bit kernel global."""
        return int.from_bytes(self.read_symbol(name, 4), "little")

    def bios_memory_map(self):
        """What the BIOS said about memory, as the kernel's real-mode entry
        kept it (memory_map.bios_memory_map's form)."""
        return memory_map.bios_memory_map(self.read_memory(memory_map.BIOS_MEMORY_MAP_ADDRESS,
                                                           memory_map.BIOS_MEMORY_MAP_BYTES))

    def cursor(self):
        """(column, row) from the kernel's cursor words."""
        column = int.from_bytes(self.read_symbol("KrnpCursorColumn", 2), "little")
        row = int.from_bytes(self.read_symbol("KrnpCursorRow", 2), "little")
        return column, row

    def screen(self):
        return Screen(self.read_memory(TEXT_BUFFER, COLUMNS * ROWS * 2))

    # Keys.

    def send_key(self, keys):
        raise NotImplementedError

    def type_text(self, text):
        """Types text, one character's keys after the other."""
        for character in text:
            self.send_key(keys_for(character))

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
            # None: no screen yet (v86 before its start).
            screen = machine.screen()
            return (screen is not None and not compare_screen(screen, rows, ignore=[WATCHDOG_CELL])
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
