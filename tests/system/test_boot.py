#!/usr/bin/env python3
"""System tests of the boot: the boot loader's checks and messages, its
calls of the BIOS disk service, and the machine state the kernel's start-up
leaves (protected mode, the GDT, a cleared screen, the boot stack, the
zero-initialised range).

Runs against the build in $TAVRINA_BUILD (default <repo>/build):
    python3 tests/system/test_boot.py
"""
import os
import shutil
import struct
import sys
import tempfile
import unittest
from collections import namedtuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from disk_edit import Floppy  # noqa: E402
from harness import build_folder, build_image  # noqa: E402
from harness.kernelinfo import KernelElf  # noqa: E402
from harness.qemu import Machine  # noqa: E402

TIMEOUT = 20.0

BOOT_SECTOR = 0x7C00
KERNEL_ENTRY = 0x21000
# The fixed image's zero area, zero bytes in KERNEL; the high region's,
# zeroed by the loader; and the room KERNEL has: up to the high zero area.
ZERO_START, ZERO_END = 0x2A000, 0x2D000
HIGH_ZERO_START, HIGH_ZERO_END = 0x3D000, 0x45000
KERNEL_ROOM = HIGH_ZERO_START - 0x20000
KERNEL_RANGE_START, KERNEL_RANGE_END = 0x20000, HIGH_ZERO_END  # the image and its zero ranges
BOOT_STACK_AT_KERNEL_MAIN = 0x1FFFB  # 0x1FFFF less the return address of the call

# The FAT12 layout of a 1.44 MB disk.
SECTOR = 512
FAT_OFFSETS = (1 * SECTOR, 10 * SECTOR)  # two copies of 9 sectors
ROOT_OFFSET = 19 * SECTOR
ROOT_ENTRIES = 224
DATA_LBA = 33  # cluster 2
ROOT_LBA, ROOT_SECTORS, ROOT_BUFFER = 19, 14, 0x7E00
FAT_LBA, FAT_SECTORS, FAT_BUFFER = 1, 9, 0x9A00
TRACK_SIDE = 18  # sectors; a cylinder is two sides
DMA_BLOCK = 0x10000  # the BIOS's DMA cannot cross a multiple of this


class DiskCall(namedtuple("DiskCall", "function count cylinder head sector drive address")):
    """One INT 13h call as the BIOS gets it; a reset (function 0) names only the drive."""

    def __repr__(self):
        if self.function != 2:
            return f"(function {self.function}, drive {self.drive})"
        return (f"(read {self.count} from C/H/S {self.cylinder}/{self.head}/{self.sector} of drive {self.drive}"
                f" to 0x{self.address:05X})")


RESET = DiskCall(0, None, None, None, None, 0, None)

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
        zero_ranges = ((ZERO_START, ZERO_END), (HIGH_ZERO_START, HIGH_ZERO_END))
        with self.boot(self.disk(), gdb=True) as machine:
            machine.run_to(BOOT_SECTOR)
            for start, end in zero_ranges:
                pre_filled = pattern(end - start)
                machine.gdb.write_memory(start, pre_filled)
                self.assertIsNone(memory_differences(machine.read_memory(start, len(pre_filled)),
                                                     pre_filled, start), "the pattern did not go in")

            registers = machine.run_to("KrnMain")
            self.assertEqual(registers["eip"], machine.symbol("KrnMain"))
            self.assertEqual(registers["esp"], BOOT_STACK_AT_KERNEL_MAIN)
            # The return address follows a near call whose target is KrnMain.
            (return_address,) = struct.unpack("<I", machine.gdb.read_memory(registers["esp"], 4))
            call = machine.gdb.read_memory(return_address - 5, 5)
            self.assertEqual(call[0], 0xE8, "KrnMain was not entered by a near call")
            (displacement,) = struct.unpack("<i", call[1:])
            self.assertEqual(return_address + displacement, machine.symbol("KrnMain"))

            for start, end in zero_ranges:
                zero_range = machine.read_memory(start, end - start)
                difference = memory_differences(zero_range, bytes(len(zero_range)), start)
                if difference:
                    self.fail(f"the zero-initialised range 0x{start:X}-0x{end:X} at KrnMain: {difference}")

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
            "one byte past 0x3D000": kernel.ljust(KERNEL_ROOM + 1, b"\0"),
            # The low 16 bits of the size (0x2000) alone would look loadable.
            "larger than 128 KB": kernel.ljust(0x22000, b"\0"),
        }
        for name, data in cases.items():
            with self.subTest(name, size=len(data)):
                image = self.disk(files=[f"{self.file('big', data)}=KERNEL"], kernel=False)
                self.assert_loader_stops(image, "Boot: KERNEL too large or empty")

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
                                     ("the last cluster leads on to a free one", chain[-1], 2800),
                                     # in a run with the file's last sectors, for a loader that
                                     # reads on to the end of the track side
                                     ("the last cluster leads on to the next", chain[-1], chain[-1] + 1)):
            with self.subTest(name):
                damaged = set_fat_entry(good, cluster, value)
                walk = [first]
                while len(walk) < sectors:
                    walk.append(fat_entry(damaged, walk[-1]))
                loaded = b"".join(damaged[(DATA_LBA + c - 2) * SECTOR:][:SECTOR] for c in walk)
                self.assert_loader_stops(self.file("damaged.img", damaged), "Boot: KERNEL damaged", loaded)


def read_call(lba, count, address):
    return DiskCall(2, count, lba // (2 * TRACK_SIDE), lba // TRACK_SIDE % 2, lba % TRACK_SIDE + 1, 0, address)


def expected_calls(chain, destination=KERNEL_RANGE_START):
    """The reads of a loader that asks for each run of a track side at once:
    the root directory, the FAT, then KERNEL's clusters, a run ending where
    the chain jumps, where a track side ends and where the destination
    reaches a 64 KB boundary."""
    runs = []
    for index, cluster in enumerate(chain):
        lba, address = DATA_LBA + cluster - 2, destination + index * SECTOR
        if runs and lba == runs[-1][0] + runs[-1][1] and lba % TRACK_SIDE and address % DMA_BLOCK:
            runs[-1][1] += 1
        else:
            runs.append([lba, 1, address])
    return ([read_call(ROOT_LBA, ROOT_SECTORS, ROOT_BUFFER), read_call(FAT_LBA, FAT_SECTORS, FAT_BUFFER)]
            + [read_call(*run) for run in runs])


def disk_call(registers):
    function, drive = registers["eax"] >> 8 & 0xFF, registers["edx"] & 0xFF
    if function != 2:
        return DiskCall(function, None, None, None, None, drive, None)
    ch, cl = registers["ecx"] >> 8 & 0xFF, registers["ecx"] & 0xFF
    return DiskCall(2, registers["eax"] & 0xFF, ch | (cl & 0xC0) << 2, registers["edx"] >> 8 & 0xFF, cl & 0x3F,
                    drive, registers["es"] * 16 + (registers["ebx"] & 0xFFFF))


def boot_symbols():
    """The boot sector's labels, from the same link as boot.bin."""
    return KernelElf(os.path.join(build_folder(), "boot.elf")).symbols


def kernel_chain(image_path):
    return Floppy(image_path).chain(b"KERNEL     ")


# Where a fragmented KERNEL lies: (first cluster, clusters) of each piece in
# chain order, then the rest in a row from FRAGMENTED_REST. The default
# disk's files end far below cluster 1000.
FRAGMENTS = (
    (1010, 5),   # sectors 1041-1045: across the track side that starts at 1044
    (1003, 2),   # back to lower clusters
    (2848, 1),   # the disk's last sector, 2879
    (2830, 4),   # sectors 2861-2864: across the start of the disk's last track side
    (1100, 1),   # one cluster left out between these two
    (1102, 1),
    (1265, 18),  # sectors 1296-1313: one whole track side
)
FRAGMENTED_REST = 1400


def fragment_kernel(path):
    """Moves KERNEL of the disk at path to the clusters of FRAGMENTS, chained
    in that order; the clusters it had are freed and blanked, so a loader
    that read them would load zeros."""
    disk = Floppy(path)
    old = disk.chain(b"KERNEL     ")
    data = b"".join(disk.sector(DATA_LBA + c - 2) for c in old)
    new = [c for first, count in FRAGMENTS for c in range(first, first + count)]
    assert len(old) > len(new), "KERNEL is too small for the fragments"
    new += range(FRAGMENTED_REST, FRAGMENTED_REST + len(old) - len(new))
    assert len(set(new)) == len(new) and all(disk.fat(c) == 0 for c in new), "a fragment's cluster is in use"
    for cluster in old:
        disk.set_fat(cluster, 0)
        disk.set_sector(DATA_LBA + cluster - 2, bytes(SECTOR))
    for index, cluster in enumerate(new):
        disk.set_sector(DATA_LBA + cluster - 2, data[index * SECTOR:(index + 1) * SECTOR])
        disk.set_fat(cluster, new[index + 1] if index + 1 < len(new) else 0xFFF)
    disk.set_first_cluster(b"KERNEL     ", new[0])
    return disk.save()


class DiskCallTest(BootTest):
    """The boot sector's INT 13h calls, seen at its two INT instructions
    through the gdb stub: one read per run of sectors on a track side, never
    across a 64 KB boundary, and a reset before each of up to three tries
    again."""

    def run_loader(self, machine, refused=(), clobber=False, destination=None):
        """Runs the boot sector (the machine stopped at its first
        instruction) until it has loaded KERNEL or stopped; returns its
        INT 13h calls in order and "loaded" or "halt".

        refused: the numbers (from 0) of the reads the BIOS refuses (the
        sector is made 0, which it rejects); clobber: the BIOS returns with
        every general register but SP changed; destination: KERNEL goes
        there instead of 0x20000 (DX, where the next sector goes, changed at
        the first run)."""
        symbols = {name: value for name, (value, _) in boot_symbols().items()}
        read, reset, first_run = symbols["biosRead"], symbols["biosReset"], symbols["loadRun"]
        with open(os.path.join(build_folder(), "boot.bin"), "rb") as f:
            sector = f.read()
        for address in (read, reset):
            self.assertEqual(sector[address - BOOT_SECTOR:][:2], b"\xcd\x13", f"no INT 13h at 0x{address:X}")
        ends = {symbols["loaded"]: "loaded", symbols["halt"]: "halt"}
        points = {read, reset, *ends}
        if clobber:
            points |= {read + 2, reset + 2}
        if destination is not None:
            points.add(first_run)
        for address in points:
            machine.gdb.set_breakpoint(address)
        calls, reads = [], 0
        while True:
            machine.gdb.cont()
            try:
                machine.gdb.wait_stop()
            except TimeoutError:
                self.fail(f"the boot sector did not end after the calls {calls}\n{machine.failure_context()}")
            registers = machine.gdb.registers()
            pc = registers["cs"] * 16 + registers["eip"]
            if pc in ends:
                return calls, ends[pc]
            if pc in (read, reset):
                calls.append(disk_call(registers))
            if pc == read:
                call = calls[-1]
                self.assertLessEqual((registers["ebx"] & 0xFFFF) + call.count * SECTOR, 0x10000,
                                     f"the offset wraps within {call}")
                if reads in refused:
                    machine.gdb.set_register("ecx", registers["ecx"] & ~0x3F)
                reads += 1
            elif pc == first_run:
                machine.gdb.set_register("edx", destination >> 4)
                machine.gdb.remove_breakpoint(pc)
                points.discard(pc)
                continue
            elif pc in (read + 2, reset + 2):
                for number, name in enumerate(("eax", "ebx", "ecx", "edx", "esi", "edi", "ebp")):
                    machine.gdb.set_register(name, 0xA5C3961E ^ number * 0x01010101)
            machine.gdb.remove_breakpoint(pc)
            machine.gdb.step()
            machine.gdb.set_breakpoint(pc)

    def test_each_run_of_a_track_side_is_one_read(self):
        # Each case: the disk, its KERNEL's bytes, where KERNEL goes, and
        # whether the BIOS changes the registers. When the loader has loaded,
        # the sectors of KERNEL's chain must be at the destination and the
        # pattern after them untouched.
        default, kernel = os.path.join(build_folder(), "tavrina.img"), kernel_bytes()
        # KERNEL_ROOM bytes reach 0x3D000, where the high zero range starts:
        # the largest KERNEL the loader takes, across 0x30000.
        full = kernel.ljust(KERNEL_ROOM, b"x")
        cases = {
            "the default disk": (default, kernel, KERNEL_RANGE_START, False),
            "a KERNEL that fills its room exactly":
                (self.disk("full.img", files=[f"{self.file('full', full)}=KERNEL"], kernel=False), full,
                 KERNEL_RANGE_START, False),
            "a KERNEL in pieces all over the disk":
                (fragment_kernel(self.disk("pieces.img")), kernel, KERNEL_RANGE_START, False),
            # 8 KB below 0x30000: a run ends there, in the middle of a track side.
            "KERNEL sent to 0x2E000, across 0x30000": (default, kernel, 0x2E000, False),
            "a BIOS that changes every register it returns": (default, kernel, KERNEL_RANGE_START, True),
        }
        for name, (image, data, destination, clobber) in cases.items():
            with self.subTest(name):
                chain = kernel_chain(image)
                with open(image, "rb") as f:
                    disk = f.read()
                loaded = b"".join(disk[(DATA_LBA + c - 2) * SECTOR:][:SECTOR] for c in chain)
                self.assertEqual(loaded[:len(data)], data, "the chain does not hold KERNEL")
                expected = expected_calls(chain, destination)
                if destination % DMA_BLOCK:
                    self.assertIn(0x30000, [c.address for c in expected if c.sector != 1],
                                  "no run of the case ends at the 64 KB boundary alone")
                filled = pattern(len(loaded) + 0x1000)
                with self.boot(image, gdb=True) as machine:
                    machine.run_to(BOOT_SECTOR)
                    machine.gdb.write_memory(destination, filled)
                    calls, end = self.run_loader(machine, clobber=clobber, destination=destination)
                    self.assertEqual(calls, expected)
                    self.assertEqual(end, "loaded")
                    memory = machine.read_memory(destination, len(filled))
                difference = memory_differences(memory, loaded + filled[len(loaded):], destination)
                if difference:
                    self.fail(f"KERNEL's sectors at 0x{destination:X}: {difference}")

    def test_the_default_disk_takes_one_read_per_track_side_of_kernel(self):
        # mkimage copies KERNEL first onto an empty disk: its clusters lie
        # in a row from cluster 2, so that its reads are the fewest.
        image = os.path.join(build_folder(), "tavrina.img")
        chain = kernel_chain(image)
        self.assertEqual(chain, list(range(2, 2 + -(-len(kernel_bytes()) // SECTOR))))
        track_sides = {(DATA_LBA + c - 2) // TRACK_SIDE for c in chain}
        with self.boot(image, gdb=True) as machine:
            calls, end = self.run_loader(machine)
        self.assertEqual(end, "loaded")
        self.assertEqual(len(calls), 1 + 1 + len(track_sides), calls)

    def test_a_refused_read_is_reset_and_tried_again_up_to_three_times(self):
        image = os.path.join(build_folder(), "tavrina.img")
        reads = expected_calls(kernel_chain(image))
        # Each case: how often each read (by its place among the reads) is
        # refused in a row, and whether the BIOS changes the registers.
        cases = {
            "the root directory's first try": ({0: 1}, False),
            "three tries of the first KERNEL read": ({2: 3}, False),
            "one try each of the FAT and the last KERNEL read, by a BIOS that changes every register it returns":
                ({1: 1, len(reads) - 1: 1}, True),
            "four tries of the FAT": ({1: 4}, False),
        }
        for name, (refusals, clobber) in cases.items():
            with self.subTest(name):
                expected, refused = [], []
                for place, call in enumerate(reads):
                    for _ in range(refusals.get(place, 0)):
                        refused.append(sum(1 for c in expected if c.function == 2))
                        expected += [call, RESET]
                    if refusals.get(place, 0) > 3:
                        break
                    expected.append(call)
                with self.boot(image, gdb=True) as machine:
                    calls, end = self.run_loader(machine, refused=refused, clobber=clobber)
                    self.assertEqual(calls, expected)
                    if max(refusals.values()) > 3:
                        self.assertEqual(end, "halt")
                        self.assert_message_row(machine, "Boot: disk read error")
                    else:
                        self.assertEqual(end, "loaded")
                        self.assertEqual(machine.read_memory(KERNEL_RANGE_START, len(kernel_bytes())),
                                         kernel_bytes())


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
