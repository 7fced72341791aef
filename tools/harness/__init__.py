"""Boots a Tavrina OS floppy on an emulator and lets a test look inside.

    from harness import QemuMachine, build_image

    build_image("/tmp/t/disk.img", ["notes.txt=README.TXT"])
    with QemuMachine("/tmp/t/disk.img") as machine:
        machine.wait_for_text("Tavrina")
        machine.assert_screen(["first row", "second row"], attribute=0x07)

The machine, the same PC on every emulator, is described once in
machine.json (pc.py reads it). base.Machine holds what every emulator's
machine shares: the private copy of the image, kernel symbols, the screen
and cursor read from memory, the waits and checks. Each emulator adds how
it starts and is read:
- qemu.Machine: qemu-system-i386 over QMP (memory through pmemsave,
  registers through the human monitor, keys through send-key and
  input-send-event, the floppy drive); with gdb=True QEMU waits before the
  first instruction with a gdb stub (Machine.gdb);
- bochs.Machine: Bochs through its debugger and its RFB display;
- v86.Machine: v86 in Node.js (v86_driver.mjs), as on the web page.
Emulators and drivers are children that end with the test (children.py).
attached.AttachedMachine reaches a QEMU started elsewhere (tools/debug)
through a QMP socket, for the screen viewer of tools/screen (viewer.py) and
gdb's "screen" and "type" commands (gdb_commands.py).

Kernel symbols come from kernel.elf in the build folder: the TAVRINA_BUILD
environment variable, else <repo>/build. Standard library only.
"""
# The public names, wherever their part of the harness keeps them.
from .base import build_folder, build_image  # noqa: F401
from .bochs import Machine as BochsMachine  # noqa: F401
from .children import die_with_parent  # noqa: F401
from .gdb import GdbClient  # noqa: F401
from .keys import keys_for  # noqa: F401
from .node import NodeDriver  # noqa: F401
from .pc import MACHINE  # noqa: F401
from .qemu import qemu_arguments  # noqa: F401
from .qemu import Machine as QemuMachine  # noqa: F401
from .qmp import QmpClient, QmpError  # noqa: F401
from .screen import BLANK, COLUMNS, ROWS, TEXT_BUFFER, WATCHDOG_CELL, Screen, compare_screen  # noqa: F401
from .settings import DEFAULT_TIMEOUT, END_OF_START_UP, MKIMAGE, POLL_SECONDS, REPOSITORY, TOOLS  # noqa: F401
from .v86 import Machine as V86Machine  # noqa: F401
