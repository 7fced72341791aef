"""The PC every tool starts, as machine.json describes it: the one place
where its memory, floppy drive, boot drive, network card and display are
given. Each emulator's module turns these facts into its command line or
configuration, and refuses a value it has no spelling for, so that a
change of machine.json cannot be half taken."""
import json
import os

DESCRIPTION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "machine.json")

with open(DESCRIPTION) as _f:
    MACHINE = json.load(_f)

MEMORY_MB = MACHINE["memory_mb"]
FLOPPY_BYTES = MACHINE["floppy"]["bytes"]
FIRMWARE = MACHINE["firmware"]


def spelling(emulator, fact, spellings):
    """How an emulator spells the value of a fact of machine.json (a key of
    spellings); a value it cannot spell is an error, not a silent default."""
    value = MACHINE[fact]
    if value not in spellings:
        raise ValueError(f"{DESCRIPTION}: {emulator} has no {fact} {value!r} (it knows {', '.join(spellings)})")
    return spellings[value]


def floppy_drive(emulator):
    """Only drive A is wired up; the BIOS boots from it."""
    drive = MACHINE["floppy"]["drive"]
    if drive != "A":
        raise ValueError(f"{DESCRIPTION}: {emulator} boots from floppy drive A, not {drive}")
    return drive
