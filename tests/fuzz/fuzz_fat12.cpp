// Fuzzing the FAT12 reader with disk images: the reader mounts the image,
// walks the directory, and opens every listed entry under its built name and
// reads it to the end in pieces of varying size. The sanitizers catch stray
// reads and writes; the checks below catch results the reader must never
// give. Whatever the FAT holds, a file gives the bytes of the distinct
// clusters of its chain, in the chain's order, up to its size: no more, no
// other, and (unless a floppy request failed) no fewer; and it costs at most
// one floppy request for each of those clusters, the open included. This
// target walks the chains itself, from the input's FAT.
//
// The input is a compact image, the regions the reader looks at one after
// the other (fat12_seeds.py writes seeds in this form):
//   byte 0          the floppy request that fails (1 = the FAT's, 0 = none)
//   byte 1          where the sequence of piece sizes starts
//   7168 bytes      the root directory, sectors 19-32
//   4608 bytes      the first FAT, sectors 1-9
//   the rest        the data area from sector 33 (cluster 2) on
// A short input leaves the rest of its regions zero, so it still mounts.
//
// The simulated machine and its pool are set up once, not for every input:
// an input changes only the first blocks of the pool (one record is open at
// a time, taken from an empty pool), the reader's two buffers (every mount
// reads both whole before anything looks at them), the text screen and the
// port log. Each input brings back what matters of those: the pool's record
// and first descriptors, zero record blocks, the cursor at the top and an
// empty log. The floppy double reads sectors straight from the input.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "console/console.h"
#include "console/console_internal.h"
#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "mm/memory.h"
#include "mm/memory_internal.h"
#include "tests/host/sim/sim_machine.h"
#include "tests/fuzz/fuzz_check.h"

extern const char FUZZ_TARGET[] = "fuzz_fat12";

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t DISK_SECTORS = 2880;
constexpr uint16_t FIRST_DATA_CLUSTER = 2;
constexpr uint16_t LAST_DATA_CLUSTER = 2848;
constexpr uint32_t FIRST_DATA_SECTOR = 33; // cluster 2's
// Far above what any file may give: a file past either has a read that
// never ends, not merely one that gives too much.
constexpr uint32_t RUNAWAY_BYTES = LAST_DATA_CLUSTER * SECTOR;
constexpr uint32_t RUNAWAY_REQUESTS = LAST_DATA_CLUSTER;
constexpr uint32_t GUARD_BYTES = 64;
// Every open walks the directory up to its entry, so opening all 224 would
// cost some 25,000 entry names per input for no new ground: the open and
// the read are the same code whichever entry they serve. The first listed
// entries are opened and read to the end (the fuzzer moves any entry there).
constexpr uint32_t OPENED_FILES = 8;
// The pool blocks cleared for every input: room for any open record.
constexpr uint32_t RECORD_BLOCKS = 8;

// Where the input's regions lie on the disk, in the order the input holds them.
struct Region {
    uint32_t firstSector;
    uint32_t sectors;
};
const Region regions[] = {
    {19, FS_ROOT_BYTES / SECTOR},
    {1, FS_FAT_BYTES / SECTOR},
    {33, DISK_SECTORS - 33},
};
constexpr uint32_t FAT_AT = FS_ROOT_BYTES;

const uint8_t* disk;
size_t diskBytes;
uint32_t requestCount;
uint32_t failingRequest;

MemPoolInfoRecord freshPool;
MemPoolBlk freshDescriptors[RECORD_BLOCKS];

const uint32_t pieceSizes[] = {1, 511, 512, 513, 100, 2000, 37, 1024, 3, 4096, 256, 600};

// Copies count bytes from offset of the input; zero past its end.
void CopyInput(uint8_t* to, uint32_t offset, uint32_t count)
{
    const uint32_t available = offset < diskBytes ? static_cast<uint32_t>(diskBytes - offset) : 0;
    const uint32_t copied = count < available ? count : available;
    std::memcpy(to, disk + offset, copied);
    std::memset(to + copied, 0, count - copied);
}

// A sector the input does not hold (the boot sector, the second FAT) is zero.
void CopySector(uint32_t lba, uint8_t* to)
{
    uint32_t offset = 0;
    for (const Region& region : regions) {
        if (lba >= region.firstSector && lba < region.firstSector + region.sectors) {
            CopyInput(to, offset + (lba - region.firstSector) * SECTOR, SECTOR);
            return;
        }
        offset += region.sectors * SECTOR;
    }
    std::memset(to, 0, SECTOR);
}

// The 12-bit FAT entry of cluster, as the input's FAT holds it.
uint16_t FatEntry(uint16_t cluster)
{
    uint8_t bytes[2];
    CopyInput(bytes, FAT_AT + cluster * 3 / 2, sizeof bytes);
    const uint16_t word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return cluster % 2 == 0 ? word & 0xFFF : word >> 4;
}

bool IsDataCluster(uint16_t cluster)
{
    return cluster >= FIRST_DATA_CLUSTER && cluster <= LAST_DATA_CLUSTER;
}

// The distinct clusters the chain from first visits before it ends or
// comes back to one of them, in the chain's order: what a file gives.
uint16_t chain[LAST_DATA_CLUSTER];

uint32_t DistinctClusters(uint16_t first)
{
    // A visit is marked with the walk's number, so no walk clears the marks.
    static uint32_t visitedBy[LAST_DATA_CLUSTER + 1];
    static uint32_t walk;
    walk++;
    uint32_t count = 0;
    for (uint16_t cluster = first; IsDataCluster(cluster) && visitedBy[cluster] != walk; cluster = FatEntry(cluster)) {
        visitedBy[cluster] = walk;
        chain[count++] = cluster;
    }
    return count;
}

// Whether the count bytes at given are the file's bytes from offset on: the
// sectors of its chain's clusters, one after the other.
bool AreTheChainsBytes(const uint8_t* given, uint32_t offset, uint32_t count, uint32_t clusters)
{
    uint8_t sector[SECTOR];
    while (count > 0) {
        const uint32_t index = offset / SECTOR;
        if (index >= clusters)
            return false;
        CopySector(FIRST_DATA_SECTOR + chain[index] - FIRST_DATA_CLUSTER, sector);
        const uint32_t within = offset % SECTOR;
        const uint32_t length = count < SECTOR - within ? count : SECTOR - within;
        if (std::memcmp(given, sector + within, length) != 0)
            return false;
        given += length;
        offset += length;
        count -= length;
    }
    return true;
}

struct Listed {
    char name[13];
    uint32_t size;
    uint16_t firstCluster;
};

// The listed entries, and for each name the first file listed under it:
// the one an open of that name must find. The walk lists every entry; an
// open passes over the volume label (0x08), directories (0x10) and
// long-name entries (0x0F, which has the label's bit).
struct Listing {
    static constexpr uint32_t SLOTS = 512; // a power of two, over twice the entries
    Listed entries[FS_ROOT_ENTRIES];
    uint32_t count;
    int16_t firstUnder[SLOTS]; // an entry's index, -1 for a free slot

    void Clear()
    {
        count = 0;
        std::memset(firstUnder, 0xFF, sizeof firstUnder);
    }

    // The slot of name: the one holding its first entry, or the free one
    // where that entry goes.
    int16_t& Slot(const char* name)
    {
        uint32_t hash = 2166136261u;
        for (const char* next = name; *next != '\0'; next++)
            hash = (hash ^ static_cast<uint8_t>(*next)) * 16777619u;
        for (uint32_t slot = hash;; slot++) {
            int16_t& index = firstUnder[slot % SLOTS];
            if (index < 0 || std::strcmp(entries[index].name, name) == 0)
                return index;
        }
    }

    const Listed* FirstUnder(const char* name)
    {
        const int16_t index = Slot(name);
        return index < 0 ? nullptr : &entries[index];
    }
};

uint32_t Collect(FsDirEntryInfo* info, void* context)
{
    Listing* listing = static_cast<Listing*>(context);
    Check(listing->count < FS_ROOT_ENTRIES, "the walk went past 224 entries");
    Check(std::memchr(info->name, 0, sizeof info->name) != nullptr, "a built name without its terminator");
    Check(std::strchr(info->name, '.') != nullptr || std::strlen(info->name) < 8,
          "a built name without its dot");
    const int16_t index = static_cast<int16_t>(listing->count++);
    Listed& entry = listing->entries[index];
    std::memcpy(entry.name, info->name, sizeof entry.name);
    entry.size = info->size;
    entry.firstCluster = info->firstCluster;
    if ((info->attribute & (0x08 | 0x10)) != 0)
        return 1;
    int16_t& first = listing->Slot(entry.name);
    if (first < 0)
        first = index;
    return 1;
}

// Reads file to its end; returns the bytes it gave.
uint32_t ReadToTheEnd(FsFile* file, const Listed& entry, uint32_t pieceIndex, uint32_t requestsAtOpen,
                      uint32_t clusters)
{
    static uint8_t buffer[4096 + GUARD_BYTES];
    static uint8_t guard[4096 + GUARD_BYTES];
    std::memset(guard, 0xCC, sizeof guard);
    uint32_t total = 0;
    for (;;) {
        const uint32_t piece = pieceSizes[pieceIndex++ % (sizeof pieceSizes / sizeof pieceSizes[0])];
        // A guard band after the piece; the sanitizers watch the rest.
        std::memset(buffer, 0xCC, piece + GUARD_BYTES);
        const uint32_t requestsBefore = requestCount;
        const uint32_t got = FsReadFile(file, buffer, piece);
        Check(got <= piece, "a read gave more than its count");
        Check(std::memcmp(buffer + got, guard, piece + GUARD_BYTES - got) == 0, "a read wrote past the bytes it gave");
        Check(AreTheChainsBytes(buffer, total, got, clusters), "a read gave bytes that are not the chain's");
        // One read-ahead at every cluster boundary crossed or reached.
        Check(requestCount - requestsBefore <= got / SECTOR + 1, "a read requested more sectors than it crossed");
        total += got;
        Check(total <= entry.size, "a file gave more than its size");
        Check(file->position == total, "the position is not the bytes given");
        Check(total <= RUNAWAY_BYTES && requestCount - requestsAtOpen <= RUNAWAY_REQUESTS,
              "a read that does not end: more than the disk holds");
        if (got < piece) {
            // An end, early or not, is for good and costs no request.
            const uint32_t requestsAtEnd = requestCount;
            Check(FsReadFile(file, buffer, 4096) == 0, "a read after the end gave bytes");
            Check(FsReadFile(file, buffer, 1) == 0, "a read after the end gave bytes");
            Check(requestCount == requestsAtEnd, "a read after the end requested a sector");
            return total;
        }
    }
}

void OpenAndRead(Listing& listing, uint32_t i, uint32_t pieceIndex)
{
    char text[16] = {};
    std::memcpy(text, listing.entries[i].name, sizeof listing.entries[i].name);
    const uint32_t requestsBefore = requestCount;
    FsFile* file = FsOpenFile(text, 1);
    // The open upper-cases the text; the entry it must find is the first
    // listed under that name.
    const Listed* match = listing.FirstUnder(text);
    if (file == nullptr) {
        Check(MemPoolInfo.usedBlocks == 0, "a failed open kept its record");
        return;
    }
    Check(match != nullptr, "an open found a name that no file of the listing has");
    Check(file->size == match->size && file->cluster == match->firstCluster, "an open found another entry");
    Check(match->firstCluster <= LAST_DATA_CLUSTER, "an open of a first cluster past the disk");
    Check(file->position == 0, "an open left the position off 0");
    const uint8_t* record = reinterpret_cast<const uint8_t*>(file);
    Check(record + MmpAddressToBlk(file)->runLength * MM_BLOCK_BYTES <=
              freshPool.firstBlock + RECORD_BLOCKS * MM_BLOCK_BYTES,
          "an open record past the blocks cleared for each input");
    const uint32_t clusters = DistinctClusters(match->firstCluster);
    const uint32_t total = ReadToTheEnd(file, *match, pieceIndex, requestsBefore, clusters);
    Check(total <= clusters * SECTOR, "a file gave more bytes than its distinct clusters hold");
    // Only a failed request ends a file early.
    const bool failed = failingRequest > requestsBefore && failingRequest <= requestCount;
    const uint32_t whole = match->size < clusters * SECTOR ? match->size : clusters * SECTOR;
    Check(failed || total == whole, "a file gave fewer bytes than its chain and its size hold");
    Check(requestCount - requestsBefore <= clusters, "a file took more requests than its distinct clusters");
    Check(FsCloseFile(file) == 1, "a close failed");
    Check(MemPoolInfo.usedBlocks == 0, "a close kept its record");
}

} // namespace

// The same disk all along: a disk change is the host tests' matter.
uint32_t FddDiskChanges;
bool FddCheckDisk() { return true; }

// The floppy driver over the input image; the reader must never ask for a
// sector off the disk.
uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer)
{
    requestCount++;
    Check(count != 0 && lba + count <= DISK_SECTORS, "a request off the disk");
    if (requestCount == failingRequest)
        return 0;
    for (uint32_t i = 0; i < count; i++)
        CopySector(lba + i, static_cast<uint8_t*>(buffer) + i * SECTOR);
    return 1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    sim::Reset();
    sim::SetRamBytes(4u << 20);
    Check(MmkInitializeMemoryManager() == 1, "no pool");
    freshPool = MemPoolInfo;
    std::memcpy(freshDescriptors, freshPool.blkTable, sizeof freshDescriptors);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    failingRequest = data[0];
    const uint32_t pieceStart = data[1];
    disk = data + 2;
    diskBytes = size - 2;

    MemPoolInfo = freshPool;
    std::memcpy(freshPool.blkTable, freshDescriptors, sizeof freshDescriptors);
    std::memset(freshPool.firstBlock, 0, RECORD_BLOCKS * MM_BLOCK_BYTES);
    // The mount prints two lines: from the top, they never scroll.
    KrnpCursorColumn = 0;
    KrnpCursorRow = 0;
    sim::PortLog().clear();
    requestCount = 0;

    const uint32_t mounted = FsInitializeModule();
    Check(mounted == (failingRequest == 1 || failingRequest == 2 ? 0u : 1u), "the mount result");
    if (mounted == 0)
        return 0;

    static Listing listing;
    listing.Clear();
    const uint32_t requestsBefore = requestCount;
    FsEnumerateDirEntries(Collect, &listing);
    Check(requestCount == requestsBefore, "the walk touched the disk");

    for (uint32_t i = 0; i < listing.count && i < OPENED_FILES; i++)
        OpenAndRead(listing, i, pieceStart + i);
    return 0;
}
