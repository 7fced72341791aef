"""Host CPU time of a process, or of a process and all its descendants,
from Linux's /proc: what tools/bench weighs an emulator's load with.

    share, ticks, seconds = cpu_use(lambda: process_cpu_ticks(pid), 10.0)

Times are in clock ticks (CLOCK_TICKS a second), user and system time
together. /proc/PID/stat of a process counts all its threads, ended ones
included. Standard library only."""
import os
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# Fields of /proc/PID/stat after the command name (proc(5) numbers them
# from 1, the name being field 2).
_PARENT = 4
_USER, _SYSTEM, _CHILDREN_USER, _CHILDREN_SYSTEM = 14, 15, 16, 17


def _stat(pid):
    """The fields of /proc/PID/stat, indexed as proc(5) numbers them."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    # The command name is in parentheses and may itself hold blanks and
    # parentheses: the fields start after its last ")".
    return [None, pid, None] + text[text.rindex(")") + 2:].split()


def process_cpu_ticks(pid):
    """User + system clock ticks of a process, all its threads together."""
    fields = _stat(pid)
    return int(fields[_USER]) + int(fields[_SYSTEM])


def parent_links():
    """{process: its parent} of every process, from every /proc/*/stat."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                parents[int(name)] = int(_stat(int(name))[_PARENT])
            except (OSError, ValueError, IndexError):
                pass  # ended while the folder was read
    return parents


def process_tree(pid):
    """pid and all its descendants, parents before their children."""
    children = {}
    for child, parent in parent_links().items():
        children.setdefault(parent, []).append(child)
    tree = [pid]
    for parent in tree:
        tree.extend(sorted(children.get(parent, ())))
    return tree


def tree_cpu_ticks(pid):
    """User + system clock ticks of a process and all its descendants.

    Each process also counts the ticks of the children it has reaped, so
    that a child ending between two readings takes its time into its
    parent's count instead of out of the sum."""
    ticks = 0
    for member in process_tree(pid):
        try:
            fields = _stat(member)
        except OSError:
            continue  # ended since the tree was read
        ticks += sum(int(fields[i]) for i in (_USER, _SYSTEM, _CHILDREN_USER, _CHILDREN_SYSTEM))
    return ticks


def cpu_use(read_ticks, seconds):
    """Sleeps seconds between two readings of read_ticks(); returns the
    ticks' growth as a percentage of one core over the wall-clock time
    between the readings, the ticks and that time."""
    # Each reading dated at its start: a reading of a large tree takes a
    # few milliseconds, the same at both ends.
    started = time.monotonic()
    ticks_before = read_ticks()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    ticks = read_ticks() - ticks_before
    return 100 * ticks / CLOCK_TICKS / elapsed, ticks, elapsed
