"""The machine on v86, the emulator of the web page, in Node.js: the PC of
machine.json as v86_driver.mjs makes it, the floppy image given whole to
the emulator (it keeps its writes in memory: the file is never written).
The screen comes from v86's VGA, memory from guest RAM, keys as text or raw
scan codes."""
import base64
import os

from .base import Machine as BaseMachine
from .node import NodeDriver
from .screen import Screen
from .settings import DEFAULT_TIMEOUT

DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "v86_driver.mjs")


class Machine(BaseMachine):
    """One v86 run of a floppy image in Node.js. It starts when it is made
    (start() again does nothing); stop() ends it."""

    EMULATOR = "v86"
    OUTPUT = "stderr"

    def __init__(self, image, build=None, timeout=DEFAULT_TIMEOUT):
        super().__init__(image, build, timeout)
        self.driver = None
        self.start()

    def start(self):
        if self.driver is None:
            self.driver = NodeDriver(DRIVER, self.image)
            self.process = self.driver.process

    def stop(self):
        if self.driver is not None:
            # v86 keeps the disk's writes in memory: they are asked for. An
            # emulator that has not started yet has no disk to give (the
            # driver answers with an error), and the driver must end anyway.
            try:
                self.final_disk = bytes.fromhex(self.request("disk")["bytes"])
            except (AssertionError, OSError, KeyError, ValueError):
                self.final_disk = None
            self.stderr_text = self.driver.output()
            self.driver.stop()
            self.driver = None

    def stderr(self):
        return self.driver.output() if self.driver is not None else self.stderr_text

    def request(self, op, **arguments):
        return self.driver.request(op, **arguments)

    def type_text(self, text):
        self.request("type", text=text)

    def screen(self):
        """The text screen (a harness Screen) with .rows, the adapter's
        text, and .cursor; None before the emulator has started."""
        reply = self.request("screen")
        if not reply["started"]:
            return None
        screen = Screen(bytes.fromhex(reply["raw"]))
        screen.rows = reply["rows"]
        screen.cursor = tuple(reply["cursor"])
        return screen

    def read_memory(self, address, size):
        return bytes.fromhex(self.request("memory", address=address, size=size)["bytes"])

    def frame(self):
        reply = self.request("frame")
        return base64.b64decode(reply["pixels"]), reply["palette"]
