"""Boots a Tavrina OS floppy in qemu-system-i386 and lets a test look inside.

    from qemu_harness import Machine, build_image

    build_image("/tmp/t/disk.img", ["notes.txt=README.TXT"])
    with Machine("/tmp/t/disk.img") as machine:
        machine.wait_for_text("Tavrina")
        machine.assert_screen(["first row", "second row"], attribute=0x07)

Machine runs QEMU on a private copy of the image and talks to it over QMP:
the text screen and any memory through pmemsave, registers through the
human monitor, keys through send-key and input-send-event. Started with
gdb=True, QEMU waits before the first instruction with a gdb stub, so a test
can stop at a breakpoint (Machine.gdb, a small remote-protocol client).

Kernel symbols come from kernel.elf in the build folder: the TAVRINA_BUILD
environment variable, else <repo>/build. Standard library only.
"""
# The public names, wherever their part of the harness keeps them.
from .children import die_with_parent  # noqa: F401
from .gdb import GdbClient  # noqa: F401
from .keys import keys_for  # noqa: F401
from .machine import Machine, build_folder, build_image  # noqa: F401
from .qmp import QmpClient, QmpError  # noqa: F401
from .screen import BLANK, COLUMNS, ROWS, TEXT_BUFFER, WATCHDOG_CELL, Screen, compare_screen  # noqa: F401
from .settings import DEFAULT_TIMEOUT, END_OF_START_UP, MKIMAGE, POLL_SECONDS, REPOSITORY, TOOLS  # noqa: F401
