"""The physical memory map as boot/memory_map.h names it: the one source of
the image's regions for the tools, as it is for the kernel and the linker
script."""
import ast
import operator
import os
import re
import struct

BOOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "boot")
HEADER = os.path.join(BOOT, "memory_map.h")
DISK_GEOMETRY = os.path.join(BOOT, "disk_geometry.h")
OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.Div: operator.floordiv}


def header_defines(header):
    """{name: value} of every #define of a header of plain macros (those
    the C++ sources, the assembly and the linker script share), the derived
    ones worked out from those above them as the compiler does (integer
    arithmetic); comments after a value are left out."""
    def value(node):
        if isinstance(node, ast.Constant):
            return node.value
        if isinstance(node, ast.Name):
            return values[node.id]
        if isinstance(node, ast.BinOp) and type(node.op) in OPERATORS:
            return OPERATORS[type(node.op)](value(node.left), value(node.right))
        raise ValueError(f"{header}: cannot work out {ast.dump(node)}")
    values = {}
    with open(header) as f:
        text = re.sub(r"/\*.*?\*/|//[^\n]*", "", f.read(), flags=re.S)
    for name, expression in re.findall(r"^#define\s+(\w+)\s+(.+?)\s*$", text, re.M):
        values[name] = value(ast.parse(expression, mode="eval").body)
    return values


MAP = header_defines(HEADER)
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

# What the BIOS said about memory, as the kernel's real-mode entry keeps it.
BIOS_MEMORY_MAP_ADDRESS = MAP["HAL_BIOS_MEMORY_MAP_ADDRESS"]
BIOS_MEMORY_MAP_BYTES = MAP["HAL_BIOS_MEMORY_MAP_BYTES"]
E820_USABLE = 1
MB = 1 << 20


def bios_memory_map(raw):
    """{"e820": [(base, length, type, attributes)], "e801": (AX, BX, CX, DX)
    or None, "88h": KB or None} from the record's bytes."""
    count, e801_valid, ax, bx, cx, dx, extended_valid, extended_kb = struct.unpack_from("<8H", raw)
    records = [struct.unpack_from("<QQII", raw, MAP["HAL_BIOS_MEMORY_RECORDS"] + MAP["HAL_BIOS_MEMORY_RECORD_BYTES"] * i)
               for i in range(count)]
    return {"e820": records, "e801": (ax, bx, cx, dx) if e801_valid else None,
            "88h": extended_kb if extended_valid else None}


def usable_memory_end(records):
    """The first address from 1 MB up that no usable E820 record holds or a
    reserved one does: where the memory the kernel may use ends (rounded
    down to 4 KB, below 4 GB)."""
    usable = [(base, base + length) for base, length, kind, attributes in records
              if kind == E820_USABLE and attributes & 1 and not attributes & 2]
    reserved = [(base, base + length) for base, length, _, _ in reserved_records(records)]
    for address in sorted({MB} | {end for _, end in usable} | {base for base, _ in reserved}):
        if address >= MB and (not any(b <= address < e for b, e in usable)
                              or any(b <= address < e for b, e in reserved)):
            return min(address, (1 << 32) - 4096) & ~0xFFF
    raise ValueError("the records end nowhere")


def reserved_records(records):
    """The records of ranges the kernel must not use."""
    return [r for r in records if r[3] & 1 and r[1] and (r[2] != E820_USABLE or r[3] & 2)]
