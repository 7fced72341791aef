#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_fat12: well-formed compact disk images.

The compact form is the fuzz target's input: a byte naming the floppy
request that fails (0 = none), a byte choosing the first piece size, the
root directory (7168 bytes), the first FAT (4608 bytes), then the data area
from cluster 2 on, up to the last cluster the seed uses.

Usage: fat12_seeds.py OUTPUT_DIRECTORY
"""
import os
import struct
import sys

SECTOR = 512
ROOT_BYTES = 14 * SECTOR
FAT_BYTES = 9 * SECTOR


class Volume:
    def __init__(self):
        self.root = bytearray(ROOT_BYTES)
        self.fat = bytearray(FAT_BYTES)
        self.clusters = {}
        self.set_fat(0, 0xFF0)
        self.set_fat(1, 0xFFF)

    def set_fat(self, cluster, value):
        at = cluster * 3 // 2
        if cluster % 2 == 0:
            self.fat[at] = value & 0xFF
            self.fat[at + 1] = (self.fat[at + 1] & 0xF0) | (value >> 8 & 0x0F)
        else:
            self.fat[at] = (self.fat[at] & 0x0F) | (value << 4 & 0xF0)
            self.fat[at + 1] = value >> 4 & 0xFF

    def entry(self, index, name, attribute, cluster, size, time=0x6000, date=0x5A21):
        assert len(name) == 11
        self.root[index * 32:index * 32 + 32] = (
            name + bytes([attribute]) + bytes(10)
            + struct.pack("<HHHI", time, date, cluster, size))

    def file(self, index, name, size, clusters, attribute=0x20):
        """A file on clusters in chain order, its bytes a counting pattern."""
        self.entry(index, name, attribute, clusters[0] if clusters else 0, size)
        for i, cluster in enumerate(clusters):
            self.set_fat(cluster, clusters[i + 1] if i + 1 < len(clusters) else 0xFFF)
            self.clusters[cluster] = bytes((index * 37 + i * SECTOR + j) & 0xFF for j in range(SECTOR))

    def compact(self, failing_request=0, piece_start=0):
        last = max(self.clusters, default=1)
        data = bytearray((last - 1) * SECTOR)
        for cluster, contents in self.clusters.items():
            data[(cluster - 2) * SECTOR:(cluster - 1) * SECTOR] = contents
        return bytes([failing_request, piece_start]) + bytes(self.root) + bytes(self.fat) + bytes(data)


def typical():
    volume = Volume()
    volume.entry(0, b"TAVRINA    ", 0x08, 0, 0)
    volume.file(1, b"KERNEL     ", 3 * SECTOR - 10, [2, 3, 4], attribute=0x27)
    volume.file(2, b"README  TXT", 600, [5, 6])
    volume.file(3, b"HELLO   EXE", 1024, [7, 8])
    volume.entry(4, b"\xe5LD     TXT", 0x20, 9, 100)
    volume.entry(5, bytes(11), 0, 0, 0)
    volume.file(6, b"PICTURE BMP", 5 * SECTOR + 1, [12, 10, 15, 11, 14, 13])
    volume.entry(7, b"EMPTY   TXT", 0x20, 0, 0)
    volume.entry(8, b"SUBDIR     ", 0x10, 16, 0)
    volume.entry(9, b"A\x00B\x00C\x00D\x00E\x00F", 0x0F, 0, 0xFFFFFFFF)
    volume.file(10, b"lower   txt", 10, [17])
    volume.file(11, b"MY FILE TXT", 513, [18, 19])
    return volume


def damaged():
    volume = Volume()
    volume.file(0, b"LOOP    BIN", 4000, [2, 3])
    volume.set_fat(3, 2)
    volume.file(1, b"SHORT   BIN", 5000, [4, 5])
    volume.file(2, b"PAST    BIN", 2000, [6])
    volume.set_fat(6, 2849)
    volume.entry(3, b"FAR     BIN", 0x20, 3000, 700)
    volume.entry(4, b"HUGE    BIN", 0x20, 7, 0xFFFFFFFF)
    volume.set_fat(7, 7)
    volume.entry(5, b"ONE     BIN", 0x20, 1, 700)
    # A chain that comes back to its second cluster, under a size that
    # never stops it.
    volume.file(6, b"RHO     BIN", 0xFFFFFFFF, [8, 9, 10, 11])
    volume.set_fat(11, 9)
    return volume


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: fat12_seeds.py OUTPUT_DIRECTORY")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "typical": typical().compact(),
        "typical-pieces": typical().compact(piece_start=5),
        "typical-refused-read": typical().compact(failing_request=5),
        "damaged": damaged().compact(piece_start=2),
        "empty": Volume().compact(),
    }
    for name, contents in seeds.items():
        with open(os.path.join(out, name), "wb") as seed:
            seed.write(contents)


if __name__ == "__main__":
    main()
