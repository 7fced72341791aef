"""What most system tests share: a disk built once for the test class in a
scratch folder (the class's setUpClass makes cls.folder and cls.image),
and a boot of it to the first prompt whose machine stops when the test
ends."""
import shutil
import unittest

from harness.qemu import Machine
from shell_texts import BOOT_LINES, PROMPT


class BootedTest(unittest.TestCase):
    # Seconds a wait for the screen may take, boot included.
    TIMEOUT = 30.0
    folder = None

    @classmethod
    def tearDownClass(cls):
        if cls.folder:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def boot(self, image=None, write_protected=False):
        """Boots image (default: the class's) and waits for the first prompt."""
        machine = Machine(image or self.image, timeout=self.TIMEOUT, write_protected=write_protected)
        machine.start()
        self.addCleanup(machine.stop)
        machine.expect_screen(BOOT_LINES + [PROMPT])
        return machine
