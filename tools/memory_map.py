"""The physical memory map as boot/memory_map.h names it: the one source of
the image's regions for the tools, as it is for the kernel and the linker
script."""
import os
import re

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "boot", "memory_map.h")


def memory_map(header=HEADER):
    """{name: value} of every #define in the header."""
    with open(header) as f:
        return {name: int(value, 0)
                for name, value in re.findall(r"^#define\s+(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", f.read(), re.M)}


MAP = memory_map()
IMAGE_ADDRESS = MAP["KRN_IMAGE_ADDRESS"]
# The image regions in order: (name, ELF section, start, end).
REGIONS = [
    ("header", ".header", MAP["KRN_IMAGE_ADDRESS"], MAP["KRN_CODE_ADDRESS"]),
    ("code", ".text", MAP["KRN_CODE_ADDRESS"], MAP["KRN_RODATA_ADDRESS"]),
    ("read-only data", ".rodata", MAP["KRN_RODATA_ADDRESS"], MAP["KRN_DATA_ADDRESS"]),
    ("data", ".data", MAP["KRN_DATA_ADDRESS"], MAP["KRN_ZERO_AREA_ADDRESS"]),
    ("zero-initialised data", ".bss", MAP["KRN_ZERO_AREA_ADDRESS"], MAP["KRN_IMAGE_END"]),
    ("high code and data", ".high", MAP["KRN_HIGH_ADDRESS"], MAP["KRN_HIGH_ZERO_ADDRESS"]),
    ("high zero-initialised", ".high_bss", MAP["KRN_HIGH_ZERO_ADDRESS"], MAP["KRN_HIGH_END"]),
]
# What the boot loader loads: the fixed image (its zero area as zero bytes)
# and the high region's code and data.
LARGEST_KERNEL_FILE = MAP["KRN_HIGH_ZERO_ADDRESS"] - MAP["KRN_IMAGE_ADDRESS"]
