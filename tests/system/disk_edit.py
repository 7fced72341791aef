"""Byte edits of a built floppy image, for disks a formatter would never
write: chains that loop or end early, first clusters that name no data,
sizes that do not match the chain. The layout is the fixed one of a 1.44 MB
disk: two FATs of 9 sectors from sector 1, the root directory's 224 entries
from sector 19, cluster n at sector n + 31."""
import struct

SECTOR = 512
FAT_OFFSETS = (1 * SECTOR, 10 * SECTOR)
ROOT_OFFSET = 19 * SECTOR
ROOT_ENTRIES = 224


class Floppy:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.bytes = bytearray(f.read())

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.bytes)
        return self.path

    def entry(self, name):
        """The offset of the root-directory entry stored as name (8 + 3
        bytes, blank padded, e.g. b"LOOP    TXT")."""
        for i in range(ROOT_ENTRIES):
            offset = ROOT_OFFSET + 32 * i
            if self.bytes[offset:offset + 11] == name:
                return offset
        raise KeyError(name)

    def first_cluster(self, name):
        return struct.unpack_from("<H", self.bytes, self.entry(name) + 26)[0]

    def set_first_cluster(self, name, cluster):
        struct.pack_into("<H", self.bytes, self.entry(name) + 26, cluster)

    def set_size(self, name, size):
        struct.pack_into("<I", self.bytes, self.entry(name) + 28, size)

    def set_times(self, time, date):
        """One write time and date on every used entry (mtools writes today's)."""
        for i in range(ROOT_ENTRIES):
            offset = ROOT_OFFSET + 32 * i
            if self.bytes[offset] not in (0x00, 0xE5):
                struct.pack_into("<HH", self.bytes, offset + 22, time, date)

    def fat(self, cluster):
        at = FAT_OFFSETS[0] + cluster * 3 // 2
        word = struct.unpack_from("<H", self.bytes, at)[0]
        return word >> 4 if cluster % 2 else word & 0xFFF

    def set_fat(self, cluster, value):
        """Both FATs, as a formatter keeps them."""
        for fat in FAT_OFFSETS:
            at = fat + cluster * 3 // 2
            word = struct.unpack_from("<H", self.bytes, at)[0]
            if cluster % 2:
                word = (word & 0x000F) | (value << 4)
            else:
                word = (word & 0xF000) | value
            struct.pack_into("<H", self.bytes, at, word)

    def chain(self, name):
        """The clusters of a file as the formatter chained them."""
        clusters = [self.first_cluster(name)]
        while 2 <= self.fat(clusters[-1]) <= 0xFEF:
            clusters.append(self.fat(clusters[-1]))
        return clusters

    def sector(self, lba):
        return self.bytes[lba * SECTOR:(lba + 1) * SECTOR]

    def set_sector(self, lba, data):
        assert len(data) == SECTOR
        self.bytes[lba * SECTOR:(lba + 1) * SECTOR] = data
