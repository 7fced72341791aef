"""The kernel's records as the compiler laid them out: sizes and member
offsets of every named struct, union and class, read from the DWARF debug
information of the kernel ELF (.debug_info, .debug_abbrev and the string
sections), so that a test reads a record at the offsets the kernel uses
instead of numbers of its own.

Standard library only. DWARF versions 4 and 5 in the 32-bit format, as gcc
emits them for the kernel.

    types = KernelTypes("build/kernel.elf")
    types.size("PsThread"), types.offset("PsThread", "tss.eip")
"""
import struct

from .kernelinfo import KernelElf

TAG_CLASS, TAG_MEMBER, TAG_STRUCTURE, TAG_UNION = 0x02, 0x0D, 0x13, 0x17
RECORD_TAGS = (TAG_CLASS, TAG_STRUCTURE, TAG_UNION)
# Tags that only qualify or rename the type they name.
ALIAS_TAGS = (0x16, 0x26, 0x35)  # typedef, const, volatile
AT_NAME, AT_BYTE_SIZE, AT_MEMBER_LOCATION, AT_DECLARATION, AT_TYPE = 0x03, 0x0B, 0x38, 0x3C, 0x49
OP_PLUS_UCONST = 0x23

# Forms of a fixed size in bytes (the 32-bit format); "address" is the
# unit's address size.
FIXED_FORMS = {
    0x01: "address", 0x05: 2, 0x06: 4, 0x07: 8, 0x0B: 1, 0x0C: 1, 0x0E: 4, 0x10: 4, 0x11: 1, 0x12: 2,
    0x13: 4, 0x14: 8, 0x17: 4, 0x1C: 4, 0x1D: 4, 0x1E: 16, 0x1F: 4, 0x20: 8,
    0x24: 8, 0x29: 1, 0x2A: 2, 0x2B: 3, 0x2C: 4,
}
# (The string-index forms are left out: they need .debug_str_offsets, which
# gcc does not emit here; a unit that used them is refused, not misread.)
ULEB_FORMS = (0x0F, 0x15, 0x1B, 0x22, 0x23)
BLOCK_FORMS = {0x03: 2, 0x04: 4, 0x09: None, 0x0A: 1, 0x18: None}  # length bytes; None: a ULEB length
FORM_SDATA, FORM_STRING, FORM_INDIRECT, FORM_IMPLICIT_CONST, FORM_FLAG_PRESENT = 0x0D, 0x08, 0x16, 0x21, 0x19
FORM_STRP, FORM_LINE_STRP, FORM_REF_ADDR = 0x0E, 0x1F, 0x10
UNIT_RELATIVE_REFS = (0x11, 0x12, 0x13, 0x14, 0x15)


def uleb(data, offset):
    value = shift = 0
    while True:
        byte = data[offset]
        offset += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, offset


def sleb(data, offset):
    value, end = uleb(data, offset)
    bits = 7 * (end - offset)
    return (value - (1 << bits) if value >> (bits - 1) & 1 else value), end


class Record:
    """One record type: its size and its members' offsets by name."""

    def __init__(self, name, size):
        self.name = name
        self.size = size
        self.members = {}  # name: (offset, DIE offset of its type)

    def layout(self):
        return self.size, {name: offset for name, (offset, _) in self.members.items()}


class KernelTypes:
    def __init__(self, path):
        elf = KernelElf(path)
        self.path = path
        self.sections = {name: elf.data[s["offset"]:s["offset"] + s["size"]]
                         for name, s in elf.sections.items() if name.startswith(".debug_")}
        if ".debug_info" not in self.sections:
            raise ValueError(f"{path}: no debug information (build with -g)")
        self.dies = {}  # DIE offset: (tag, {attribute: value}, [child DIE offsets])
        self._read_units()
        self.records = {}  # name: [Record, one per distinct layout]
        for offset, (tag, attributes, _) in self.dies.items():
            if tag in RECORD_TAGS and AT_NAME in attributes and not attributes.get(AT_DECLARATION):
                record = self._record(offset)
                known = self.records.setdefault(record.name, [])
                if all(r.layout() != record.layout() for r in known):
                    known.append(record)

    # --- Questions -----------------------------------------------------------

    def record(self, name):
        records = self.records.get(name)
        if not records:
            raise KeyError(f"no record {name} in {self.path}")
        if len(records) > 1:
            raise KeyError(f"{name} has {len(records)} different layouts in {self.path}")
        return records[0]

    def size(self, name):
        return self.record(name).size

    def offset(self, name, path):
        """Offset of a member in a record; "a.b" follows member a into its type."""
        record, total = self.record(name), 0
        for step, member in enumerate(path.split(".")):
            if step:
                inner = self._strip(type_offset)
                if self.dies[inner][0] not in RECORD_TAGS:
                    raise KeyError(f"{path.split('.')[step - 1]} of {record.name} is not a record")
                record = self._record(inner)
            if member not in record.members:
                raise KeyError(f"no member {member} in {record.name}")
            offset, type_offset = record.members[member]
            total += offset
        return total

    # --- Reading ---------------------------------------------------------------

    def _record(self, offset):
        tag, attributes, children = self.dies[offset]
        record = Record(attributes.get(AT_NAME), attributes.get(AT_BYTE_SIZE))
        for child in children:
            child_tag, child_attributes, _ = self.dies[child]
            if child_tag != TAG_MEMBER or AT_TYPE not in child_attributes:
                continue
            location = self._location(child_attributes.get(AT_MEMBER_LOCATION, 0))
            if AT_NAME in child_attributes:
                record.members[child_attributes[AT_NAME]] = (location, child_attributes[AT_TYPE])
            else:
                # An anonymous union or struct: its members are the record's.
                inner = self._record(self._strip(child_attributes[AT_TYPE]))
                for name, (inner_offset, type_offset) in inner.members.items():
                    record.members.setdefault(name, (location + inner_offset, type_offset))
        return record

    @staticmethod
    def _location(value):
        if isinstance(value, int):
            return value
        # An expression (older DWARF): DW_OP_plus_uconst n.
        if value[:1] == bytes([OP_PLUS_UCONST]):
            return uleb(value, 1)[0]
        raise ValueError(f"member location {value.hex()} is not a constant")

    def _strip(self, offset):
        """The DIE of a type with its typedefs and qualifiers taken off."""
        while self.dies[offset][0] in ALIAS_TAGS:
            offset = self.dies[offset][1][AT_TYPE]
        return offset

    def _string(self, section, offset):
        data = self.sections[section]
        return data[offset:data.index(b"\0", offset)].decode("utf-8", "replace")

    def _read_units(self):
        info = self.sections[".debug_info"]
        unit = 0
        while unit < len(info):
            (length,) = struct.unpack_from("<I", info, unit)
            if length >= 0xFFFFFFF0:
                raise ValueError(f"{self.path}: 64-bit DWARF is not read")
            (version,) = struct.unpack_from("<H", info, unit + 4)
            if version >= 5:
                _, address_size, abbrev_offset = struct.unpack_from("<BBI", info, unit + 6)
                offset = unit + 12
            else:
                abbrev_offset, address_size = struct.unpack_from("<IB", info, unit + 6)
                offset = unit + 11
            end = unit + 4 + length
            self._read_dies(info, offset, end, unit, address_size, self._abbreviations(abbrev_offset))
            unit = end

    def _abbreviations(self, offset):
        data = self.sections[".debug_abbrev"]
        table = {}
        while True:
            code, offset = uleb(data, offset)
            if code == 0:
                return table
            tag, offset = uleb(data, offset)
            has_children = data[offset]
            offset += 1
            attribute_forms = []
            while True:
                attribute, offset = uleb(data, offset)
                form, offset = uleb(data, offset)
                if attribute == 0 and form == 0:
                    break
                constant = None
                if form == FORM_IMPLICIT_CONST:
                    constant, offset = sleb(data, offset)
                attribute_forms.append((attribute, form, constant))
            table[code] = (tag, has_children, attribute_forms)

    def _read_dies(self, info, offset, end, unit, address_size, abbreviations):
        parents = []  # the children lists of the DIEs whose children are being read
        while offset < end:
            die = offset
            code, offset = uleb(info, offset)
            if code == 0:
                if parents:
                    parents.pop()
                continue
            tag, has_children, attribute_forms = abbreviations[code]
            attributes = {}
            for attribute, form, constant in attribute_forms:
                value, offset = self._value(info, offset, form, constant, unit, address_size)
                attributes[attribute] = value
            children = []
            self.dies[die] = (tag, attributes, children)
            if parents:
                parents[-1].append(die)
            if has_children:
                parents.append(children)

    def _value(self, data, offset, form, constant, unit, address_size):
        if form == FORM_INDIRECT:
            form, offset = uleb(data, offset)
        if form == FORM_IMPLICIT_CONST:
            return constant, offset
        if form == FORM_FLAG_PRESENT:
            return 1, offset
        if form == FORM_STRING:
            end = data.index(b"\0", offset)
            return data[offset:end].decode("utf-8", "replace"), end + 1
        if form == FORM_SDATA:
            return sleb(data, offset)
        if form in ULEB_FORMS:
            value, offset = uleb(data, offset)
        elif form in BLOCK_FORMS:
            width = BLOCK_FORMS[form]
            if width is None:
                length, offset = uleb(data, offset)
            else:
                length = int.from_bytes(data[offset:offset + width], "little")
                offset += width
            return data[offset:offset + length], offset + length
        elif form in FIXED_FORMS:
            width = address_size if FIXED_FORMS[form] == "address" else FIXED_FORMS[form]
            value = int.from_bytes(data[offset:offset + width], "little")
            offset += width
        else:
            raise ValueError(f"{self.path}: DWARF form 0x{form:02X} is not read")
        if form == FORM_STRP:
            value = self._string(".debug_str", value)
        elif form == FORM_LINE_STRP:
            value = self._string(".debug_line_str", value)
        elif form in UNIT_RELATIVE_REFS:
            value += unit
        return value, offset
