"""gdb commands for the machine's screen and keyboard, for a QEMU without
a window (tools/debug loads them with "gdb -x"):

    screen         the 80x25 text screen, rows numbered, and the cursor
    type TEXT      types TEXT on the keyboard and continues the machine;
                   \\n is Enter, \\t Tab, \\b Backspace, \\e Esc, \\\\ a backslash

screen reads the text buffer through gdb, so it works wherever gdb has
stopped the machine. QEMU takes keys only while the machine runs, so type
starts a helper (python3 -m harness type) that sends them over the QMP
socket named by $TAVRINA_KEYS_QMP (absolute, or from the repository's
root) once it runs, and continues: the keys
go in, and the machine runs until a breakpoint or Ctrl-C, as after
"continue"."""
import os
import subprocess
import sys

import gdb

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPOSITORY = os.path.dirname(TOOLS)
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)

from harness.attached import keys_for_text, unescape  # noqa: E402
from harness.screen import COLUMNS, ROWS, TEXT_BUFFER, Screen  # noqa: E402

KEYS_SOCKET = "TAVRINA_KEYS_QMP"


def _cursor():
    try:
        column = int(gdb.parse_and_eval("KrnpCursorColumn"))
        row = int(gdb.parse_and_eval("KrnpCursorRow"))
    except gdb.error:
        return "no cursor words (no kernel symbols)"
    return f"cursor: column {column}, row {row}"


class ScreenCommand(gdb.Command):
    """Prints the machine's 80x25 text screen, rows numbered, and the kernel's cursor.
Control bytes show as a middle dot. Usage: screen"""

    def __init__(self):
        super().__init__("screen", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        if argument.strip():
            raise gdb.GdbError("screen takes no argument")
        try:
            raw = bytes(gdb.selected_inferior().read_memory(TEXT_BUFFER, COLUMNS * ROWS * 2))
        except gdb.error as error:
            raise gdb.GdbError(f"screen: {error}") from None
        gdb.write(Screen(raw).render() + "\n" + _cursor() + "\n")


class TypeCommand(gdb.Command):
    """Types TEXT on the machine's keyboard and continues the machine.
QEMU takes keys only while the machine runs: the keys go in once it runs,
and it runs on until a breakpoint or Ctrl-C, as after "continue".
Escapes: \\n Enter, \\t Tab, \\b Backspace, \\e Esc, \\\\ a backslash.
Usage: type TEXT        for instance: type ver\\n"""

    def __init__(self):
        super().__init__("type", gdb.COMMAND_RUNNING)
        self.helper = None

    def invoke(self, argument, from_tty):
        if not argument:
            raise gdb.GdbError("type TEXT: which text? (\\n is Enter)")
        try:
            keys_for_text(unescape(argument))
        except ValueError as error:
            raise gdb.GdbError(f"type: {error}") from None
        socket = os.environ.get(KEYS_SOCKET)
        if not socket:
            raise gdb.GdbError(f"type: no QMP socket for the keys in ${KEYS_SOCKET}; tools/debug sets it")
        if not gdb.selected_inferior().pid:
            raise gdb.GdbError("type: no machine to type on; tools/debug attaches gdb to one")
        if self.helper is not None and self.helper.poll() is None:
            raise gdb.GdbError("type: the keys of the last type still wait for the machine to run; continue first")
        environment = dict(os.environ, PYTHONPATH=TOOLS)
        # A session of its own: Ctrl-C in gdb stops the machine, not the helper.
        self.helper = subprocess.Popen(["python3", "-m", "harness", "type", socket, argument],
                                       cwd=REPOSITORY, env=environment, stdin=subprocess.DEVNULL,
                                       start_new_session=True)
        try:
            gdb.execute("continue", from_tty)
        except gdb.error:
            # The machine did not run: nobody would take the keys.
            self.helper.kill()
            self.helper.wait()
            raise


ScreenCommand()
TypeCommand()
