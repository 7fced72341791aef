"""A QEMU that someone else started (tools/debug), reached through one of
its QMP sockets: its screen read and its keyboard typed on, as the tests
do on the machines they start themselves.

QEMU drops every key sent while the machine is stopped (by gdb at a
breakpoint, say): a KeyQueue holds typed keys until it runs."""
import collections
import shutil
import tempfile

from .keys import keys_for
from .qemu import Machine as QemuMachine
from .qmp import QmpClient
from .screen import COLUMNS, ROWS
from .settings import DEFAULT_TIMEOUT


class _Elsewhere:
    """Stands in for the QEMU process, which is not ours: QMP tells
    whether it is still there."""

    returncode = None

    def poll(self):
        return None


class AttachedMachine(QemuMachine):
    """QEMU behind the QMP socket at path; use it as a context manager.
    stop() only leaves it: QEMU runs on."""

    def __init__(self, path, build=None, timeout=DEFAULT_TIMEOUT):
        super().__init__(image=None, build=build, timeout=timeout)
        self.path = path

    def start(self):
        # pmemsave needs a folder of ours for its dumps.
        self.directory = tempfile.mkdtemp(prefix="tavrina-attached-")
        self.process = _Elsewhere()
        try:
            self.qmp = QmpClient(self.path, self.process, self.timeout)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if self.qmp is not None:
            self.qmp.close()
            self.qmp = None
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None

    def gone_after_a_failed_read(self):
        return False

    def stderr(self):
        return "(QEMU was started elsewhere)"

    def status(self):
        """QEMU's run state: "running", "debug" (stopped by gdb), "paused"
        (stopped from the monitor), "prelaunch" and so on."""
        return self.qmp.execute("query-status")["status"]

    def takes_keys(self):
        return self.status() == "running"

    def cursor_or_none(self):
        """The kernel's cursor, or None where there is no kernel.elf to
        find its words by or they hold no place on the screen (before the
        kernel has loaded)."""
        try:
            column, row = self.cursor()
        except (KeyError, OSError):
            return None
        return (column, row) if column < COLUMNS and row < ROWS else None


# The escapes of a text typed from a command line, where a key such as
# Enter cannot be written as itself.
_ESCAPES = {"n": "\n", "t": "\t", "b": "\b", "e": "\x1b", "\\": "\\"}


def unescape(text):
    """The characters of a command-line text: \\n Enter, \\t Tab,
    \\b Backspace, \\e Esc, \\\\ a backslash."""
    characters = []
    index = 0
    while index < len(text):
        character = text[index]
        if character == "\\" and index + 1 < len(text) and text[index + 1] in _ESCAPES:
            characters.append(_ESCAPES[text[index + 1]])
            index += 2
            continue
        characters.append(character)
        index += 1
    return "".join(characters)


def keys_for_text(text):
    """QEMU key lists for the characters of text; Esc besides keys_for's."""
    return [["esc"] if character == "\x1b" else keys_for(character) for character in text]


class KeyQueue:
    """Keys (QEMU key lists) waiting for the machine to take them."""

    def __init__(self, machine):
        self.machine = machine
        self.pending = collections.deque()

    def add(self, keys):
        self.pending.append(list(keys))

    def add_text(self, text):
        for keys in keys_for_text(text):
            self.add(keys)

    def send(self):
        """Sends the waiting keys while the machine runs, asking before
        each key, since a breakpoint can stop it after any of them;
        returns how many were sent."""
        sent = 0
        while self.pending and self.machine.takes_keys():
            self.machine.send_key(self.pending[0])
            self.pending.popleft()
            sent += 1
        return sent
