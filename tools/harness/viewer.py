"""The machine's text screen in a terminal, and the terminal's keys typed
on the machine: for a QEMU without a window (tools/debug over ssh).

    PYTHONPATH=tools python3 -m harness screen SOCKET    (or tools/screen)

SOCKET is a QMP socket of the running QEMU. The screen is read five times
a second and drawn with curses, in colour where the terminal has colours,
with the kernel's cursor; a status line below it says whether the machine
runs. Ctrl-] leaves; every other key goes to the machine, held while the
machine is stopped (QEMU would drop it) and sent once it runs again.

Drawing, colours and keys are plain functions over a window, so that a
test can drive them without a terminal; run() is the curses loop."""
import curses
import locale
import time

from .attached import AttachedMachine, KeyQueue
from .keys import keys_for
from .screen import COLUMNS, ROWS

REFRESH_SECONDS = 0.2
# After a key, the echo is looked for sooner than the next refresh.
ECHO_SECONDS = 0.05
# Ctrl-], as telnet leaves; the machine needs no key less than this one.
LEAVE = 0x1D
LEAVE_NAME = "Ctrl-]"

# Code page 437 draws the control bytes as pictures; Python's cp437 codec
# decodes them as control characters, which a terminal would obey.
_CONTROL_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
                   "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc")
_DEL_GLYPH = "\u2302"

# VGA colour numbers (blue 1, green 2, red 4) in the terminal's order
# (red 1, green 2, blue 4).
_TERMINAL_COLOUR = (0, 4, 2, 6, 1, 5, 3, 7)


def glyph(character, encoding="utf-8"):
    """What the terminal shows for one cell's character: the VGA's picture
    of a control byte, "?" for what the terminal's encoding cannot show."""
    code = ord(character)
    if code < 0x20:
        character = _CONTROL_GLYPHS[code]
    elif code == 0x7F:
        character = _DEL_GLYPH
    try:
        character.encode(encoding)
    except UnicodeEncodeError:
        return "?"
    return character


def colours_of(attribute, colours):
    """(foreground, background, bold, blink) in curses colour numbers for a
    VGA attribute, on a terminal of colours colours (8, 16, 256). Bit 7
    blinks, as the VGA does by default; a bright foreground on an
    8-colour terminal is its dark colour in bold."""
    foreground = attribute & 0x0F
    background = _TERMINAL_COLOUR[(attribute >> 4) & 0x07]
    blink = bool(attribute & 0x80)
    dark = _TERMINAL_COLOUR[foreground & 0x07]
    if colours >= 16:
        return (dark + 8 if foreground & 0x08 else dark), background, False, blink
    return dark, background, bool(foreground & 0x08), blink


class Palette:
    """curses attributes for VGA attributes, a colour pair for each
    foreground and background met (curses must be started)."""

    def __init__(self):
        self.colours = 0
        self.pairs = 0
        if curses.has_colors():
            curses.start_color()
            self.colours = curses.COLORS
            self.pairs = curses.COLOR_PAIRS
        self.numbers = {}
        self.cache = {}

    def __call__(self, attribute):
        if attribute not in self.cache:
            self.cache[attribute] = self._attribute(attribute)
        return self.cache[attribute]

    def _attribute(self, attribute):
        foreground, background, bold, blink = colours_of(attribute, max(self.colours, 8))
        extra = (curses.A_BOLD if bold else 0) | (curses.A_BLINK if blink else 0)
        if foreground < self.colours and (foreground, background) not in self.numbers \
                and len(self.numbers) + 1 < self.pairs:
            number = len(self.numbers) + 1
            curses.init_pair(number, foreground, background)
            self.numbers[foreground, background] = number
        if (foreground, background) in self.numbers:
            return curses.color_pair(self.numbers[foreground, background]) | extra
        # No colours (or no pair left): light on dark as it is, the rest reversed.
        return extra | (curses.A_REVERSE if background != 0 else 0) | (curses.A_BOLD if attribute & 0x08 else 0)

    def status(self):
        return curses.A_REVERSE


def status_line(state, waiting):
    """The line below the screen: the machine's state, where the keys go
    and how many wait."""
    shown = {"running": "running", "debug": "stopped by gdb", "paused": "paused"}.get(state, state)
    if state == "running":
        keys = "keys go to the machine"
    elif waiting:
        keys = f"{waiting} key{'s wait' if waiting != 1 else ' waits'} until it runs"
    else:
        keys = "keys wait until it runs"
    return f" {shown}: {keys} | {LEAVE_NAME} leaves "


def draw(window, screen, cursor, status, style, status_style=0, encoding="utf-8"):
    """Draws screen (a Screen) and the status line on window, as much as
    the window holds, and moves the window's cursor to cursor ((column,
    row) or None); returns whether the cursor is on the window."""
    height, width = window.getmaxyx()
    window.erase()
    for row in range(min(ROWS, height)):
        cells = screen.cells[row][:width]
        # curses cannot write the window's last cell without an error.
        if row == height - 1 and len(cells) == width:
            cells = cells[:-1]
        column = 0
        while column < len(cells):
            attribute = cells[column][1]
            end = column
            while end < len(cells) and cells[end][1] == attribute:
                end += 1
            text = "".join(glyph(character, encoding) for character, _ in cells[column:end])
            window.addstr(row, column, text, style(attribute))
            column = end
    if height > ROWS:
        window.addstr(ROWS, 0, status[:width - 1 if height == ROWS + 1 else width], status_style)
    if cursor is not None and cursor[0] < min(width, COLUMNS) and cursor[1] < min(height, ROWS):
        window.move(cursor[1], cursor[0])
        return True
    return False


_NAMED_KEYS = {
    curses.KEY_UP: "up", curses.KEY_DOWN: "down", curses.KEY_LEFT: "left", curses.KEY_RIGHT: "right",
    curses.KEY_HOME: "home", curses.KEY_END: "end", curses.KEY_PPAGE: "pgup", curses.KEY_NPAGE: "pgdn",
    curses.KEY_IC: "insert", curses.KEY_DC: "delete", curses.KEY_BACKSPACE: "backspace", curses.KEY_ENTER: "ret",
    **{curses.KEY_F0 + n: f"f{n}" for n in range(1, 13)},
}
_CONTROL_KEYS = {0x08: "backspace", 0x09: "tab", 0x0A: "ret", 0x0D: "ret", 0x1B: "esc", 0x7F: "backspace"}


def terminal_keys(code):
    """The QEMU keys for a code of curses' getch(): a list of key names,
    LEAVE for the key that leaves, or None for a key the machine has not."""
    if code == LEAVE:
        return LEAVE
    if code in _NAMED_KEYS:
        return [_NAMED_KEYS[code]]
    if code in _CONTROL_KEYS:
        return [_CONTROL_KEYS[code]]
    if 1 <= code <= 26:
        return ["ctrl", chr(ord("a") + code - 1)]
    if 0x20 <= code < 0x7F:
        return keys_for(chr(code))
    return None


def run(window, machine, refresh=REFRESH_SECONDS):
    """The viewer on a curses window until the leave key or the end of
    QEMU; returns what to tell the user then."""
    curses.raw()
    window.keypad(True)
    window.timeout(int(ECHO_SECONDS * 1000))
    curses.set_escdelay(25)
    palette = Palette()
    encoding = locale.getpreferredencoding()
    keys = KeyQueue(machine)
    shown = None
    next_read = 0.0
    while True:
        try:
            if time.monotonic() >= next_read:
                next_read = time.monotonic() + refresh
                keys.send()
                screen = machine.screen()
                cursor = machine.cursor_or_none()
                status = status_line(machine.status(), len(keys.pending))
                if (screen.raw, cursor, status) != shown:
                    _show_cursor(draw(window, screen, cursor, status, palette, palette.status(), encoding))
                    window.refresh()
                    shown = (screen.raw, cursor, status)
            code = window.getch()
            if code == curses.KEY_RESIZE:
                shown = None
            elif code != -1:
                typed = terminal_keys(code)
                if typed is LEAVE:
                    return "left the screen; the machine runs on"
                if typed:
                    keys.add(typed)
                    keys.send()
                    next_read = min(next_read, time.monotonic() + ECHO_SECONDS)
        except (ConnectionError, BrokenPipeError):
            return "the machine has ended"


def _show_cursor(visible):
    try:
        curses.curs_set(1 if visible else 0)
    except curses.error:
        pass  # a terminal that cannot hide or show its cursor


def main(path, build=None):
    locale.setlocale(locale.LC_ALL, "")
    with AttachedMachine(path, build) as machine:
        message = curses.wrapper(run, machine)
    print(message)
