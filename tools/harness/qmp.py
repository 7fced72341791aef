"""A QMP client: QEMU's machine protocol, JSON over a Unix socket."""
import json
import socket
import time

from .settings import DEFAULT_TIMEOUT, POLL_SECONDS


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
        # An event can come before the greeting (seen: a RESUME on a loaded
        # host); skip events, nothing else.
        greeting = self._read()
        while "event" in greeting:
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
