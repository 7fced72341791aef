"""A stand-in for a curses window, for the tests of the screen viewer."""


class TextWindow:
    """A curses window that keeps what is drawn: a character and a style
    for each cell, and the cursor; it refuses what curses would refuse."""

    def __init__(self, height, width):
        self.height, self.width = height, width
        self.erase()

    def getmaxyx(self):
        return self.height, self.width

    def erase(self):
        self.cells = [[(" ", 0)] * self.width for _ in range(self.height)]
        self.cursor = (0, 0)

    def addstr(self, y, x, text, style=0):
        end = x + len(text)
        if not (0 <= y < self.height and 0 <= x and end <= self.width) \
                or (y == self.height - 1 and end == self.width):
            raise AssertionError(f"curses cannot write {len(text)} cells at ({x}, {y}) on {self.width}x{self.height}")
        self.cells[y][x:end] = [(character, style) for character in text]

    def move(self, y, x):
        self.cursor = (x, y)

    def rows(self):
        return ["".join(character for character, _ in row) for row in self.cells]
