#!/usr/bin/env python3
"""Tests of the harness itself, without an emulator: the QMP client over a
socket that speaks as QEMU may (an event before the greeting, events
before a reply).

    python3 tests/system/test_harness.py
"""
import json
import os
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from harness.qmp import QmpClient, QmpError  # noqa: E402


class Running:
    """Stands in for the QEMU process: it never ends."""

    def poll(self):
        return None


def serve(path, lines_before_greeting, greeting):
    """A QMP server for one client: the lines, the greeting, then for each
    command an event and its reply; returns the commands it was sent."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    received = []

    def run():
        connection, _ = server.accept()
        with connection, connection.makefile("rwb") as f:
            for line in lines_before_greeting + [greeting]:
                f.write(json.dumps(line).encode() + b"\n")
            f.flush()
            for line in f:
                command = json.loads(line)
                received.append(command["execute"])
                f.write(json.dumps({"event": "STOP"}).encode() + b"\n")
                f.write(json.dumps({"return": {"status": command["execute"]}}).encode() + b"\n")
                f.flush()
        server.close()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return received, thread


class QmpClientTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-qmp-")
        self.path = os.path.join(self.folder, "qmp.sock")

    def tearDown(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        os.rmdir(self.folder)

    def test_events_before_the_greeting_and_before_a_reply_are_skipped(self):
        received, thread = serve(self.path, [{"event": "RESUME"}, {"event": "STOP"}], {"QMP": {"version": {}}})
        client = QmpClient(self.path, Running(), timeout=5)
        self.assertEqual(client.execute("query-status"), {"status": "query-status"})
        client.close()
        thread.join(5)
        self.assertEqual(received, ["qmp_capabilities", "query-status"])

    def test_anything_else_in_place_of_the_greeting_is_refused(self):
        serve(self.path, [], {"return": {}})
        with self.assertRaisesRegex(QmpError, "unexpected QMP greeting"):
            QmpClient(self.path, Running(), timeout=5)


if __name__ == "__main__":
    unittest.main()
