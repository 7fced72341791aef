#!/usr/bin/env python3
"""Grades lab 6-rename: FsRenameFile onto a name a file already has, in an
order of writes that a power cut at any sector leaves sound. The grader
builds its own sweep (labs/6-rename/sweep.cpp) from the tree's FAT12 code
and the host tests' simulated drive, runs each case whole and then cut
after every sector write in turn, and judges every disk with fsck.fat -n
and mtools.

    tools/grade 6-rename      (or: python3 labs/6-rename/grade.py --build DIR)
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from grading import Grader, REPOSITORY  # noqa: E402

grader = Grader("6-rename")

# The tree's modules the sweep runs on, and the simulated machine and drive.
SOURCES = ["fs/fat12.cpp", "fs/fat12_write.cpp", "mm/memory.cpp", "boot/steps.cpp", "console/console.cpp",
           "console/format.cpp", "console/string_routines.cpp", "tests/host/sim/sim_machine.cpp",
           "tests/host/sim/fat_disk.cpp", "labs/6-rename/sweep.cpp"]
SWEEP_TIMEOUT = 300


def build_sweep(folder):
    """The sweep, built with the host tests' compiler and flags."""
    program = os.path.join(folder, "sweep")
    command = ["g++", "-m32", "-std=c++20", "-O1", "-iquote", REPOSITORY, "-o", program,
               *(os.path.join(REPOSITORY, source) for source in SOURCES)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("the sweep does not build on this tree:\n" + result.stderr[-3000:])
    return program


@grader.check("FsRenameFile onto an existing file, cut after every sector write: every disk sound, every file "
              "as before, as after, or both names with the renamed file's bytes", boot=False)
def _(_):
    with tempfile.TemporaryDirectory(prefix="tavrina-grade-6-") as folder:
        result = subprocess.run([build_sweep(folder)], capture_output=True, text=True, timeout=SWEEP_TIMEOUT)
    lines = result.stdout.strip().splitlines()
    failed = [line for line in lines if line.startswith("FAIL ")]
    if failed or result.returncode != 0:
        reason = failed[0][5:] if failed else (result.stderr.strip().splitlines() or ["the sweep failed"])[-1]
        raise AssertionError(reason)
    print("      " + lines[-1])


grader.run()
