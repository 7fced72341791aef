#!/usr/bin/env python3
"""System tests of the boot: the boot loader's checks and messages, and the
machine state the kernel's start-up leaves (protected mode, the GDT, a
cleared screen, the boot stack, the zero-initialised range).

Runs against the build in $TAVRINA_BUILD (default <repo>/build):
    python3 tests/system/test_boot.py
"""
import os
import shutil
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from qemu_harness import Machine, build_folder, build_image  # noqa: E402

TIMEOUT = 20.0

BOOT_SECTOR = 0x7C00
KERNEL_ENTRY = 0x21000
ZERO_START, ZERO_END = 0x2A000, 0x2D000
KERNEL_RANGE_START, KERNEL_RANGE_END = 0x20000, ZERO_END  # the image and its zero range
BOOT_STACK_AT_KERNEL_MAIN = 0x1FFFB  # 0x1FFFF less the return address of the call

# The FAT12 layout of a 1.44 MB disk.
SECTOR = 512
FAT_OFFSETS = (1 * SECTOR, 10 * SECTOR)  # two copies of 9 sectors
ROOT_OFFSET = 19 * SECTOR
ROOT_ENTRIES = 224
DATA_LBA = 33  # cluster 2

GDT_BYTES = bytes.fromhex(" ".join([
    "4F00 0880 0200",           # pseudo-descriptor: limit 0x4F, base 0x28008
    "0000",                     # padding, so that the GDT is 8-byte aligned
    "00 00 00 00 00 00 00 00",  # 0x00 null
    "FF FF 00 00 00 9A CF 00",  # 0x08 kernel code
    "FF FF 00 00 00 92 CF 00",  # 0x10 kernel data
    "FF 00 00 00 10 FA CF 00",  # 0x18 user code, base 0x100000
    "FF 00 00 00 10 F2 CF 00",  # 0x20 user data, base 0x100000
    "67 00 00 00 00 89 00 00",  # 0x28 TSS of the running thread
    "67 00 00 00 00 89 00 00",  # 0x30 TSS of the start-up context
    "67 00 00 00 00 89 00 00",  # 0x38 TSS of the timer task
    "67 00 00 00 00 89 00 00",  # 0x40 TSS of the yield task
    "00 00 00 00 01 EC 00 00",  # 0x48 call gate
]))
CODE_AND_DATA_DESCRIPTORS = (1, 2, 3, 4)  # the CPU sets the accessed bit of these


def pattern(size):
    """Bytes that are never zero and not a simple repetition."""
    return bytes(((i * 7 + 0x5A) % 255) + 1 for i in range(size))


def memory_differences(actual, expected, base):
    """None when equal, else a short account of where the bytes differ."""
    if actual == expected:
        return None
    changed = [i for i, (a, b) in enumerate(zip(actual, expected)) if a != b]
    first = changed[0] if changed else min(len(actual), len(expected))
    return (f"{len(changed)} bytes differ (lengths {len(actual)} and {len(expected)}); from 0x{base + first:X}:\n"
            f"  expected {expected[first:first + 16].hex(' ')}\n"
            f"  actual   {actual[first:first + 16].hex(' ')}")


def descriptor_lines(table):
    """The pseudo-descriptor and GDT as one line per 8 bytes, so that a
    mismatch names the descriptor."""
    return "\n".join(f"0x{0x28000 + i:05X}: {table[i:i + 8].hex(' ')}" for i in range(0, len(table), 8))


def kernel_bytes():
    with open(os.path.join(build_folder(), "KERNEL"), "rb") as f:
        return f.read()


class BootTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrina-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def disk(self, name="disk.img", files=(), kernel=True):
        return build_image(self.path(name), files, kernel)

    def file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def boot(self, image, **options):
        return Machine(image, timeout=TIMEOUT, **options)

    def assert_message_row(self, machine, message):
        """The loader's message stands alone at the start of a row (the BIOS
        cursor was at column 0 after its own text)."""
        screen = machine.wait_for_text(message)
        rows = [screen.row_text(r) for r in range(25)]
        if message.ljust(80) not in rows:
            self.fail(f"{message!r} is not alone on its row\n{machine.failure_context()}")

    def assert_loader_stops(self, image, message, loaded=b""):
        """Boots image up to the loader's message. The kernel's range is
        filled with a pattern at the boot sector's first instruction; the
        loader must have put exactly `loaded` at 0x20000 and left the rest
        of the pattern (the zero range too: it zeroes only a loaded kernel)."""
        filled = pattern(KERNEL_RANGE_END - KERNEL_RANGE_START)
        with self.boot(image, gdb=True) as machine:
            machine.run_to(BOOT_SECTOR)
            machine.gdb.write_memory(KERNEL_RANGE_START, filled)
            machine.gdb.cont()
            self.assert_message_row(machine, message)
            expected = loaded + filled[len(loaded):]
            actual = machine.read_memory(KERNEL_RANGE_START, len(expected))
            difference = memory_differences(actual, expected, KERNEL_RANGE_START)
            if difference:
                self.fail(f"0x{KERNEL_RANGE_START:X}-0x{KERNEL_RANGE_END:X} after the loader stopped "
                          f"(expected {len(loaded)} loaded bytes, then the pattern): {difference}")


class StartUpTest(BootTest):
    def test_protected_mode_registers_after_start_up(self):
        with self.boot(self.disk(), gdb=True) as machine:
            machine.run_to_end_of_start_up()
            registers = machine.registers()
            self.assertEqual(registers["CR0"] & 1, 1, "CR0.PE is clear")
            self.assertEqual(registers["CS"], 0x0008)
            for name in ("DS", "ES", "FS", "GS", "SS"):
                self.assertEqual(registers[name], 0x0010, name)
            self.assertEqual((registers["GDT_BASE"], registers["GDT_LIMIT"]), (0x28008, 0x4F))

    def test_gdt_bytes_as_the_kernel_starts(self):
        # At KrnMain: the task manager rewrites slots 5 to 8 later on.
        with self.boot(self.disk(), gdb=True) as machine:
            machine.run_to("KrnMain")
            self.assertEqual(machine.symbol_range("KrnGdt"), (0x28000, 0x28000 + len(GDT_BYTES)))
            actual = bytearray(machine.read_memory(0x28000, len(GDT_BYTES)))
            for slot in CODE_AND_DATA_DESCRIPTORS:
                actual[8 + slot * 8 + 5] &= 0xFE
            self.assertMultiLineEqual(descriptor_lines(bytes(actual)), descriptor_lines(GDT_BYTES))

    def test_screen_blank_and_cursor_home_after_start_up(self):
        # Before the kernel runs, every cell and the cursor words get values
        # the kernel must overwrite, so a kernel that clears only part of the
        # screen, or leaves the cursor, fails.
        with self.boot(self.disk(), gdb=True) as machine:
            machine.run_to(KERNEL_ENTRY)
            machine.write_text_buffer(b"#\x1e" * 2000)
            machine.gdb.write_memory(machine.symbol("KrnpCursorColumn"), struct.pack("<H", 37))
            machine.gdb.write_memory(machine.symbol("KrnpCursorRow"), struct.pack("<H", 12))
            self.assertEqual(machine.cursor(), (37, 12))
            machine.run_to_end_of_start_up()
            machine.assert_screen([], attribute=0x07)
            self.assertEqual(machine.cursor(), (0, 0))

    def test_boot_stack_and_zeroed_range_at_kernel_main(self):
        # SeaBIOS zeroes conventional memory before it loads the boot sector,
        # so a pattern put there when QEMU starts is gone by then; it is put
        # in at the boot sector's first instruction instead.
        pre_filled = pattern(ZERO_END - ZERO_START)
        with self.boot(self.disk(), gdb=True) as machine:
            machine.run_to(BOOT_SECTOR)
            machine.gdb.write_memory(ZERO_START, pre_filled)
            self.assertIsNone(memory_differences(machine.read_memory(ZERO_START, len(pre_filled)),
                                                 pre_filled, ZERO_START), "the pattern did not go in")

            registers = machine.run_to("KrnMain")
            self.assertEqual(registers["eip"], machine.symbol("KrnMain"))
            self.assertEqual(registers["esp"], BOOT_STACK_AT_KERNEL_MAIN)
            # The return address follows a near call whose target is KrnMain.
            (return_address,) = struct.unpack("<I", machine.gdb.read_memory(registers["esp"], 4))
            call = machine.gdb.read_memory(return_address - 5, 5)
            self.assertEqual(call[0], 0xE8, "KrnMain was not entered by a near call")
            (displacement,) = struct.unpack("<i", call[1:])
            self.assertEqual(return_address + displacement, machine.symbol("KrnMain"))

            zero_range = machine.read_memory(ZERO_START, ZERO_END - ZERO_START)
            difference = memory_differences(zero_range, bytes(len(zero_range)), ZERO_START)
            if difference:
                self.fail(f"the zero-initialised range at KrnMain: {difference}")

    def test_pattern_in_zero_range_survives_when_loader_stops(self):
        # The control of the test above: with no KERNEL the loader stops
        # before its zeroing, and the pattern is still there afterwards, so
        # neither the BIOS disk services nor the loader's directory and FAT
        # reads clear that range by chance.
        self.assert_loader_stops(self.disk(kernel=False), "Boot: KERNEL not found")


class LoaderMessageTest(BootTest):
    def test_disk_without_kernel(self):
        # Names close to KERNEL must not be taken for it.
        other = self.file("other", b"not a kernel\r\n")
        image = self.disk(kernel=False, files=[f"{other}=KERNEL.BIN", f"{other}=KERNELS", f"{other}=KERNE"])
        with self.boot(image) as machine:
            self.assert_message_row(machine, "Boot: KERNEL not found")

    def test_kernel_entry_that_is_not_a_file(self):
        image = self.disk(kernel=False, files=[f"{self.file('kernel', kernel_bytes())}=KERNEL"])
        with open(image, "rb") as f:
            good = f.read()
        for name, attribute in (("a directory", 0x10), ("the volume label", 0x08)):
            with self.subTest(name):
                patched = bytearray(good)
                patched[kernel_entry_offset(good) + 11] = attribute
                self.assert_loader_stops(self.file("patched.img", patched), "Boot: KERNEL not found")

    def test_kernel_of_a_size_that_cannot_be_loaded(self):
        kernel = kernel_bytes()
        cases = {
            "empty": b"",
            "only the header": kernel[:0x1000],
            "one byte past 0x2A000": kernel.ljust(0xA001, b"\0"),
            # The low 16 bits of the size (0x2000) alone would look loadable.
            "larger than 64 KB": kernel.ljust(0x12000, b"\0"),
        }
        for name, data in cases.items():
            with self.subTest(name, size=len(data)):
                image = self.disk(files=[f"{self.file('big', data)}=KERNEL"], kernel=False)
                self.assert_loader_stops(image, "Boot: KERNEL too large or empty")

    def test_kernel_that_fills_its_room_exactly(self):
        # 0xA000 bytes reach 0x2A000, where the zero range starts: the largest
        # KERNEL the loader takes, all of it loaded.
        data = kernel_bytes().ljust(0xA000, b"\0")
        image = self.disk(files=[f"{self.file('full', data)}=KERNEL"], kernel=False)
        with self.boot(image, gdb=True) as machine:
            machine.run_to(KERNEL_ENTRY)
            self.assertEqual(machine.read_memory(KERNEL_RANGE_START, len(data)), data)

    def test_damaged_cluster_chain(self):
        with open(self.disk(), "rb") as f:
            good = f.read()
        first = kernel_first_cluster(good)
        self.assertGreaterEqual(fat_entry(good, first), 2, "KERNEL fits in one cluster: no chain to damage")
        first_cluster_bytes = kernel_bytes()[:SECTOR]
        cases = {
            "next cluster free (0x000)": 0x000,
            "next cluster reserved (0x001)": 0x001,
            "next cluster bad (0xFF7)": 0xFF7,
            "next cluster past the disk (2849)": 2849,
        }
        # The loader must stop before it reads the bad cluster: only the
        # first cluster is at 0x20000.
        for name, value in cases.items():
            with self.subTest(name):
                image = self.file("damaged.img", set_fat_entry(good, first, value))
                self.assert_loader_stops(image, "Boot: KERNEL damaged", first_cluster_bytes)
        for cluster in (0, 1):
            with self.subTest(f"first cluster {cluster} in the directory entry"):
                image = self.file("damaged.img", set_first_cluster(good, cluster))
                self.assert_loader_stops(image, "Boot: KERNEL damaged")
        # A chain that loops, or goes on past the file's last cluster, gives
        # as many sectors as the size asks for, but not the file's: the
        # loader reads them (the count bounds it) and then refuses to start.
        chain = [first]
        while fat_entry(good, chain[-1]) < 0xFF8:
            chain.append(fat_entry(good, chain[-1]))
        sectors = -(-len(kernel_bytes()) // SECTOR)
        self.assertEqual(len(chain), sectors)
        for name, cluster, value in (("the third cluster leads back to the first", chain[2], first),
                                     ("the last cluster leads on to a free one", chain[-1], 2800)):
            with self.subTest(name):
                damaged = set_fat_entry(good, cluster, value)
                walk = [first]
                while len(walk) < sectors:
                    walk.append(fat_entry(damaged, walk[-1]))
                loaded = b"".join(damaged[(DATA_LBA + c - 2) * SECTOR:][:SECTOR] for c in walk)
                self.assert_loader_stops(self.file("damaged.img", damaged), "Boot: KERNEL damaged", loaded)


def kernel_entry_offset(image):
    for i in range(ROOT_ENTRIES):
        offset = ROOT_OFFSET + i * 32
        if image[offset:offset + 11] == b"KERNEL     ":
            return offset
    raise AssertionError("no KERNEL in the root directory")


def kernel_first_cluster(image):
    return struct.unpack_from("<H", image, kernel_entry_offset(image) + 26)[0]


def set_first_cluster(image, cluster):
    patched = bytearray(image)
    struct.pack_into("<H", patched, kernel_entry_offset(image) + 26, cluster)
    return bytes(patched)


def fat_entry(image, cluster):
    (pair,) = struct.unpack_from("<H", image, FAT_OFFSETS[0] + cluster * 3 // 2)
    return pair >> 4 if cluster & 1 else pair & 0x0FFF


def set_fat_entry(image, cluster, value):
    """The image with one 12-bit FAT entry changed in both copies."""
    patched = bytearray(image)
    for fat in FAT_OFFSETS:
        offset = fat + cluster * 3 // 2
        (pair,) = struct.unpack_from("<H", patched, offset)
        if cluster & 1:
            pair = (pair & 0x000F) | (value << 4)
        else:
            pair = (pair & 0xF000) | value
        struct.pack_into("<H", patched, offset, pair)
    return bytes(patched)


if __name__ == "__main__":
    unittest.main()
