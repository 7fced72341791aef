"""What the system tests of programs share: the built programs and their
ELF files, bitmaps written for a disk and the screen SLIDES draws of them,
the kernel's process records, and attribute grids for expected screens."""
import os
import struct

from harness import build_folder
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
