"""What the tests of the writing services share, on every emulator: the
test program WRITER's pattern and answers, a disk for it, its commands
typed and their lines waited for, and the judges of the disk a machine
left behind: mtools reading every file back and fsck.fat -n."""
import os
import shutil
import subprocess
import tempfile

from harness import build_image
from shell_texts import BOOT_LINES, PROMPT
import programs

TOOLS_PATH = "/usr/sbin:/sbin:" + os.environ.get("PATH", "")
# What WRITER prints for each service's answer (TvFileResult).
DONE, DISK_FULL, WRITE_PROTECTED = 1, 6, 7
# The file on the writing disk besides WRITER, which the tests replace.
OLD_FILE, OLD_SIZE, OLD_SEED = "OLD.TXT", 3000, 9
# Characters typed at once: with a capital's Shift each is up to six scan
# codes, and v86 hands a burst to the machine as fast as it reads them, so
# more than the keyboard driver's queue of 64 would lose the rest.
TYPED_PIECE = 8


def pattern(size, seed):
    """The bytes WRITER writes."""
    return bytes((i * 7 + i // 512 * 13 + seed * 101 + 1) & 0xFF for i in range(size))


def lines(*answers):
    return [f"WRITER: {what} {value}" for what, value in answers]


def tool(*command, check=True):
    return subprocess.run(command, capture_output=True, env={**os.environ, "PATH": TOOLS_PATH}, check=check)


def fsck(image):
    """fsck.fat -n: its exit code and report."""
    result = tool("fsck.fat", "-n", image, check=False)
    return result.returncode, result.stdout.decode("ascii", "replace")


def files_on(image, folder):
    """Every file of the image as mtools reads it: {name: bytes}."""
    out = tempfile.mkdtemp(dir=folder)
    tool("mcopy", "-s", "-n", "-i", image, "::*", out + "/", check=False)
    found = {}
    for name in os.listdir(out):
        with open(os.path.join(out, name), "rb") as f:
            found[name] = f.read()
    return found


def writing_disk(folder, *files):
    """A disk in folder with WRITER, OLD.TXT of its pattern and files."""
    old = os.path.join(folder, OLD_FILE)
    with open(old, "wb") as f:
        f.write(pattern(OLD_SIZE, OLD_SEED))
    return build_image(os.path.join(folder, "writing.img"), [programs.program("WRITER"), old, *files])


# Files made, replaced, renamed and deleted: the commands with the lines
# each prints, and what the disk's files are afterwards (from the ones it
# had).
EVERY_KIND = [
    ("writer make NEW.BIN 20000 1", lines(("create", DONE), ("written", 20000), ("close", DONE))),
    ("writer make OLD.TXT 700 2", lines(("create", DONE), ("written", 700), ("close", DONE))),
    ("writer text NOTE.TXT Saved by Tavrina OS", lines(("create", DONE), ("written", 21), ("close", DONE))),
    ("writer make GONE.BIN 1000 3", lines(("create", DONE), ("written", 1000), ("close", DONE))),
    ("writer ren NEW.BIN RENAMED.BIN", lines(("rename", DONE))),
    ("writer del GONE.BIN", lines(("delete", DONE))),
    ("type note.txt", ["Saved by Tavrina OS", ""]),
]


def after_every_kind(before):
    return dict(before, **{"OLD.TXT": pattern(700, 2), "RENAMED.BIN": pattern(20000, 1),
                           "NOTE.TXT": b"Saved by Tavrina OS\r\n"})


def type_command(machine, command):
    """Types a command line in pieces, each once the one before is echoed
    at the prompt of the row the cursor is on, then its Enter."""
    column, row = machine.cursor()
    for start in range(0, len(command), TYPED_PIECE):
        piece = command[start:start + TYPED_PIECE]
        machine.type_text(piece)
        end = column + start + len(piece)
        machine.wait_until(lambda m: m.cursor() == (end, row), description=f"the echo of {command[:end - column]!r}")
    machine.type_text("\n")


def run_commands(machine, commands):
    """From the first prompt, each command on a cleared screen, waiting for
    its lines and the prompt after them."""
    for command, expected in commands:
        type_command(machine, "cls")
        machine.expect_screen([PROMPT], (4, 0))
        type_command(machine, command)
        machine.expect_screen([PROMPT + command, *expected, PROMPT], (4, len(expected) + 1))


def disk_left(machine, folder):
    """The disk as the stopped machine left it, in a new file of folder."""
    if machine.final_disk is None:
        raise AssertionError(f"{machine.EMULATOR} left no disk to read")
    path = tempfile.mktemp(dir=folder, suffix=".img")
    with open(path, "wb") as f:
        f.write(machine.final_disk)
    return path


class DiskJudged:
    """The checks of a written disk, for a unittest.TestCase."""

    def assert_sound(self, image):
        code, report = fsck(image)
        self.assertEqual(code, 0, report)

    def assert_files(self, image, expected, folder):
        """Every file on the disk, byte for byte, and no other."""
        found = files_on(image, folder)
        self.assertEqual(sorted(found), sorted(expected))
        for name, data in expected.items():
            self.assertTrue(found[name] == data, f"{name}: {len(found[name])} bytes on the disk, not the"
                                                 f" {len(data)} written, or other bytes")

    def assert_every_kind_written(self, boot):
        """EVERY_KIND on a writing disk that boot(image) starts (a machine
        the test stops at its end, too); then, with the machine stopped,
        the disk it left is sound and holds exactly the files expected."""
        folder = tempfile.mkdtemp(prefix="tavrina-written-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        image = writing_disk(folder)
        before = files_on(image, folder)
        machine = boot(image)
        machine.expect_screen(BOOT_LINES + [PROMPT], (4, 2))
        run_commands(machine, EVERY_KIND)
        machine.stop()
        written = disk_left(machine, folder)
        self.assert_sound(written)
        self.assert_files(written, after_every_kind(before), folder)
