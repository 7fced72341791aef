"""What the kernel ELF file tells: its sections, its symbols, its budgets.

Standard library only: the ELF32 headers are read directly.
"""
import struct

from .memory_map import REGIONS

# The ranges of the kernel image and the sections that must fit in them:
# name, section, start, end.
BUDGETS = REGIONS


class KernelElf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1:
            raise ValueError(f"{path}: not a 32-bit ELF file")
        self.sections = self._read_sections()
        self.symbols = self._read_symbols()

    def _read_sections(self):
        (shoff,) = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        raw = []
        for i in range(shnum):
            raw.append(struct.unpack_from("<10I", self.data, shoff + i * shentsize))
        names_offset = raw[shstrndx][4]
        sections = {}
        for name, stype, flags, addr, offset, size, link, info, align, entsize in raw:
            sections[self._string(names_offset + name)] = {
                "type": stype, "addr": addr, "offset": offset, "size": size, "link": link,
            }
        return sections

    def _string(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode("ascii", "replace")

    def _read_symbols(self):
        symtab = self.sections.get(".symtab")
        if symtab is None:
            return {}
        strtab = [s for s in self.sections.values()][symtab["link"]]
        symbols = {}
        for i in range(symtab["size"] // 16):
            name, value, size, info, other, shndx = struct.unpack_from(
                "<IIIBBH", self.data, symtab["offset"] + i * 16)
            if name == 0:
                continue
            symbols.setdefault(self._string(strtab["offset"] + name), (value, size))
        return symbols

    def symbol(self, name):
        """Address of a symbol (plain C names, or C++ names as the compiler mangled them)."""
        if name in self.symbols:
            return self.symbols[name][0]
        raise KeyError(f"no symbol {name} in the kernel")

    def symbol_range(self, name):
        value, size = self.symbols[name]
        return value, value + size

    def budgets(self):
        """(name, start, end, used, left) for every range of the image."""
        rows = []
        for name, section, start, end in BUDGETS:
            s = self.sections.get(section)
            used = 0
            if s is not None and s["size"]:
                used = s["addr"] + s["size"] - start
            rows.append((name, start, end, used, end - start - used))
        return rows


def format_budgets(elf):
    lines = ["Kernel image budgets (bytes used / budget, bytes left):"]
    for name, start, end, used, left in elf.budgets():
        lines.append(f"  {name:<22} 0x{start:05X}-0x{end:05X}  {used:6d} / {end - start:6d}  left {left:6d}")
    return "\n".join(lines)
