"""What every lab's grader shares: its command line, a booted machine, and
checks that print "PASS" or "FAIL" with the reason.

A grader is labs/<lab>/grade.py:

    from grading import Grader

    grader = Grader("pool")

    @grader.check("pool prints the pool's use")
    def _(machine):
        machine.type_text("pool\\n")
        ...

    grader.run()

Each check gets a freshly booted machine at the shell's prompt (or None with
boot=False, for checks that start their own) and fails on any exception:
an assertion, a wait that timed out, QEMU ending. tools/grade LAB runs one.
"""
import argparse
import os
import shutil
import sys
import tempfile
import traceback

LABS = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(LABS)
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "system"))

from harness import WATCHDOG_CELL, build_folder, build_image, compare_screen  # noqa: E402
from harness.pc import MEMORY_MB  # noqa: E402
from harness.qemu import Machine  # noqa: E402
from shell_texts import PROMPT  # noqa: E402,F401 (for the graders)

BOOT_TIMEOUT = 20.0


def first_wrong_row(screen, rows):
    """The first row whose text differs (the spinner's cell aside), or None."""
    for r in range(len(screen.cells)):
        expected = rows[r] if r < len(rows) else ""
        actual = screen.row_text(r)
        if r == WATCHDOG_CELL[1]:
            actual = actual[:WATCHDOG_CELL[0]] + expected.ljust(80)[WATCHDOG_CELL[0]] + actual[WATCHDOG_CELL[0] + 1:]
        if actual.rstrip() != expected.rstrip():
            return f"row {r} shows {actual.rstrip()!r}, not {expected.rstrip()!r}"
    return None


def check_memory_size(memory_size, memory_mb):
    """The kernel's memory size on a machine of memory_mb: what the BIOS's
    map gives, which keeps at most a little of the top for itself."""
    mebibytes = memory_mb << 20
    if not mebibytes - (1 << 20) < memory_size <= mebibytes:
        raise AssertionError(f"the kernel found {memory_size} bytes on a machine of {memory_mb} MB")


def assert_shown(machine, rows, cursor):
    """The screen is exactly rows, light grey on black, with the cursor at
    cursor; a failure names the first wrong row."""
    screen = machine.screen()
    differences = compare_screen(screen, rows, 0x07, ignore=[WATCHDOG_CELL])
    if differences:
        first = first_wrong_row(screen, rows) or "the text is right, its colours are not"
        raise AssertionError(first + "\n" + "\n".join(differences) + "\n" + machine.failure_context())
    if machine.cursor() != cursor:
        raise AssertionError(f"the cursor is at {machine.cursor()}, not {cursor}\n{machine.failure_context()}")


class Grader:
    def __init__(self, lab):
        parser = argparse.ArgumentParser(description=f"Grades lab {lab} on a built tree.")
        parser.add_argument("--build", help="the build folder (default: $TAVRINA_BUILD, else build/)")
        parser.add_argument("-v", "--verbose", action="store_true", help="print a failed check's traceback")
        self.arguments = parser.parse_args()
        self.lab = lab
        self.build = build_folder(self.arguments.build)
        self.image = os.path.join(self.build, "tavrina.img")
        self.checks = []

    def check(self, description, boot=True, memory_mb=MEMORY_MB):
        def register(function):
            self.checks.append((description, function, boot, memory_mb))
            return function
        return register

    def program_path(self, name):
        return os.path.join(self.build, "programs", name + ".EXE")

    def probe_image(self, *probes):
        """A disk of the tree's KERNEL and the grader's own programs
        (labs/probes.cmake builds them with every tree), in a scratch folder
        that goes when the grader ends."""
        if not hasattr(self, "_scratch"):
            self._scratch = tempfile.mkdtemp(prefix=f"tavrina-grade-{self.lab}-")
        image = os.path.join(self._scratch, "-".join(probes) + ".img")
        missing = [name for name in probes if not os.path.isfile(self.program_path(name))]
        if missing:
            raise AssertionError(f"the grader's programs {missing} are not built: build the tree (tools/build)")
        return build_image(image, [self.program_path(name) for name in probes], build=self.build)

    def boot(self, image=None, memory_mb=MEMORY_MB, gdb=False, **options):
        """A started machine at the shell's prompt; the caller stops it.
        With gdb=True its gdb stub is connected and the machine running."""
        machine = Machine(image or self.image, build=self.build, memory_mb=memory_mb, gdb=gdb, **options)
        machine.start()
        try:
            if gdb:
                machine.gdb.cont()
            machine.wait_for_text(PROMPT, timeout=BOOT_TIMEOUT)
            machine.wait_for_threads()
        except BaseException:
            machine.stop()
            raise
        return machine

    def run(self):
        if not os.path.isfile(self.image):
            print(f"no image at {self.image}: build the tree first (tools/build)")
            sys.exit(2)
        print(f"Lab {self.lab}: {len(self.checks)} checks on {self.image}")
        failed = 0
        for description, function, boot, memory_mb in self.checks:
            machine = None
            try:
                if boot:
                    machine = self.boot(memory_mb=memory_mb)
                function(machine)
                print(f"PASS  {description}")
            except Exception as error:  # any failure of the tree under test fails the check
                failed += 1
                reason = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
                print(f"FAIL  {description}: {reason}")
                if self.arguments.verbose:
                    traceback.print_exc()
            finally:
                if machine is not None:
                    machine.stop()
        if hasattr(self, "_scratch"):
            shutil.rmtree(self._scratch, ignore_errors=True)
        passed = len(self.checks) - failed
        print(f"{passed} of {len(self.checks)} checks passed")
        sys.exit(0 if failed == 0 else 1)
