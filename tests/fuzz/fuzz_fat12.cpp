// Fuzzing the FAT12 reader with disk images: for every input the simulated
// machine and the pool start afresh, the reader mounts the image, walks the
// directory, and opens every listed entry under its built name and reads it
// to the end in pieces of varying size. The sanitizers catch stray reads and
// writes; the checks below catch results the reader must never give.
//
// The input is a compact image, the regions the reader looks at one after
// the other (fat12_seeds.py writes seeds in this form):
//   byte 0          the floppy request that fails (1 = the FAT's, 0 = none)
//   byte 1          where the sequence of piece sizes starts
//   7168 bytes      the root directory, sectors 19-32
//   4608 bytes      the first FAT, sectors 1-9
//   the rest        the data area from sector 33 (cluster 2) on
// A short input leaves the rest of its regions zero, so it still mounts.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/string_routines.h"
#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "mm/memory.h"
#include "tests/host/sim/sim_machine.h"

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t DISK_SECTORS = 2880;
constexpr uint32_t ROOT_OFFSET = 19 * SECTOR;
constexpr uint32_t FAT_OFFSET = 1 * SECTOR;
constexpr uint32_t DATA_OFFSET = 33 * SECTOR;
// Enough for chains of 32 clusters: a looping chain under a huge size would
// otherwise keep one input busy for millions of sector reads.
constexpr uint32_t READ_LIMIT = 32 * SECTOR;
constexpr uint32_t GUARD_BYTES = 64;

uint8_t image[DISK_SECTORS * SECTOR];
uint32_t requestCount;
uint32_t failingRequest;

const uint32_t pieceSizes[] = {1, 511, 512, 513, 100, 2000, 37, 1024, 3, 4096, 256, 600};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_fat12: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

void LoadImage(const uint8_t* data, size_t size)
{
    std::memset(image, 0, sizeof image);
    struct Region {
        uint32_t offset;
        uint32_t length;
    };
    const Region regions[] = {
        {ROOT_OFFSET, FS_ROOT_BYTES},
        {FAT_OFFSET, FS_FAT_BYTES},
        {DATA_OFFSET, sizeof image - DATA_OFFSET},
    };
    for (const Region& region : regions) {
        const size_t length = size < region.length ? size : region.length;
        std::memcpy(image + region.offset, data, length);
        data += length;
        size -= length;
    }
}

struct Listed {
    char name[13];
    uint32_t size;
    uint16_t firstCluster;
};

struct Listing {
    Listed entries[FS_ROOT_ENTRIES];
    uint32_t count;
};

uint32_t Collect(FsDirEntryInfo* info, void* context)
{
    Listing* listing = static_cast<Listing*>(context);
    Check(listing->count < FS_ROOT_ENTRIES, "the walk went past 224 entries");
    Check(std::memchr(info->name, 0, sizeof info->name) != nullptr, "a built name without its terminator");
    Check(std::strchr(info->name, '.') != nullptr || std::strlen(info->name) < 8,
          "a built name without its dot");
    Listed& entry = listing->entries[listing->count++];
    std::memcpy(entry.name, info->name, sizeof entry.name);
    entry.size = info->size;
    entry.firstCluster = info->firstCluster;
    return 1;
}

// The first listed entry an open of text must find, or null.
const Listed* FirstMatch(const Listing& listing, const char* text)
{
    for (uint32_t i = 0; i < listing.count; i++) {
        if (std::strcmp(listing.entries[i].name, text) == 0)
            return &listing.entries[i];
    }
    return nullptr;
}

void ReadToTheEnd(FsFile* file, const Listed& entry, uint32_t pieceIndex)
{
    static uint8_t buffer[4096 + GUARD_BYTES];
    static uint8_t guard[4096 + GUARD_BYTES];
    std::memset(guard, 0xCC, sizeof guard);
    uint32_t total = 0;
    while (total < READ_LIMIT) {
        const uint32_t piece = pieceSizes[pieceIndex++ % (sizeof pieceSizes / sizeof pieceSizes[0])];
        // A guard band after the piece; the sanitizers watch the rest.
        std::memset(buffer, 0xCC, piece + GUARD_BYTES);
        const uint32_t requestsBefore = requestCount;
        const uint32_t got = FsReadFile(file, buffer, piece);
        Check(got <= piece, "a read gave more than its count");
        Check(std::memcmp(buffer + got, guard, piece + GUARD_BYTES - got) == 0, "a read wrote past the bytes it gave");
        // One read-ahead at every cluster boundary crossed or reached.
        Check(requestCount - requestsBefore <= got / SECTOR + 1, "a read requested more sectors than it crossed");
        total += got;
        Check(total <= entry.size, "a file gave more than its size");
        Check(file->position == total, "the position is not the bytes given");
        if (got < piece) {
            // An end, early or not, is for good and costs no request.
            const uint32_t requestsAtEnd = requestCount;
            Check(FsReadFile(file, buffer, 4096) == 0, "a read after the end gave bytes");
            Check(FsReadFile(file, buffer, 1) == 0, "a read after the end gave bytes");
            Check(requestCount == requestsAtEnd, "a read after the end requested a sector");
            return;
        }
    }
}

} // namespace

// The floppy driver over the input image; the reader must never ask for a
// sector off the disk.
uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer)
{
    requestCount++;
    Check(count != 0 && lba + count <= DISK_SECTORS, "a request off the disk");
    if (requestCount == failingRequest)
        return 0;
    std::memcpy(buffer, image + lba * SECTOR, count * SECTOR);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    failingRequest = data[0];
    const uint32_t pieceStart = data[1];
    LoadImage(data + 2, size - 2);

    sim::Reset();
    sim::SetRamBytes(4u << 20);
    KrnpCursorColumn = 0;
    KrnpCursorRow = 0;
    Check(MmkInitializeMemoryManager() == 1, "no pool");
    requestCount = 0;
    std::memset(FspFatBuffer, 0, sizeof FspFatBuffer);
    std::memset(FspRootDirectory, 0, sizeof FspRootDirectory);

    const uint32_t mounted = FsInitializeModule();
    Check(mounted == (failingRequest == 1 || failingRequest == 2 ? 0u : 1u), "the mount result");
    if (mounted == 0)
        return 0;

    static Listing listing;
    listing.count = 0;
    const uint32_t requestsBefore = requestCount;
    FsEnumerateDirEntries(Collect, &listing);
    Check(requestCount == requestsBefore, "the walk touched the disk");

    for (uint32_t i = 0; i < listing.count; i++) {
        char text[16] = {};
        std::memcpy(text, listing.entries[i].name, sizeof listing.entries[i].name);
        FsFile* file = FsOpenFile(text, 1);
        // The open upper-cases the text; the entry it must find is the first
        // listed under that name.
        const Listed* match = FirstMatch(listing, text);
        if (file == nullptr) {
            Check(MemPoolInfo.usedBlocks == 0, "a failed open kept its record");
            continue;
        }
        Check(match != nullptr, "an open found a name that is not listed");
        Check(file->size == match->size && file->cluster == match->firstCluster, "an open found another entry");
        Check(file->position == 0, "an open left the position off 0");
        ReadToTheEnd(file, *match, pieceStart + i);
        Check(FsCloseFile(file) == 1, "a close failed");
        Check(MemPoolInfo.usedBlocks == 0, "a close kept its record");
    }
    return 0;
}
