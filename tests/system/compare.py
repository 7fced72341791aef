"""What the tests that run one disk on two emulators share: QEMU's screen
after a command as the one to match, a wait with its own failure message,
the default disk's pictures as pixels and colours, and the spinner's cell
left out of a comparison."""
import os
import time

from harness import WATCHDOG_CELL, build_folder
from shell_texts import PROMPT

PICTURES = os.path.join(build_folder(), "pictures")
TIMEOUT = 20.0
POLL_SECONDS = 0.02
WIDTH, HEIGHT = 320, 200


def wait_until(predicate, description):
    """Polls predicate() until it gives a true value and returns it; on a
    timeout fails with what the last failure() call said."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        value, failure = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {TIMEOUT} s waiting for {description}\n{failure()}")
        time.sleep(POLL_SECONDS)


def pixel_differences(actual, expected, size=1):
    """How a frame of size bytes a pixel, WIDTH pixels a row, differs from
    the expected one, for a failure message."""
    if len(actual) != len(expected):
        return f"{len(actual) // size} pixels where {len(expected) // size} were expected"
    wrong = [i // size for i in range(0, len(expected), size) if actual[i:i + size] != expected[i:i + size]]
    if not wrong:
        return "no pixel differs"
    return f"{len(wrong)} pixels differ, the first at x {wrong[0] % WIDTH}, y {wrong[0] // WIDTH}"


def spinner_aside(text, row):
    """A row's text without the spinner's cell."""
    column, spinner_row = WATCHDOG_CELL
    return text[:column] + text[column + 1:] if row == spinner_row else text


def text_without_spinner(screen):
    raw = bytearray(screen.raw)
    column, row = WATCHDOG_CELL
    raw[2 * (row * 80 + column):2 * (row * 80 + column) + 2] = b"  "
    return bytes(raw)


def bitmap(name):
    """The pixel indexes (rows from the top) and the 256 colours of an 8-bit
    bottom-up 320x200 bitmap file."""
    with open(os.path.join(PICTURES, name), "rb") as f:
        data = f.read()
    offset = int.from_bytes(data[10:14], "little")
    header = int.from_bytes(data[14:18], "little")
    if (int.from_bytes(data[18:22], "little"), int.from_bytes(data[22:26], "little")) != (WIDTH, HEIGHT):
        raise ValueError(f"{name} is not a bottom-up {WIDTH}x{HEIGHT} bitmap")
    rows = [data[offset + y * WIDTH:offset + (y + 1) * WIDTH] for y in range(HEIGHT)]
    colours = [data[14 + header + 4 * i:14 + header + 4 * i + 3] for i in range(256)]
    return b"".join(reversed(rows)), [(r, g, b) for b, g, r in colours]


def c6_to_8(value):
    """How the VGA shows the 6-bit DAC value a colour byte is reduced to."""
    value >>= 2
    return (value << 2) | ((value & 1) * 3)


def run_on_qemu(machine, command):
    """Types a command line into QEMU's shell and waits until it has run:
    the screen has changed (the spinner turns on its own) and the cursor
    waits after a new prompt. Returns the screen then."""
    before = text_without_spinner(machine.screen())
    machine.type_text(command + "\n")

    def done(m):
        screen, (column, row) = m.screen(), m.cursor()
        finished = (text_without_spinner(screen) != before and column == len(PROMPT)
                    and screen.row_text(row).rstrip() == PROMPT)
        return screen if finished else None
    return machine.wait_until(done, description=f"the prompt after {command} on QEMU")
