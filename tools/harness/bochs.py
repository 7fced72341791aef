"""Boots a Tavrina OS floppy in Bochs and lets a test look inside.

    from harness.bochs import Machine

    with Machine("build/tavrina.img") as machine:
        machine.wait_for_text("A:\\>")
        machine.type_text("ver\n")
        machine.expect_screen(["A:\\>ver", ...])

Bochs runs on a private copy of the image with two channels:
- its debugger, on a pty of our own: a stop (SIGINT) and "writemem" read
  memory (the text screen, the frame buffer, kernel globals), "info device
  vga" reads the adapter's state, "lb" stops at an address, "c" lets the
  machine run on;
- its display, served over RFB (the VNC protocol; Bochs listens on the first
  free port from 5900 and we connect over the loopback): keys go in as press
  and release events of any key (Caps Lock, a Shift held down), and what
  Bochs draws comes back as pixels, so a test can check what the screen shows
  as well as what video memory holds.
The term display would need no socket, but it turns characters into keys and
has no Caps Lock, and it draws no pixels.

Bochs runs with clock sync=none: emulated time goes as fast as the host
allows and does not depend on the host's load. It waits for the display's
client at start-up in whole seconds, so a start costs about one second.

Bochs puts each floppy sector the guest writes into the private copy as
its controller takes it (the file has every write while Bochs still
runs), so final_disk, read when the machine stops, is the disk as the
guest left it.

The machine itself (memory, floppy, boot drive, display) is the one of
machine.json. Screens, symbols, waits and checks are the harness's own
(harness.base); kernel symbols come from kernel.elf in the build folder
(TAVRINA_BUILD, else <repo>/build). Debian packages bochs, bochs-term, bochsbios and vgabios;
standard library only.
"""
import contextlib
import os
import pty
import re
import signal
import socket
import struct
import subprocess
import threading
import time
import tty

from .base import Machine as BaseMachine
from .children import die_with_parent
from .keys import keys_for
from .pc import FIRMWARE, FLOPPY_BYTES, floppy_drive, spelling
from .screen import COLUMNS, ROWS, WATCHDOG_CELL, Screen, compare_screen
from .settings import DEFAULT_TIMEOUT

BOCHS = "bochs-bin"
BIOS = FIRMWARE["bochs"]["bios"]
VGA_BIOS = FIRMWARE["bochs"]["vga_bios"]
FRAME_BUFFER = 0xA0000
FRAME_BYTES = 320 * 200
# The kernel's 256 glyphs of 16 rows, as it writes them into the font plane
# when it leaves graphics mode; until then the VGA BIOS's font shows.
FONT_SYMBOL = "VgapFont"
# Glyph 'A' of the usual 8x16 VGA font, to find the table in the BIOS.
_BIOS_GLYPH_A = bytes.fromhex("000010386cc6c6fec6c6c6c600000000")

# The RFB window: Bochs's header bar (32 pixels), a 720x480 area for the
# guest's picture and its status bar (18 pixels) with the keyboard LEDs.
HEADER_BAR = 32
CELL_WIDTH, CELL_HEIGHT = 9, 16
# The DAC entries that the text mode's attribute palette gives the 16
# attribute colours (the BIOS's mode 3 and the kernel's text set alike);
# Bochs draws each as the 8-bit RGB332 pixel of that entry's colour.
_TEXT_DAC_ENTRIES = (0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                     0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F)

PROMPT = re.compile(rb"<bochs:\d+> ")
# Bochs's emulated clock: with clock sync=none it advances by the
# instructions executed, at the configured rate (the default cpu ips,
# which the generated bochsrc keeps).
IPS = 4_000_000
# How long after a continue a stop request is sure to be seen.
RESUME_SETTLE = 0.01
# Bochs's keyboard holds 16 scan codes and drops the rest of a burst without
# a word; it stops with a panic if a command's acknowledgement finds all 16
# places taken.
KEYBOARD_BUFFER = 15


def _rgb332(red, green, blue):
    """The pixel Bochs's RFB display gives an 8-bit colour: red in the top
    three bits, blue in the low two (whatever its server message says)."""
    return (((red * 7 + 127) // 255) << 5) | (((green * 7 + 127) // 255) << 2) | ((blue * 3 + 127) // 255)


def _bios_dac(entry):
    """The colour the VGA BIOS gives a DAC entry of the text mode, 8 bits a
    component: each 6-bit component is 2/3 for the high bit of its pair and
    1/3 for the low one (the EGA's 64 colours)."""
    def component(high, low):
        return (((entry >> high) & 1) * 0x2A + ((entry >> low) & 1) * 0x15) << 2
    return component(2, 5), component(1, 4), component(0, 3)


TEXT_COLOURS = [_rgb332(*_bios_dac(entry)) for entry in _TEXT_DAC_ENTRIES]


def picture_pixel(red, green, blue):
    """The pixel of a picture colour (8 bits a component): the DAC keeps
    6 bits, Bochs shifts them back up."""
    return _rgb332((red >> 2) << 2, (green >> 2) << 2, (blue >> 2) << 2)


# --- Keys -------------------------------------------------------------------

# QEMU's key names (what harness.keys.keys_for gives) as X keysyms, which is
# what an RFB client sends.
_KEYSYMS = {
    "spc": 0x20, "ret": 0xFF0D, "tab": 0xFF09, "backspace": 0xFF08, "esc": 0xFF1B,
    "minus": ord("-"), "equal": ord("="), "bracket_left": ord("["), "bracket_right": ord("]"),
    "backslash": ord("\\"), "semicolon": ord(";"), "apostrophe": ord("'"),
    "grave_accent": ord("`"), "comma": ord(","), "dot": ord("."), "slash": ord("/"),
    "shift": 0xFFE1, "shift_r": 0xFFE2, "ctrl": 0xFFE3, "ctrl_r": 0xFFE4,
    "alt": 0xFFE9, "alt_r": 0xFFEA, "caps_lock": 0xFFE5, "num_lock": 0xFF7F,
    "scroll_lock": 0xFF14, "home": 0xFF50, "left": 0xFF51, "up": 0xFF52, "right": 0xFF53,
    "down": 0xFF54, "pgup": 0xFF55, "pgdn": 0xFF56, "end": 0xFF57, "insert": 0xFF63,
    "delete": 0xFFFF, "kp_enter": 0xFF8D, "kp_multiply": 0xFFAA, "kp_add": 0xFFAB,
    "kp_subtract": 0xFFAD, "kp_decimal": 0xFFAE, "kp_divide": 0xFFAF,
}
_KEYSYMS.update({chr(c): c for c in range(ord("a"), ord("z") + 1)})
_KEYSYMS.update({chr(c): c for c in range(ord("0"), ord("9") + 1)})
_KEYSYMS.update({f"f{n}": 0xFFBE + n - 1 for n in range(1, 13)})
_KEYSYMS.update({f"kp_{n}": 0xFFB0 + n for n in range(10)})
# Keys whose scan codes carry the 0xE0 prefix: two bytes a press.
_EXTENDED = {"ctrl_r", "alt_r", "home", "left", "up", "right", "down", "pgup", "pgdn",
             "end", "insert", "delete", "kp_enter", "kp_divide"}


def keysym(name):
    try:
        return _KEYSYMS[name]
    except KeyError:
        raise ValueError(f"no key named {name!r}") from None


def _scan_bytes(name):
    return 2 if name in _EXTENDED else 1


def key_events(keys):
    """Press keys in order, release them in reverse, as (name, down) pairs."""
    return [(key, True) for key in keys] + [(key, False) for key in reversed(keys)]


# --- The RFB client ----------------------------------------------------------

def _tcp_table():
    with open("/proc/net/tcp") as f:
        return f.read().splitlines()


def listening_port(pid):
    """The TCP port a process listens on, or None: its socket inodes
    matched against the kernel's table of listening sockets."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    for line in _tcp_table()[1:]:
        fields = line.split()
        if fields[3] == "0A" and fields[9] in inodes:
            return int(fields[1].split(":")[1], 16)
    return None


class RfbClient:
    """Just enough of the RFB protocol (version 3.3, no security, raw
    rectangles) to send keys and keep a copy of Bochs's display.

    Bochs writes its display updates from the emulation thread and blocks
    while the socket is full, so a reader thread drains it all the time.
    """

    def __init__(self, port, timeout=DEFAULT_TIMEOUT):
        self.timeout = timeout
        self.port = port
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        version = self._receive(12)
        if not version.startswith(b"RFB "):
            raise ConnectionError(f"not an RFB server: {version!r}")
        self.socket.sendall(b"RFB 003.003\n")
        security, = struct.unpack(">I", self._receive(4))
        if security != 1:
            raise ConnectionError(f"RFB security type {security}, not none")
        self.socket.sendall(b"\x01")  # shared
        self.width, self.height = struct.unpack(">HH", self._receive(4))
        self._receive(16)  # the pixel format: one byte a pixel
        name_length, = struct.unpack(">I", self._receive(4))
        self.name = self._receive(name_length).decode("latin-1")
        self.pixels = bytearray(self.width * self.height)
        self.changed = threading.Condition()
        self.full_updates = 0
        self.error = None
        self.socket.settimeout(None)
        self.thread = threading.Thread(target=self._read_updates, daemon=True)
        self.thread.start()

    def _receive(self, size):
        data = bytearray()
        while len(data) < size:
            chunk = self.socket.recv(size - len(data))
            if not chunk:
                raise ConnectionError("Bochs closed the RFB connection")
            data += chunk
        return bytes(data)

    def _read_updates(self):
        try:
            while True:
                kind = self._receive(1)[0]
                if kind == 0:
                    self._read_rectangles()
                elif kind == 1:  # colour map entries
                    _, _, count = struct.unpack(">BHH", self._receive(5))
                    self._receive(6 * count)
                elif kind == 3:  # cut text
                    self._receive(3)
                    length, = struct.unpack(">I", self._receive(4))
                    self._receive(length)
                elif kind != 2:  # 2 is the bell
                    raise ConnectionError(f"unknown RFB message type {kind}")
        except (OSError, ValueError) as error:
            with self.changed:
                self.error = error
                self.changed.notify_all()

    def _read_rectangles(self):
        _, count = struct.unpack(">BH", self._receive(3))
        for _ in range(count):
            x, y, width, height, encoding = struct.unpack(">HHHHi", self._receive(12))
            if encoding != 0:
                raise ConnectionError(f"unexpected RFB encoding {encoding}")
            data = self._receive(width * height)
            with self.changed:
                for row in range(height):
                    start = (y + row) * self.width + x
                    self.pixels[start:start + width] = data[row * width:(row + 1) * width]
                if (x, y, width, height) == (0, 0, self.width, self.height):
                    self.full_updates += 1
                self.changed.notify_all()

    def snapshot(self):
        with self.changed:
            return bytes(self.pixels)

    def queue_keys(self, events):
        """Sends (keysym, down) events and a full-window update request (which
        only this client makes); returns the count of full updates that
        answers it. Bochs's event handler gives queued keys to the keyboard
        and answers the request in one pass, keys first."""
        with self.changed:
            answer = self.full_updates + 1
        message = b"".join(struct.pack(">BBHI", 4, 1 if down else 0, 0, code) for code, down in events)
        self.socket.sendall(message + struct.pack(">BBHHHH", 3, 0, 0, 0, self.width, self.height))
        return answer

    def all_read(self):
        """Whether Bochs's server has read everything sent: it handles one
        message after another, so it has then queued the keys before the
        update request. From the kernel's socket tables: nothing in flight
        from this end, nothing unread at the other."""
        ours = self.socket.getsockname()[1]
        queues = {}
        for line in _tcp_table()[1:]:
            fields = line.split()
            local, remote = int(fields[1].split(":")[1], 16), int(fields[2].split(":")[1], 16)
            tx_queue, rx_queue = (int(value, 16) for value in fields[4].split(":"))
            queues[(local, remote)] = (tx_queue, rx_queue)
        client, server = queues.get((ours, self.port)), queues.get((self.port, ours))
        if client is None or server is None:
            raise ConnectionError("the RFB connection is not in /proc/net/tcp")
        return client[0] == 0 and server[1] == 0

    def wait_full_update(self, count, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        with self.changed:
            while self.full_updates < count:
                if self.error is not None:
                    raise ConnectionError(f"the RFB connection ended: {self.error}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError("no full update from Bochs")
                self.changed.wait(remaining)

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()


# --- The debugger ------------------------------------------------------------

def spelling_floppy():
    """Bochs's name of the drive type that holds an image of machine.json's size."""
    types = {1_474_560: "1_44", 737_280: "720k", 1_228_800: "1_2", 2_949_120: "2_88"}
    if FLOPPY_BYTES not in types:
        raise ValueError(f"Bochs has no floppy drive for an image of {FLOPPY_BYTES} bytes")
    return types[FLOPPY_BYTES]


class BochsError(RuntimeError):
    pass


class Machine(BaseMachine):
    """One Bochs run of a floppy image; use it as a context manager.

    memory_mb is the machine's memory (megs); config lines are added to
    the generated bochsrc. With stopped=True the machine waits at its first
    instruction until resume() or run_to().
    """

    EMULATOR = "Bochs"
    OUTPUT = "output"
    READ_ERRORS = (OSError, BochsError)

    def __init__(self, image, build=None, timeout=DEFAULT_TIMEOUT, memory_mb=None, config=(), stopped=False):
        super().__init__(image, build, timeout, memory_mb)
        self.start_stopped = stopped
        self.config = list(config)
        self.rfb = None
        self._pty = None
        self._output = bytearray()
        self._output_changed = threading.Condition()
        self._reader = None
        self._running = False
        self._resumed_at = 0.0
        self._update_owed = 0
        self._fonts = None

    # Start and stop.

    def _bochsrc(self, disk):
        # Bochs has a network card only when a line names one: none here.
        spelling("Bochs", "network", {"none": None})
        lines = [
            f"megs: {self.memory_mb}",
            f"romimage: file={BIOS}",
            f"vgaromimage: file={VGA_BIOS}",
            # Display updates (and with them the keys) follow emulated time.
            f"vga: extension={spelling('Bochs', 'display', {'std': 'vbe'})}, update_freq=50, realtime=0",
            f'floppy{floppy_drive("Bochs").lower()}: {spelling_floppy()}="{disk}", status=inserted',
            f"boot: {spelling('Bochs', 'boot', {'floppy': 'floppy'})}",
            # Emulated time runs free; the same start date every run.
            "clock: sync=none, time0=946684800",
            # A triple fault stops Bochs (the panic is fatal) instead of
            # starting the machine again, so a test sees it.
            f"cpu: reset_on_triple_fault={spelling('Bochs', 'triple_fault', {'stop': 0})}",
            'display_library: rfb, options="timeout=30"',
            # The log goes to the pty, where errors and a panic show. No
            # info lines: Bochs's SIGINT handler logs one, and a signal that
            # comes while the emulation thread writes a line deadlocks on the
            # log's lock.
            "log: -",
            "panic: action=fatal",
            "error: action=report",
            "info: action=ignore",
            "debug: action=ignore",
            "mouse: enabled=0",
            "speaker: enabled=0",
            "sound: waveoutdrv=dummy, waveindrv=dummy, midioutdrv=dummy",
        ]
        return "\n".join(lines + self.config) + "\n"

    def start(self):
        try:
            disk = self._private_disk("tavrina-bochs-")
            config = os.path.join(self.directory, "bochsrc")
            with open(config, "w") as f:
                f.write(self._bochsrc(disk))
            master, slave = pty.openpty()
            # No echo or line editing by the pty itself: what Bochs writes
            # comes back byte for byte.
            tty.setraw(slave)
            self._pty = master
            self.command = [BOCHS, "-q", "-f", config]
            self.process = subprocess.Popen(self.command, stdin=slave, stdout=slave, stderr=slave,
                                            cwd=self.directory, start_new_session=True,
                                            preexec_fn=die_with_parent)
            os.close(slave)
            self._reader = threading.Thread(target=self._read_output, daemon=True)
            self._reader.start()
            self.rfb = RfbClient(self.wait_until(lambda m: listening_port(m.process.pid),
                                                 description="Bochs's display server"), self.timeout)
            self._wait_output(PROMPT)
            if not self.start_stopped:
                self._resume()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.running():
            try:
                if self._running:
                    self._pause(timeout=5)
                os.write(self._pty, b"q\n")
                self.process.wait(timeout=5)
            except (OSError, BochsError, subprocess.TimeoutExpired):
                pass
        if self.rfb is not None:
            self.rfb.close()
            self.rfb = None
        self._kill()
        self._running = False
        if self._reader is not None:
            # Bochs has ended: the reader meets the end of the pty.
            self._reader.join(timeout=2)
            self._reader = None
        self._end()
        if self._pty is not None:
            os.close(self._pty)
            self._pty = None

    def stderr(self):
        """Bochs's last log lines (its debugger's replies left out)."""
        if self.directory is None:
            return self.stderr_text
        with self._output_changed:
            text = self._output.decode("latin-1")
        return "\n".join(re.findall(r"^\d+[a-z]\[.*$", text, re.M)[-40:])

    # The debugger.

    def _read_output(self):
        while True:
            try:
                data = os.read(self._pty, 65536)
            except OSError:
                data = b""
            with self._output_changed:
                if data:
                    self._output += data
                self._output_changed.notify_all()
            if not data:
                return

    def _wait_output(self, pattern, start=0, timeout=None):
        """Waits until pattern (bytes regex) appears in the output at start or after."""
        pattern = re.compile(pattern) if isinstance(pattern, bytes) else pattern
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._output_changed:
            while True:
                match = pattern.search(self._output, start)
                if match:
                    return match
                if self.process.poll() is not None:
                    raise BochsError(f"Bochs exited with code {self.process.returncode}\n"
                                     f"{self._output[-3000:].decode('latin-1')}")
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise BochsError(f"no {pattern.pattern!r} from Bochs after {timeout or self.timeout} s\n"
                                     f"{self._output[-3000:].decode('latin-1')}")
                self._output_changed.wait(min(remaining, 0.5))

    def _mark(self):
        with self._output_changed:
            return len(self._output)

    def _forget(self, end):
        # Old replies are of no more use; the log lines after them stay.
        with self._output_changed:
            del self._output[:max(0, end - 4000)]

    def _pause(self, timeout=None):
        # The debugger's continue clears any stop request as it begins, so a
        # SIGINT that comes between reading the line and that is lost: give
        # it a moment, and ask again while Bochs keeps the processor busy
        # (at its prompt it uses none).
        time.sleep(max(0.0, self._resumed_at + RESUME_SETTLE - time.monotonic()))
        start = self._mark()
        deadline = time.monotonic() + (timeout or self.timeout)
        self.process.send_signal(signal.SIGINT)
        while True:
            try:
                self._wait_output(PROMPT, start, min(1.0, max(0.01, deadline - time.monotonic())))
                break
            except BochsError:
                if not self.running() or time.monotonic() >= deadline:
                    raise
            if self._busy():
                self.process.send_signal(signal.SIGINT)
        self._running = False

    def _busy(self):
        """Whether Bochs used the processor during a tenth of a second."""
        def used():
            with open(f"/proc/{self.process.pid}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
            return int(fields[11]) + int(fields[12])  # utime, stime
        before = used()
        time.sleep(0.1)
        return used() > before

    def _resume(self):
        start = self._mark()
        os.write(self._pty, b"c\n")
        # The end of the line the debugger read.
        self._wait_output(rb"\n", start)
        self._resumed_at = time.monotonic()
        self._running = True

    @contextlib.contextmanager
    def stopped(self):
        """Keeps the machine stopped for several reads; afterwards it runs
        on if it ran before."""
        running = self._running
        self.pause()
        try:
            yield self
        finally:
            if running:
                self._resume()

    def pause(self):
        """Stops the machine at the next instruction (it stays stopped)."""
        if self._running:
            self._pause()

    def resume(self):
        if not self._running:
            self._resume()

    def run_to(self, target, timeout=None):
        """Runs up to a linear address or kernel symbol and stays stopped
        there; the breakpoint is removed again."""
        return self.run_to_first([target], timeout)[1]

    def run_to_first(self, targets, timeout=None):
        """Runs up to whichever of the linear addresses or kernel symbols
        comes first and stays stopped there; returns that address and the
        debugger's report of the stop. The breakpoints are removed again."""
        addresses = [t if isinstance(t, int) else self.symbol(t) for t in targets]
        self.pause()
        numbers = []
        for address in addresses:
            self.debugger(f"lb 0x{address:x}")
            found = re.findall(rf"^\s*(\d+)\s+lbreak\w*\s.*0x0*{address:x}\b", self.debugger("blist"), re.M)
            if not found:
                raise BochsError(f"no breakpoint at 0x{address:x} in the debugger's list")
            numbers.append(found[-1])
        start = self._mark()
        os.write(self._pty, b"c\n")
        where = " or ".join(f"0x{a:X}" for a in addresses)
        try:
            match = self._wait_output(PROMPT, start, timeout)
        except BochsError as error:
            raise AssertionError(f"no stop at {where}: {error}") from None
        with self._output_changed:
            stop = self._output[start:match.start()].decode("latin-1")
        hit = [a for a in addresses if re.search(rf"\[0x0*{a:x}\]", stop)]
        if not hit:
            raise AssertionError(f"the machine stopped elsewhere than {where}:\n{stop}")
        for number in numbers:
            self.debugger(f"d {number}")
        return hit[0], stop

    def run_to_return(self, target, timeout=None):
        """Runs up to a function (linear address or kernel symbol), then on
        to the instruction its caller returns to, and stays stopped there;
        returns that address. The return address is the word at ESP on
        entry: the kernel's segments are flat, so ESP is a linear address."""
        self.run_to(target, timeout)
        return self.run_to_caller(timeout)

    def run_to_caller(self, timeout=None):
        """From a stop at a function's first instruction, runs on to the
        instruction its caller returns to; returns that address."""
        address = self.return_address()
        self.run_to(address, timeout)
        return address

    def stack_words(self, count):
        """The count 32-bit words at ESP, from a stop: at a function's first
        instruction, its return address and then its arguments (the kernel
        passes them on the stack)."""
        return struct.unpack(f"<{count}I", self.read_memory(self.registers()["ESP"], 4 * count))

    def return_address(self):
        """From a stop at a function's first instruction, where it returns to."""
        return self.stack_words(1)[0]

    def registers(self):
        """EAX to EDI, EIP and EFLAGS from the debugger's "r" (the low 32
        bits of the 64-bit registers a Bochs built for x86-64 shows)."""
        reply = self.debugger("r")
        registers = {}
        for name, high, low in re.findall(r"^[re](ax|bx|cx|dx|sp|bp|si|di|ip): (?:0x)?([0-9a-f]{8})(?:_([0-9a-f]{8}))?",
                                          reply, re.M):
            registers["E" + name.upper()] = int(low or high, 16)
        flags = re.search(r"^eflags 0x([0-9a-f]+)", reply, re.M)
        if flags is None or len(registers) != 9:
            raise BochsError(f"r gave no registers:\n{reply}")
        registers["EFLAGS"] = int(flags[1], 16)
        return registers

    def emulated_ticks(self):
        """Bochs's clock (the debugger's ptime): IPS ticks an emulated second."""
        reply = self.debugger("ptime")
        match = re.search(r"ptime: (\d+)", reply)
        if match is None:
            raise BochsError(f"ptime gave no tick count: {reply.strip()}")
        return int(match[1])

    def emulated_seconds(self):
        return self.emulated_ticks() / IPS

    def queue_keys(self, events):
        """Hands (QEMU key name, down) events to Bochs while the machine is
        stopped: its first pass through the event handler after resume()
        gives them to the keyboard at once, at a point of emulated time that
        does not depend on the host. At most KEYBOARD_BUFFER scan codes.
        Returns the count of full display updates that shows they are given
        (see RfbClient.wait_full_update)."""
        if self._running:
            raise BochsError("keys are queued only while the machine is stopped")
        if sum(_scan_bytes(key) for key, _ in events) > KEYBOARD_BUFFER:
            raise ValueError(f"more scan codes than Bochs's keyboard holds ({KEYBOARD_BUFFER})")
        self._update_owed = self.rfb.queue_keys([(keysym(key), down) for key, down in events])
        self.wait_until(lambda m: m.rfb.all_read(), description="Bochs's display server to read the keys")
        return self._update_owed

    def debugger(self, command, timeout=None):
        """Runs one debugger command with the machine stopped; returns its reply."""
        if not self.running():
            raise BochsError(f"Bochs is not running (exit code {self.process.poll()})")
        resume = self._running
        if resume:
            self._pause(timeout)
        try:
            start = self._mark()
            os.write(self._pty, command.encode() + b"\n")
            match = self._wait_output(PROMPT, start, timeout)
            with self._output_changed:
                reply = self._output[start:match.start()].decode("latin-1")
            self._forget(match.end())
        finally:
            if resume:
                self._resume()
        # The first line ends the one the debugger read.
        return reply.partition("\n")[2]

    # Memory and symbols.

    def read_memory(self, address, size):
        """size bytes of physical memory from address.

        The debugger's writemem dumps linear memory into a file, a few
        hundred times faster than xp prints it; the kernel never turns
        paging on, so linear addresses are physical ones."""
        path = self._dump_path()
        reply = self.debugger(f'writemem "{path}" 0x{address:x} {size}')
        try:
            with open(path, "rb") as f:
                data = f.read()
            os.remove(path)
        except OSError:
            raise BochsError(f"writemem wrote no file: {reply.strip()}") from None
        if len(data) != size:
            raise BochsError(f"writemem gave {len(data)} of {size} bytes: {reply.strip()}")
        return data

    def cursor(self):
        """(column, row) from the kernel's cursor words, read in one stop."""
        with self.stopped():
            return super().cursor()

    def frame_buffer(self):
        """The 64,000 pixel indexes of the 320x200 mode at 0xA0000."""
        return self.read_memory(FRAME_BUFFER, FRAME_BYTES)

    def vga_state(self):
        """The adapter's state as "info device vga" gives it: names such as
        "graphics_ctrl.chain_odd_even" (the "s." dropped) to numbers."""
        reply = self.debugger("info device vga")
        state = {name: int(value) for name, value in re.findall(r"^s\.([\w.]+) = (\d+)", reply, re.M)}
        if "graphics_ctrl.memory_mapping" not in state:
            raise BochsError(f"info device vga gave no register state:\n{reply}")
        return state

    # What Bochs shows.

    def display(self):
        """Bochs's window as (width, height, pixels): one RGB332 byte a pixel."""
        return self.rfb.width, self.rfb.height, self.rfb.snapshot()

    def fonts(self):
        """The fonts the display may show: the kernel's, then the VGA
        BIOS's (16 bytes a glyph, top row first, leftmost pixel in bit 7)."""
        if self._fonts is None:
            self._fonts = [self.read_symbol(FONT_SYMBOL, 256 * CELL_HEIGHT), bios_font()]
        return self._fonts

    def displayed_screen(self):
        """The text screen as Bochs draws it, read back from the display
        with the fonts and the text colours: a Screen and the cursor cell
        (column, row), or None while the cursor is not drawn.

        A cell that matches no glyph gets character 0x00 with attribute
        0x00. A cell of one colour shows nothing of its foreground: it
        decodes as a blank in light grey on that colour.
        """
        width, height, pixels = self.display()
        return decode_text(pixels, width, self.fonts())

    # Keys.

    def input_events(self, events):
        """Exact key order: (QEMU key name, down) pairs, in groups that
        Bochs's keyboard holds; the machine runs afterwards.

        Bochs's server thread and its event handler share their key queue
        without a lock, so keys sent while the machine runs may be lost or
        given twice. Each group is therefore queued with the machine
        stopped; then it runs until the event handler has passed, which
        gives the keys to the keyboard and, in the same pass, answers a
        full-window update request sent after them."""
        group, size = [], 0
        for key, down in events:
            cost = _scan_bytes(key)
            if group and size + cost > KEYBOARD_BUFFER:
                self._send_group(group)
                group, size = [], 0
            group.append((key, down))
            size += cost
        if group:
            self._send_group(group)

    def _send_group(self, group):
        # An answer still owed to keys queued before must not pass for this
        # group's.
        self.resume()
        self.rfb.wait_full_update(self._update_owed)
        self.pause()
        answer = self.queue_keys(group)
        self._resume()
        self.rfb.wait_full_update(answer)

    def send_key(self, keys):
        """Presses keys (QEMU names, e.g. ["shift", "a"]) in order, releases them in reverse."""
        self.input_events(key_events(keys))

    def type_text(self, text):
        """Types text, as many keys at once as Bochs's keyboard holds."""
        events = []
        for character in text:
            events += key_events(keys_for(character))
        self.input_events(events)

    # Checks.

    def expect_display(self, rows, cursor=None, attribute=0x07, timeout=None):
        """Waits until Bochs's display shows exactly rows (the watchdog's
        cell aside) in the given attribute, decoded from its pixels, and,
        if given, the cursor drawn in that cell (it blinks: some of the
        polls see it)."""
        def shown(machine):
            screen, drawn = machine.displayed_screen()
            return (not compare_screen(screen, rows, attribute, ignore=[WATCHDOG_CELL])
                    and (cursor is None or drawn == cursor))
        try:
            self.wait_until(shown, timeout, f"the display to show the cursor at {cursor} and\n" + "\n".join(rows))
        except AssertionError as error:
            screen, drawn = self.displayed_screen()
            differences = compare_screen(screen, rows, attribute, ignore=[WATCHDOG_CELL])
            raise AssertionError(f"{error}\nthe display (cursor drawn at {drawn}):\n{screen.render()}\n"
                                 + "\n".join(differences)) from None


# --- Reading text back from the display ---------------------------------------

def bios_font(path=VGA_BIOS):
    """The 8x16 font of the VGA BIOS image, found by its glyph 'A'."""
    with open(path, "rb") as f:
        rom = f.read()
    start = rom.find(_BIOS_GLYPH_A) - 0x41 * CELL_HEIGHT
    font = rom[start:start + 256 * CELL_HEIGHT] if start >= 0 else b""
    if len(font) != 256 * CELL_HEIGHT or font[:CELL_HEIGHT] != bytes(CELL_HEIGHT):
        raise BochsError(f"no 8x16 font in {path}")
    return font


def decode_text(pixels, width, fonts):
    """(Screen, cursor cell or None) from the pixels of Bochs's RFB window;
    see Machine.displayed_screen. A look that two fonts give different codes
    decodes as the first font's."""
    glyphs = {}
    for font in fonts:
        for code in range(256):
            rows = font[code * CELL_HEIGHT:(code + 1) * CELL_HEIGHT]
            glyphs.setdefault(tuple(_nine_dots(code, row) for row in rows), code)
    # A space is the blank to report, whichever other codes are empty too.
    blank = 0x20
    glyphs[(0,) * CELL_HEIGHT] = blank
    colours = {}
    for index, pixel in enumerate(TEXT_COLOURS):
        colours.setdefault(pixel, index)
    raw = bytearray()
    cursor = None
    # Most cells repeat (blanks above all): decode each look once.
    known = {}
    for row in range(ROWS):
        for column in range(COLUMNS):
            cell = tuple(pixels[(HEADER_BAR + row * CELL_HEIGHT + y) * width + column * CELL_WIDTH:][:CELL_WIDTH]
                         for y in range(CELL_HEIGHT))
            if cell not in known:
                known[cell] = _decode_cell(cell, glyphs, colours, blank)
            character, attribute, inverted = known[cell]
            if inverted:
                cursor = (column, row)
            raw += bytes((character, attribute))
    return Screen(raw), cursor


def _nine_dots(code, row):
    """A glyph row as the 9 dots Bochs draws: the ninth is the eighth again
    for the line-drawing characters 0xC0-0xDF, else background."""
    return row << 1 | (row & 1 if 0xC0 <= code <= 0xDF else 0)


def _decode_cell(cell, glyphs, colours, blank):
    """(character, attribute, cursor drawn) of one 9x16 cell."""
    seen = set().union(*cell)
    if len(seen) == 1:
        background = colours.get(seen.pop())
        return (blank, background << 4 | 0x07, False) if background is not None else (0, 0, False)
    if len(seen) != 2 or not seen <= colours.keys():
        return 0, 0, False
    # Where both ways read as glyphs (half blocks), the commoner colour is
    # taken for the background.
    counts = {pixel: sum(line.count(pixel) for line in cell) for pixel in seen}
    first, second = sorted(seen, key=lambda pixel: (-counts[pixel], pixel))
    for background, foreground in ((first, second), (second, first)):
        dots = [sum(0x100 >> x for x in range(CELL_WIDTH) if line[x] == foreground) for line in cell]
        found = _match(dots, glyphs)
        if found is not None:
            code, inverted = found
            return code, colours[background] << 4 | colours[foreground], inverted
    return 0, 0, False


def _match(dots, glyphs):
    """The glyph of 16 rows of 9 dots, also with one band of rows inverted
    (where Bochs draws the cursor): (code, inverted) or None. Narrow bands
    first: a blank under an underline cursor must not read as a block with
    fourteen rows inverted."""
    code = glyphs.get(tuple(dots))
    if code is not None:
        return code, False
    for height in range(1, CELL_HEIGHT + 1):
        for top in range(CELL_HEIGHT - height + 1):
            flipped = tuple(d ^ 0x1FF if top <= y < top + height else d for y, d in enumerate(dots))
            code = glyphs.get(flipped)
            if code is not None:
                return code, True
    return None
