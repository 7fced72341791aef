"""A small client of the GDB remote serial protocol, for breakpoints and
register and memory access through QEMU's gdb stub."""
import re
import socket
import time

from .qmp import _connect_unix
from .settings import DEFAULT_TIMEOUT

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

    # Watchpoints on a 32-bit word: Z2 stops after a write, Z3 at a read.
    WATCH_KINDS = {"write": 2, "read": 3}

    def set_watchpoint(self, address, kind="write"):
        self._expect_ok(f"Z{self.WATCH_KINDS[kind]},{address:x},4")

    def remove_watchpoint(self, address, kind="write"):
        self._expect_ok(f"z{self.WATCH_KINDS[kind]},{address:x},4")

    def cont(self):
        """Lets the machine run; the stop reply comes later (wait_stop)."""
        self._send("c")

    def step(self, timeout=None):
        """Runs one instruction (an INT stops at the handler's first one);
        returns the stop reply. A breakpoint at the current instruction
        would stop a cont() at once, without this step past it."""
        self._send("s")
        return self.wait_stop(timeout)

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
