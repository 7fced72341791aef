"""The 80x25 text screen as the tests read it: characters and attributes
of every cell, and the comparison with expected rows that prints what
differs."""

TEXT_BUFFER = 0xB8000
COLUMNS = 80
ROWS = 25
BLANK = (" ", 0x07)
# The top-right cell, where the watchdog spinner turns while threads run.
WATCHDOG_CELL = (79, 0)

def _printable(character):
    # Control bytes would garble a failure message; everything else is shown
    # as the code page 437 character the VGA would draw.
    return "\u00b7" if ord(character) < 0x20 or character == "\x7f" else character


class Screen:
    """The 80x25 text screen: cells[row][column] is (character, attribute)."""

    def __init__(self, raw):
        if len(raw) != COLUMNS * ROWS * 2:
            raise ValueError(f"a text screen is {COLUMNS * ROWS * 2} bytes, not {len(raw)}")
        self.raw = bytes(raw)
        characters = self.raw[0::2].decode("cp437")
        attributes = self.raw[1::2]
        self.cells = [
            [(characters[r * COLUMNS + c], attributes[r * COLUMNS + c]) for c in range(COLUMNS)]
            for r in range(ROWS)
        ]

    def row_text(self, row):
        return "".join(character for character, _ in self.cells[row])

    def text(self):
        """The 25 rows joined by newlines (trailing blanks kept)."""
        return "\n".join(self.row_text(r) for r in range(ROWS))

    def attribute(self, column, row):
        return self.cells[row][column][1]

    def render(self):
        """The screen for a person: one framed line per row, control bytes as a middle dot."""
        lines = [f"    +{'-' * COLUMNS}+"]
        for r in range(ROWS):
            lines.append(f" {r:2d} |{''.join(_printable(c) for c in self.row_text(r))}|")
        lines.append(f"    +{'-' * COLUMNS}+")
        return "\n".join(lines)


def _expected_attribute(attribute, column, row):
    if attribute is None:
        return None
    if isinstance(attribute, int):
        return attribute
    if callable(attribute):
        return attribute(column, row)
    return attribute[row][column]


def compare_screen(screen, expected_rows, attribute=None, limit=20, ignore=()):
    """The differences between a screen and the expected one, as text lines.

    expected_rows gives the whole screen from the top: shorter rows are padded
    with blanks and missing rows are blank. attribute is None (not compared),
    one value for every cell, a function (column, row) -> value, or 25 rows
    of 80 values. Cells in ignore, (column, row) pairs, are not compared
    (WATCHDOG_CELL, say, while the spinner turns).
    """
    if len(expected_rows) > ROWS or any(len(row) > COLUMNS for row in expected_rows):
        raise ValueError("the expected screen is larger than 80x25")
    if not (attribute is None or isinstance(attribute, int) or callable(attribute)):
        if len(attribute) != ROWS or any(len(row) != COLUMNS for row in attribute):
            raise ValueError("per-cell attributes must be 25 rows of 80 values")
    lines = []
    for r in range(ROWS):
        expected = (expected_rows[r] if r < len(expected_rows) else "").ljust(COLUMNS)
        actual = screen.row_text(r)
        for c, ignored_row in ignore:
            if ignored_row == r:
                actual = actual[:c] + expected[c] + actual[c + 1:]
        if actual != expected:
            lines.append(f"row {r:2d} expected |{''.join(_printable(c) for c in expected)}|")
            lines.append(f"       actual   |{''.join(_printable(c) for c in actual)}|")
    wrong = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            want = _expected_attribute(attribute, c, r)
            if want is not None and (c, r) not in ignore and screen.attribute(c, r) != want:
                wrong.append(f"  (column {c}, row {r}): expected 0x{want:02X}, actual 0x{screen.attribute(c, r):02X}")
    if wrong:
        lines.append(f"{len(wrong)} cells have another attribute:")
        lines += wrong[:limit]
        if len(wrong) > limit:
            lines.append(f"  ... and {len(wrong) - limit} more")
    return lines
