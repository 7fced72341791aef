"""Boots a Tavrina OS floppy in qemu-system-i386 and lets a test look inside.

    from qemu_harness import Machine, build_image

    build_image("/tmp/t/disk.img", ["notes.txt=README.TXT"])
    with Machine("/tmp/t/disk.img") as machine:
        machine.wait_for_text("Tavrina")
        machine.assert_screen(["first row", "second row"], attribute=0x07)

Machine runs QEMU on a private copy of the image and talks to it over QMP:
the text screen and any memory through pmemsave, registers through the
human monitor, keys through send-key and input-send-event. Started with
gdb=True, QEMU waits before the first instruction with a gdb stub, so a test
can stop at a breakpoint (Machine.gdb, a small remote-protocol client).

Kernel symbols come from kernel.elf in the build folder: the TAVRINA_BUILD
environment variable, else <repo>/build. Standard library only.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
from kernelinfo import KernelElf  # noqa: E402

MKIMAGE = os.path.join(TOOLS, "mkimage")
# The start-up context's last act, the task return into the idle thread:
# stopped there, start-up is complete and interrupts are still disabled.
END_OF_START_UP = "HalLeaveStartupContext"
DEFAULT_TIMEOUT = 20.0
POLL_SECONDS = 0.02

TEXT_BUFFER = 0xB8000
COLUMNS = 80
ROWS = 25
BLANK = (" ", 0x07)
# The top-right cell, where the watchdog spinner turns while threads run.
WATCHDOG_CELL = (79, 0)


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


# --- The text screen -------------------------------------------------------

def _printable(character):
    # Control bytes would garble a failure message; everything else is shown
    # as the code page 437 character the VGA would draw.
    return "\u00b7" if ord(character) < 0x20 or character == "\x7f" else character


class Screen:
    """The 80x25 text screen: cells[row][column] is (character, attribute)."""

    def __init__(self, raw):
        if len(raw) != COLUMNS * ROWS * 2:
            raise ValueError(f"a text screen is {COLUMNS * ROWS * 2} bytes, not {len(raw)}")
        self.raw = bytes(raw)
        characters = self.raw[0::2].decode("cp437")
        attributes = self.raw[1::2]
        self.cells = [
            [(characters[r * COLUMNS + c], attributes[r * COLUMNS + c]) for c in range(COLUMNS)]
            for r in range(ROWS)
        ]

    def row_text(self, row):
        return "".join(character for character, _ in self.cells[row])

    def text(self):
        """The 25 rows joined by newlines (trailing blanks kept)."""
        return "\n".join(self.row_text(r) for r in range(ROWS))

    def attribute(self, column, row):
        return self.cells[row][column][1]

    def render(self):
        """The screen for a person: one framed line per row, control bytes as a middle dot."""
        lines = [f"    +{'-' * COLUMNS}+"]
        for r in range(ROWS):
            lines.append(f" {r:2d} |{''.join(_printable(c) for c in self.row_text(r))}|")
        lines.append(f"    +{'-' * COLUMNS}+")
        return "\n".join(lines)


def _expected_attribute(attribute, column, row):
    if attribute is None:
        return None
    if isinstance(attribute, int):
        return attribute
    if callable(attribute):
        return attribute(column, row)
    return attribute[row][column]


def compare_screen(screen, expected_rows, attribute=None, limit=20, ignore=()):
    """The differences between a screen and the expected one, as text lines.

    expected_rows gives the whole screen from the top: shorter rows are padded
    with blanks and missing rows are blank. attribute is None (not compared),
    one value for every cell, a function (column, row) -> value, or 25 rows
    of 80 values. Cells in ignore, (column, row) pairs, are not compared
    (WATCHDOG_CELL, say, while the spinner turns).
    """
    if len(expected_rows) > ROWS or any(len(row) > COLUMNS for row in expected_rows):
        raise ValueError("the expected screen is larger than 80x25")
    if not (attribute is None or isinstance(attribute, int) or callable(attribute)):
        if len(attribute) != ROWS or any(len(row) != COLUMNS for row in attribute):
            raise ValueError("per-cell attributes must be 25 rows of 80 values")
    lines = []
    for r in range(ROWS):
        expected = (expected_rows[r] if r < len(expected_rows) else "").ljust(COLUMNS)
        actual = screen.row_text(r)
        for c, ignored_row in ignore:
            if ignored_row == r:
                actual = actual[:c] + expected[c] + actual[c + 1:]
        if actual != expected:
            lines.append(f"row {r:2d} expected |{''.join(_printable(c) for c in expected)}|")
            lines.append(f"       actual   |{''.join(_printable(c) for c in actual)}|")
    wrong = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            want = _expected_attribute(attribute, c, r)
            if want is not None and (c, r) not in ignore and screen.attribute(c, r) != want:
                wrong.append(f"  (column {c}, row {r}): expected 0x{want:02X}, actual 0x{screen.attribute(c, r):02X}")
    if wrong:
        lines.append(f"{len(wrong)} cells have another attribute:")
        lines += wrong[:limit]
        if len(wrong) > limit:
            lines.append(f"  ... and {len(wrong) - limit} more")
    return lines


# --- QMP ------------------------------------------------------------------

class QmpError(RuntimeError):
    pass


def _connect_unix(path, process, timeout):
    """Connects to a socket QEMU creates shortly after it starts."""
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is not None:
            raise ConnectionError(f"QEMU exited with code {process.returncode} before {path} appeared")
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() >= deadline:
                raise ConnectionError(f"no QEMU socket at {path} after {timeout} s")
            time.sleep(POLL_SECONDS)


class QmpClient:
    """QEMU machine protocol: one JSON object per line; events are skipped."""

    def __init__(self, path, process, timeout=DEFAULT_TIMEOUT):
        self.socket = _connect_unix(path, process, timeout)
        self.socket.settimeout(timeout)
        self.file = self.socket.makefile("rwb")
        greeting = self._read()
        if "QMP" not in greeting:
            raise QmpError(f"unexpected QMP greeting: {greeting}")
        self.execute("qmp_capabilities")

    def _read(self):
        line = self.file.readline()
        if not line:
            raise ConnectionError("QEMU closed the QMP connection")
        return json.loads(line)

    def execute(self, command, arguments=None):
        """Runs a command and returns its "return" value; raises QmpError on an error."""
        message = {"execute": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.file.write(json.dumps(message).encode() + b"\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "event" in reply:
                continue
            if "error" in reply:
                raise QmpError(f"{command}: {reply['error'].get('desc', reply['error'])}")
            return reply["return"]

    def human(self, command_line):
        """A human-monitor command (such as "info registers") and its text output."""
        return self.execute("human-monitor-command", {"command-line": command_line})

    def close(self):
        for thing in (self.file, self.socket):
            try:
                thing.close()
            except OSError:
                pass


# --- GDB remote protocol ------------------------------------------------------

class GdbClient:
    """Just enough of the GDB remote serial protocol to stop at breakpoints.

    Packets are $payload#checksum, each acknowledged with '+'.
    """

    # The order of QEMU's i386 'g' reply: sixteen little-endian 32-bit values.
    REGISTERS = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                 "eip", "eflags", "cs", "ss", "ds", "es", "fs", "gs")
    CHUNK = 1024  # bytes per 'm' or 'M' packet, well below QEMU's packet size

    def __init__(self, path, process, timeout=DEFAULT_TIMEOUT):
        self.socket = _connect_unix(path, process, timeout)
        self.timeout = timeout
        self.buffer = b""
        reply = self.command("?")
        if not reply.startswith(("S", "T")):
            raise ConnectionError(f"unexpected gdb stop reply: {reply}")

    def _receive(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError("no reply from the gdb stub")
        self.socket.settimeout(remaining)
        try:
            data = self.socket.recv(65536)
        except socket.timeout:
            raise TimeoutError("no reply from the gdb stub") from None
        if not data:
            raise ConnectionError("QEMU closed the gdb connection")
        self.buffer += data

    def _send(self, payload):
        checksum = sum(payload.encode()) & 0xFF
        packet = f"${payload}#{checksum:02x}".encode()
        deadline = time.monotonic() + self.timeout
        for _ in range(3):
            self.socket.sendall(packet)
            while not self.buffer:
                self._receive(deadline)
            ack, self.buffer = self.buffer[:1], self.buffer[1:]
            if ack == b"+":
                return
        raise ConnectionError(f"the gdb stub did not accept {payload!r}")

    def _read_packet(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start + 1) if start >= 0 else -1
            if end >= 0 and len(self.buffer) >= end + 3:
                body = self.buffer[start + 1:end]
                checksum = int(self.buffer[end + 1:end + 3], 16)
                self.buffer = self.buffer[end + 3:]
                if sum(body) & 0xFF != checksum:
                    self.socket.sendall(b"-")
                    continue
                self.socket.sendall(b"+")
                return self._expand(body.decode("latin-1"))
            self._receive(deadline)

    @staticmethod
    def _expand(body):
        # Run-length encoding: "X*n" repeats X another ord(n) - 29 times.
        return re.sub(r"(.)\*(.)", lambda m: m.group(1) * (ord(m.group(2)) - 28), body)

    def command(self, payload, timeout=None):
        self._send(payload)
        return self._read_packet(timeout or self.timeout)

    def _expect_ok(self, payload):
        reply = self.command(payload)
        if reply != "OK":
            raise RuntimeError(f"gdb stub: {payload} answered {reply!r}")

    def set_breakpoint(self, address, hardware=True):
        self._expect_ok(f"Z{1 if hardware else 0},{address:x},1")

    def remove_breakpoint(self, address, hardware=True):
        self._expect_ok(f"z{1 if hardware else 0},{address:x},1")

    def cont(self):
        """Lets the machine run; the stop reply comes later (wait_stop)."""
        self._send("c")

    def wait_stop(self, timeout=None):
        """Waits for the stop reply after cont(), such as "T05thread:01;"."""
        reply = self._read_packet(timeout or self.timeout)
        if reply.startswith(("W", "X")):
            raise ConnectionError(f"the machine ended: {reply}")
        return reply

    def interrupt(self, timeout=None):
        self.socket.sendall(b"\x03")
        return self.wait_stop(timeout)

    def registers(self):
        reply = self.command("g")
        if len(reply) < 8 * len(self.REGISTERS) or reply.startswith("E"):
            raise RuntimeError(f"gdb stub: g answered {reply[:40]!r}")
        return {name: int.from_bytes(bytes.fromhex(reply[8 * i:8 * i + 8]), "little")
                for i, name in enumerate(self.REGISTERS)}

    def set_register(self, name, value):
        """Writes one register of the 'g' list (the machine must be stopped).

        QEMU answers the single-register packet 'P' only to a debugger that
        read its XML target description, so the whole 'g' block is written
        back with 'G'."""
        number = self.REGISTERS.index(name)
        block = self.command("g")
        if block.startswith("E"):
            raise RuntimeError(f"gdb stub: g answered {block[:40]!r}")
        field = (value & 0xFFFFFFFF).to_bytes(4, "little").hex()
        self._expect_ok("G" + block[:8 * number] + field + block[8 * number + 8:])

    def read_memory(self, address, size):
        data = b""
        while len(data) < size:
            count = min(self.CHUNK, size - len(data))
            reply = self.command(f"m{address + len(data):x},{count:x}")
            if reply.startswith("E") or len(reply) != 2 * count:
                raise RuntimeError(f"gdb stub: cannot read 0x{address + len(data):X}: {reply[:40]!r}")
            data += bytes.fromhex(reply)
        return data

    def write_memory(self, address, data):
        for offset in range(0, len(data), self.CHUNK):
            chunk = data[offset:offset + self.CHUNK]
            self._expect_ok(f"M{address + offset:x},{len(chunk):x}:{chunk.hex()}")

    def close(self):
        try:
            self.socket.close()
        except OSError:
            pass


# --- Keys -------------------------------------------------------------------

# Characters a test types, as QEMU key names on a US keyboard.
_UNSHIFTED = {" ": "spc", "\n": "ret", "\t": "tab", "\b": "backspace",
              "-": "minus", "=": "equal", "[": "bracket_left", "]": "bracket_right",
              "\\": "backslash", ";": "semicolon", "'": "apostrophe", "`": "grave_accent",
              ",": "comma", ".": "dot", "/": "slash"}
_SHIFTED = {"!": "1", "@": "2", "#": "3", "$": "4", "%": "5", "^": "6", "&": "7", "*": "8",
            "(": "9", ")": "0", "_": "minus", "+": "equal", "{": "bracket_left",
            "}": "bracket_right", "|": "backslash", ":": "semicolon", '"': "apostrophe",
            "~": "grave_accent", "<": "comma", ">": "dot", "?": "slash"}


def keys_for(character):
    """The key names that type one character, shift first where it needs it."""
    if "a" <= character <= "z" or "0" <= character <= "9":
        return [character]
    if "A" <= character <= "Z":
        return ["shift", character.lower()]
    if character in _UNSHIFTED:
        return [_UNSHIFTED[character]]
    if character in _SHIFTED:
        return ["shift", _SHIFTED[character]]
    raise ValueError(f"no key types {character!r}")


def _qcode(name):
    return {"type": "qcode", "data": name}


# --- The machine ------------------------------------------------------------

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
                                                stdout=stderr, stderr=stderr)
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

    def failure_context(self):
        """The screen and QEMU's stderr, for the message of a failed check."""
        try:
            screen = "the screen:\n" + self.screen().render()
        except (OSError, QmpError, ValueError) as error:
            exit_code = self.process.poll() if self.process else None
            screen = f"the screen cannot be read ({error}); QEMU exit code: {exit_code}"
        stderr = self.stderr().strip() or "(empty)"
        return f"{screen}\nQEMU stderr:\n{stderr}"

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

        On a timeout, or when QEMU ends first, raises AssertionError with the
        screen and QEMU's stderr.
        """
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = predicate(self)
            except (OSError, QmpError):
                # A lost connection is how the end of QEMU shows first (a
                # triple fault under -no-reboot); give it time to be reaped.
                try:
                    self.process.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    raise
                value = None
            if value:
                return value
            if not self.running():
                raise AssertionError(f"QEMU exited with code {self.process.returncode} while waiting "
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
