"""A Node.js script as a child of the test: requests and answers, one JSON
object a line each way. The v86 machine runs in one (v86_driver.mjs), the
page test's headless browser in another (tests/system/page_driver.mjs)."""
import json
import os
import shutil
import subprocess
import tempfile

from .children import die_with_parent
from .settings import REPOSITORY


class NodeDriver:
    """A Node.js script that answers requests, one JSON object a line each
    way; an answer with "error" fails the test."""

    def __init__(self, script, *arguments):
        self.folder = tempfile.mkdtemp(prefix="tavrina-node-")
        self.stderr = open(os.path.join(self.folder, "node.stderr"), "w+")
        self.process = subprocess.Popen(["node", script, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr, text=True, cwd=REPOSITORY, preexec_fn=die_with_parent)

    def stop(self):
        # Asked to quit rather than killed, so that a browser it started ends too.
        try:
            self.process.stdin.write(json.dumps({"op": "quit"}) + "\n")
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def output(self):
        """What the script wrote to stderr so far ("" once it is stopped)."""
        if self.stderr.closed:
            return ""
        self.stderr.seek(0)
        return self.stderr.read()

    def request(self, op, **arguments):
        try:
            self.process.stdin.write(json.dumps({"op": op, **arguments}) + "\n")
            self.process.stdin.flush()
            line = self.process.stdout.readline()
        except BrokenPipeError:
            line = ""
        if not line:
            raise AssertionError(f"{self.process.args[1]} ended (code {self.process.poll()}):\n{self.output()}")
        reply = json.loads(line)
        if "error" in reply:
            raise AssertionError(f"{self.process.args[1]}: {reply['error']}")
        return reply
