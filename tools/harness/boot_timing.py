"""The boot's timeline under QEMU: wall-clock seconds from just before QEMU
is launched to the boot sector, the kernel's first instruction and the end
of start-up, each a hardware breakpoint of the gdb stub. tools/bench takes
the medians of several runs and writes them with write_boot_figures;
tools/book draws the book's boot timeline from them."""
import json
import os
import time

from .qemu import Machine

BOOT_SECTOR = 0x7C00
KERNEL_ENTRY = 0x21000
STOP_TIMEOUT = 30.0
# The figures of a boot in order, and what each stop is.
BOOT_FIGURES = [
    ("gdb stub ready", "QEMU up, QMP and gdb connected, breakpoints set"),
    ("boot sector", "stop at 0x7C00, the BIOS jumping to the boot sector"),
    ("kernel", "stop at KrnEntry 0x21000, the kernel's first instruction"),
    ("end of start-up", "stop at PspIdleThread, where start-up ends"),
    ("prompt", "A:\\> at the cursor, the screen polled every 5 ms after that stop"),
]
PROMPT = "A:\\>"
POLL_SECONDS = 0.005
FIGURES_FILE = os.path.join("bench", "boot.json")


def end_of_start_up(machine):
    """The breakpoint that marks the end of start-up, as {address: name}:
    the idle thread's first instruction, reached by the task return that
    ends start-up."""
    return {machine.symbol("PspIdleThread"): "PspIdleThread"}


def one_run(image, build, at_end=None):
    """Seconds from launching QEMU to the gdb stub being ready and to each
    stop, and the symbol that ended start-up. at_end(machine), if given,
    runs while the machine stands at the end of start-up."""
    times = {}
    with Machine(image, gdb=True, build=build, timeout=STOP_TIMEOUT) as machine:
        stops = {BOOT_SECTOR: ("boot sector", None), KERNEL_ENTRY: ("kernel", None)}
        for address, name in end_of_start_up(machine).items():
            stops[address] = ("end of start-up", name)
        for address in stops:
            machine.gdb.set_breakpoint(address)
        times["gdb stub ready"] = time.monotonic() - machine.launched_at
        end_symbol = None
        while end_symbol is None:
            machine.gdb.cont()
            try:
                machine.gdb.wait_stop(STOP_TIMEOUT)
            except TimeoutError:
                raise SystemExit(f"no stop within {STOP_TIMEOUT} s after {sorted(times)}\n"
                                 f"{machine.failure_context()}")
            stopped_at = time.monotonic() - machine.launched_at
            pc = machine.pc()  # CS base + EIP: right in real and in protected mode
            if pc not in stops:
                raise SystemExit(f"stopped at 0x{pc:X}, not at a breakpoint")
            figure, end_symbol = stops.pop(pc)
            machine.gdb.remove_breakpoint(pc)
            times[figure] = stopped_at
        if at_end is not None:
            at_end(machine)
        machine.gdb.cont()
        deadline = time.monotonic() + STOP_TIMEOUT
        while not prompt_at_cursor(machine):
            if time.monotonic() > deadline:
                raise SystemExit(f"no prompt within {STOP_TIMEOUT} s\n{machine.failure_context()}")
            time.sleep(POLL_SECONDS)
        times["prompt"] = time.monotonic() - machine.launched_at
    return times, end_symbol


def prompt_at_cursor(machine):
    """The prompt stands at the cursor, nothing typed after it."""
    column, row = machine.cursor()
    return column == len(PROMPT) and row < 25 and machine.screen().row_text(row)[:79].rstrip() == PROMPT


def write_boot_figures(build, figures, runs):
    """Keeps the medians (milliseconds) in BUILD/bench/boot.json."""
    path = os.path.join(build, FIGURES_FILE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"runs": runs, "milliseconds": figures}, f, indent=1)
    return path


def read_boot_figures(build):
    """What write_boot_figures kept, or None."""
    try:
        with open(os.path.join(build, FIGURES_FILE)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None
