"""What the system tests of programs share: the built programs and their
ELF files, bitmaps written for a disk and the screen SLIDES draws of them,
files and the rows HEX shows of them, a disk with no cluster left, a
player of SNAKE, the kernel's process records, and attribute grids for
expected screens."""
import os
import re
import struct

from disk_edit import Floppy
from harness import build_folder, build_image
from harness.kernelinfo import KernelElf
from shell_texts import PROMPT

# The kernel records the tests read: the second word of MemPoolInfo is
# usedBlocks; processList leads to the shell's process, the fourth, whose
# threadCount is the fourth word (PsProcess: id, handle, next, threadCount,
# nextThreadId, firstThread).
PROCESS_NEXT, PROCESS_THREAD_COUNT, PROCESS_NEXT_THREAD_ID = 8, 12, 16
SHELL_PROCESS_INDEX = 3

SCREEN_WIDTH, SCREEN_HEIGHT = 320, 200


def picture_pixel(x, y):
    return 1 + (3 * x + 7 * y) % 128


def write_bmp(path, width, height, pixel, palette=lambda i: (i, i, i, 0)):
    """An uncompressed 8-bit bitmap of 256 colours, rows stored bottom first
    (the widths used here need no row padding)."""
    assert width % 4 == 0
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + 1024 + width * height, 0, 0, 14 + 40 + 1024)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, width * height, 2835, 2835, 256, 0)
    colours = b"".join(bytes(palette(i)) for i in range(256))
    rows = b"".join(bytes(pixel(x, y) for x in range(width)) for y in range(height - 1, -1, -1))
    with open(path, "wb") as f:
        f.write(header + info + colours + rows)
    return path


def bitmap_indexes(path):
    """(width, height, palette indexes from the top row down) of a
    bottom-up 8-bit bitmap whose rows are padded to 4 bytes."""
    with open(path, "rb") as f:
        data = f.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width + 3) & ~3
    rows = [data[offset + (height - 1 - y) * stride:][:width] for y in range(height)]
    return width, height, rows


def tiled_screen(path):
    """The screen SLIDES draws from a picture: one copy centred (or at the
    top left when it is not smaller than the screen), the others around it."""
    width, height, rows = bitmap_indexes(path)
    left = (SCREEN_WIDTH - width) // 2 if width < SCREEN_WIDTH else 0
    top = (SCREEN_HEIGHT - height) // 2 if height < SCREEN_HEIGHT else 0
    return bytes(rows[(y - top) % height][(x - left) % width]
                 for y in range(SCREEN_HEIGHT) for x in range(SCREEN_WIDTH))


def watch_slides(machine, command, pictures):
    """Types command (slides and its words) and waits for each picture file
    of pictures in turn, drawn as SLIDES draws it: a Space after each, Esc
    after the last; then the prompt on a cleared screen."""
    machine.type_text(command + "\n")
    for number, path in enumerate(pictures, 1):
        expected = tiled_screen(path)
        machine.wait_until(lambda m: m.read_memory(0xA0000, len(expected)) == expected,
                           description=f"{os.path.basename(path)} (picture {number}) in graphics memory")
        machine.send_key(["esc"] if number == len(pictures) else ["spc"])
    machine.expect_screen([PROMPT], (4, 0))


def write_file(folder, name, data):
    """A file of data in folder, for a disk; returns its path."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def text_lines(path):
    """The lines of a text file with \\r\\n line ends."""
    return file_bytes(path).decode("ascii").split("\r\n")[:-1]


def hex_row(data, offset):
    """The row HEX shows for the 16 bytes of data from offset."""
    cells = "".join((" " if i == 8 else "") + (f"{data[offset + i]:02x} " if offset + i < len(data) else "   ")
                    for i in range(16))
    characters = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in data[offset:offset + 16])
    return f"{offset:08x}  {cells} {characters}"


def program(name):
    return os.path.join(build_folder(), "programs", name + ".EXE")


def program_elf(name):
    return KernelElf(os.path.join(build_folder(), "programs", name + ".elf"))


def attributes(spans, default=0x07):
    """Per-cell attributes: default everywhere but the (row, first column,
    end column, attribute) spans."""
    grid = [[default] * 80 for _ in range(25)]
    for row, start, end, attribute in spans:
        for column in range(start, end):
            grid[row][column] = attribute
    return grid


# The data clusters of a 1.44 MB disk: 2 to 2848.
CLUSTERS = range(2, 2849)
CLUSTER_BYTES = 512


def free_clusters(image):
    floppy = Floppy(image)
    return sum(1 for cluster in CLUSTERS if floppy.fat(cluster) == 0)


def build_full_disk(folder, name, files):
    """A disk of files and one more, FULL.BIN, that takes every cluster left."""
    image = os.path.join(folder, name)
    filler = os.path.join(folder, "FULL.BIN")
    with open(filler, "wb") as f:
        f.write(bytes(free_clusters(build_image(image, files)) * CLUSTER_BYTES))
    build_image(image, list(files) + [filler])
    assert free_clusters(image) == 0
    return image


# SNAKE's field: rows 2 to 23 inside the wall; its middle.
SNAKE_ROWS = range(2, 24)
SNAKE_MIDDLE = (40, 12)
LETTER_KEYS = {(0, -1): "w", (0, 1): "s", (-1, 0): "a", (1, 0): "d"}
ARROW_KEYS = {(0, -1): "up", (0, 1): "down", (-1, 0): "left", (1, 0): "right"}
# The steering reads the screen as the game runs: on a loaded host a key
# can come a step late, so a game may end at the wall before its bite.
SNAKE_GAMES = 6


def snake_state(screen):
    """(head, food, score) on SNAKE's screen: cells as (column, row), None
    where there is none."""
    head = food = None
    for row in SNAKE_ROWS:
        text = screen.row_text(row)
        if "O" in text:
            head = (text.index("O"), row)
        if "*" in text:
            food = (text.index("*"), row)
    match = re.search(r"Score +(\d+)", screen.row_text(0))
    return head, food, int(match[1]) if match else None


def _sign(value):
    return (value > 0) - (value < 0)


def _toward(head, food, moving):
    """The way to the food: its row first, then its column; a way back
    onto the neck is no move, so the snake turns aside, toward the middle,
    first."""
    if food[1] != head[1]:
        want = (0, _sign(food[1] - head[1]))
    else:
        want = (_sign(food[0] - head[0]), 0)
    if want == (-moving[0], -moving[1]):
        if moving[1] == 0:
            want = (0, 1 if head[1] < SNAKE_MIDDLE[1] else -1)
        else:
            want = (1 if head[0] < SNAKE_MIDDLE[0] else -1, 0)
    return want


def play_snake_to_a_bite(machine, keys=LETTER_KEYS):
    """Steers SNAKE, just started, to the food with keys (a direction's key
    names) until the score shows a bite, then quits with Q; returns the
    screen with "Game over". A snake that runs into the wall first (a key
    that came a step late) starts a new game, SNAKE_GAMES at the most."""
    for _ in range(SNAKE_GAMES):
        machine.wait_for_text("quit: Q or Esc")
        seen = {"head": None, "moving": (1, 0), "quit": False}

        def steered(m):
            screen = m.screen()
            if "Game over" in screen.text():
                return screen
            head, food, score = snake_state(screen)
            if score:
                if not seen["quit"]:
                    m.send_key(["q"])
                    seen["quit"] = True
                return None
            if head is None or food is None or head == seen["head"]:
                return None
            last = seen["head"]
            if last is not None and abs(head[0] - last[0]) + abs(head[1] - last[1]) == 1:
                seen["moving"] = (head[0] - last[0], head[1] - last[1])
            seen["head"] = head
            want = _toward(head, food, seen["moving"])
            if want != seen["moving"]:
                m.send_key([keys[want]])
            return None
        screen = machine.wait_until(steered, timeout=60, description="the snake steered to a bite")
        if snake_state(screen)[2]:
            return screen
        machine.send_key(["ret"])
        machine.wait_until(lambda m: m.screen().row_text(1).startswith(PROMPT), description="the prompt")
        machine.type_text("snake\n")
    raise AssertionError(f"{SNAKE_GAMES} games of SNAKE ended without a bite")
