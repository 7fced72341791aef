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
# The processor's interrupt flag in EFLAGS, for the graders that judge critical sections.
INTERRUPT_FLAG = 0x200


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


# What the graders' own program RECORD (labs/probes/record.cpp) prints.
RECORD_TIMEOUT = 10.0


def record_outside(size):
    """The records of size bytes RECORD hands service 29 that are not
    wholly inside the program's memory, in its order."""
    return [0x100000 - size, 0x000FFFFF, 0x200000 - size + 1, 0x001FFFFF, 0x00200000, 0xFFFFFFF0, 0xFFFFFFFF,
            0x00028000, 0x00000000]


def record_words(line, size, where):
    words = line.split()
    if len(words) != 1 + size // 4 or words[0] != "WORDS":
        raise AssertionError(f"RECORD printed {line!r} where it prints the {size // 4} words of the record at {where}")
    return [int(word, 16) for word in words[1:]]


def check_record_service(grader, size, video, figures, then=None):
    """Runs RECORD on the tree's kernel: service 29 must refuse every record
    of size bytes not wholly inside the program's memory and write nothing
    outside it; the record in the video memory is accepted or refused as
    video says; the program's own records (in its data, at the start and
    at the end of its memory) are filled and not one byte more, and
    figures(machine, words, where) judges what each holds. then(machine),
    if given, goes on on the same machine at the prompt after RECORD."""
    machine = grader.boot(grader.probe_image("RECORD"))
    try:
        outside = record_outside(size)
        # The bytes those records would cover outside the program's memory
        # (from 0, where the wrapping ones end, lies the floppy's DMA
        # buffer, which the kernel itself rewrites).
        covered = [(0x100000 - size, size), (0x000FFFFF, 1), (0x00200000, size), (0x00028000, size)]
        before = {start: machine.read_memory(start, length) for start, length in covered}
        machine.type_text("cls\n")
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), 0), RECORD_TIMEOUT, "a cleared screen")
        command = f"record {size}"
        key_row = 1 + len(outside) + 8
        machine.type_text(command + "\n")
        machine.wait_until(lambda m: m.screen().row_text(key_row).rstrip() == "KEY", RECORD_TIMEOUT,
                           "RECORD's last line")
        rows = [machine.screen().row_text(r).rstrip() for r in range(key_row + 1)]
        for i, address in enumerate(outside):
            if rows[1 + i] != f"OUT 0x{address:08x} 0":
                raise AssertionError(f"the record of {size} bytes at 0x{address:08x} was not refused: RECORD shows "
                                     f"{rows[1 + i]!r}")
        for start, length in covered:
            after = machine.read_memory(start, length)
            if after != before[start]:
                raise AssertionError(f"memory outside the program's changed at 0x{start:08x} from "
                                     f"{before[start].hex()} to {after.hex()}")
        at = 1 + len(outside)
        if rows[at] != f"VIDEO 0x000b8f00 {1 if video else 0}":
            raise AssertionError(f"the record in the video memory, which the service must "
                                 f"{'accept' if video else 'refuse'}: RECORD shows {rows[at]!r}")
        mine = rows[at + 1].split()
        if len(mine) != 3 or mine[0] != "MINE" or mine[2] != "1":
            raise AssertionError(f"the program's own record was not filled: RECORD shows {rows[at + 1]!r}")
        figures(machine, record_words(rows[at + 2], size, mine[1]), mine[1])
        guards = 16 - size // 4
        if rows[at + 3] != f"GUARDS 0x{guards:08x} {guards}":
            raise AssertionError(f"the service wrote beside the record: RECORD shows {rows[at + 3]!r}, not "
                                 f"'GUARDS 0x{guards:08x} {guards}' (its guard words around the record)")
        for offset, (name, address) in enumerate((("FIRST", 0x100000), ("LAST", 0x200000 - size))):
            line = rows[at + 4 + 2 * offset]
            if line != f"{name} 0x{address:08x} 1":
                raise AssertionError(f"the record at 0x{address:08x}, wholly the program's, was not filled: "
                                     f"RECORD shows {line!r}")
            figures(machine, record_words(rows[at + 5 + 2 * offset], size, f"0x{address:08x}"), f"0x{address:08x}")
        if not video and machine.screen().row_text(24).strip():
            raise AssertionError("the last row of the screen is not blank: the record at 0x000b8f00 was written")
        machine.send_key(["spc"])
        machine.wait_until(lambda m: m.cursor() == (len(PROMPT), key_row + 1), RECORD_TIMEOUT,
                           "the prompt after RECORD's key")
        if then is not None:
            then(machine)
    finally:
        machine.stop()


class Grader:
    def __init__(self, lab):
        parser = argparse.ArgumentParser(description=f"Grades lab {lab} on a built tree.")
        parser.add_argument("--build", help="the build folder (default: $TAVRINA_BUILD, else build/)")
        parser.add_argument("-v", "--verbose", action="store_true", help="print a failed check's traceback")
        parser.add_argument("--first-failure", action="store_true",
                            help="stop at the first failed check (the labs' proofs, for solutions that must fail)")
        self.arguments = parser.parse_args()
        self.lab = lab
        self.build = build_folder(self.arguments.build)
        self.image = os.path.join(self.build, "tavrina.img")
        self.checks = []

    def check(self, description, boot=True, memory_mb=MEMORY_MB, gdb=False):
        """gdb: the machine runs under the gdb stub, machine.gdb connected."""
        def register(function):
            self.checks.append((description, function, boot, memory_mb, gdb))
            return function
        return register

    def program_path(self, name):
        return os.path.join(self.build, "programs", name + ".EXE")

    def probe_image(self, *probes, files=()):
        """A disk of the tree's KERNEL and the grader's own programs
        (labs/probes.cmake builds them with every tree), and any more files
        (paths), in a scratch folder that goes when the grader ends."""
        if not hasattr(self, "_scratch"):
            self._scratch = tempfile.mkdtemp(prefix=f"tavrina-grade-{self.lab}-")
        image = os.path.join(self._scratch, "-".join(probes) + ".img")
        missing = [name for name in probes if not os.path.isfile(self.program_path(name))]
        if missing:
            raise AssertionError(f"the grader's programs {missing} are not built: build the tree (tools/build)")
        return build_image(image, [self.program_path(name) for name in probes] + list(files), build=self.build)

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
        passed = failed = 0
        for description, function, boot, memory_mb, gdb in self.checks:
            if failed and self.arguments.first_failure:
                print(f"SKIP  {description}: not run after a failed check")
                continue
            machine = None
            try:
                if boot:
                    machine = self.boot(memory_mb=memory_mb, gdb=gdb)
                function(machine)
                passed += 1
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
        print(f"{passed} of {len(self.checks)} checks passed")
        sys.exit(0 if failed == 0 else 1)
