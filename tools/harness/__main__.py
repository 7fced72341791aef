"""The harness's commands for the shell scripts (tools/run, tools/debug,
tools/screen):

    PYTHONPATH=tools python3 -m harness qemu-arguments [--display gtk] [--snapshot] [--qmp SOCKET]... IMAGE
        QEMU's options for the PC of machine.json, NUL-separated, with a
        QMP socket at each SOCKET;
    PYTHONPATH=tools python3 -m harness screen SOCKET
        the screen of the QEMU behind the QMP socket in this terminal, and
        the keys typed here on its keyboard (viewer.py);
    PYTHONPATH=tools python3 -m harness type SOCKET TEXT
        types TEXT (\\n is Enter) on that QEMU's keyboard as soon as its
        machine runs, then ends (gdb's "type" command).
"""
import argparse
import sys
import time

from .attached import AttachedMachine, KeyQueue, unescape
from .qemu import qemu_arguments, qmp_arguments
from .settings import POLL_SECONDS


def type_when_running(socket, text):
    """Types text once the machine runs, waiting as long as it is
    stopped; returns how many keys the machine never took (it ended)."""
    with AttachedMachine(socket) as machine:
        keys = KeyQueue(machine)
        keys.add_text(unescape(text))
        try:
            while keys.pending:
                keys.send()
                if keys.pending:
                    time.sleep(POLL_SECONDS)
        except ConnectionError:
            pass
        return len(keys.pending)


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness")
    commands = parser.add_subparsers(dest="command", required=True)
    qemu = commands.add_parser("qemu-arguments", help="QEMU's options for the machine with IMAGE in drive A")
    qemu.add_argument("--display", default="none")
    qemu.add_argument("--snapshot", action="store_true", help="never write back to the image")
    qemu.add_argument("--qmp", action="append", default=[], metavar="SOCKET", help="a QMP socket at SOCKET")
    qemu.add_argument("image")
    screen = commands.add_parser("screen", help="the screen and keyboard of a running QEMU in this terminal")
    screen.add_argument("socket", help="a QMP socket of the QEMU")
    typing = commands.add_parser("type", help="types TEXT on a running QEMU once its machine runs")
    typing.add_argument("socket", help="a QMP socket of the QEMU")
    typing.add_argument("text", help="the characters; \\n Enter, \\t Tab, \\b Backspace, \\e Esc, \\\\ a backslash")
    arguments = parser.parse_args()
    if arguments.command == "qemu-arguments":
        for argument in qemu_arguments(arguments.image, arguments.display, arguments.snapshot):
            sys.stdout.write(argument + "\0")
        for socket in arguments.qmp:
            for argument in qmp_arguments(socket):
                sys.stdout.write(argument + "\0")
    elif arguments.command == "screen":
        from .viewer import main as viewer
        viewer(arguments.socket)
    else:
        lost = type_when_running(arguments.socket, arguments.text)
        if lost:
            sys.exit(f"type: the machine ended before it took {lost} of the keys")


if __name__ == "__main__":
    main()
