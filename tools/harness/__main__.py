"""QEMU's options for the PC of machine.json, for the shell commands that
start QEMU themselves (tools/run, tools/debug), NUL-separated:

    PYTHONPATH=tools python3 -m harness qemu-arguments [--display gtk] [--snapshot] IMAGE
"""
import argparse
import sys

from .qemu import qemu_arguments


def main():
    parser = argparse.ArgumentParser(prog="python3 -m harness")
    commands = parser.add_subparsers(dest="command", required=True)
    qemu = commands.add_parser("qemu-arguments", help="QEMU's options for the machine with IMAGE in drive A")
    qemu.add_argument("--display", default="none")
    qemu.add_argument("--snapshot", action="store_true", help="never write back to the image")
    qemu.add_argument("image")
    arguments = parser.parse_args()
    for argument in qemu_arguments(arguments.image, arguments.display, arguments.snapshot):
        sys.stdout.write(argument + "\0")


if __name__ == "__main__":
    main()
