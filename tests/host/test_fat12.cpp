// The FAT12 reader on crafted disk images: the directory walk, opening by
// name, reading along the cluster chain, and damaged volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "fs/fat12_internal.h"
#include "mm/memory.h"
#include "tests/host/sim/sim_test.h"

namespace {

constexpr uint32_t SECTOR = 512;
constexpr uint32_t DISK_SECTORS = 2880;
constexpr uint32_t NEVER = 0xFFFFFFFF;

// A 1.44 MB image laid out as the reader expects it.
class DiskImage {
public:
    DiskImage() : bytes(DISK_SECTORS * SECTOR)
    {
        // A standard boot sector; the reader never looks at it.
        const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'T', 'A', 'V', 'R', 'I', 'N', 'A', ' ',
                                0x00, 0x02, 1, 1, 0, 2, 224, 0, 0x40, 0x0B, 0xF0, 9, 0, 18, 0, 2, 0};
        std::memcpy(bytes.data(), boot, sizeof boot);
        bytes[510] = 0x55;
        bytes[511] = 0xAA;
        SetFat(0, 0xFF0);
        SetFat(1, 0xFFF);
    }

    // Both FATs, as a formatter writes them; the reader takes the first.
    void SetFat(uint32_t cluster, uint16_t value)
    {
        for (uint32_t fat = 0; fat < 2; fat++) {
            uint8_t* at = &bytes[(1 + 9 * fat) * SECTOR + cluster * 3 / 2];
            if (cluster % 2 == 0) {
                at[0] = static_cast<uint8_t>(value);
                at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (value >> 8 & 0x0F));
            } else {
                at[0] = static_cast<uint8_t>((at[0] & 0x0F) | (value << 4 & 0xF0));
                at[1] = static_cast<uint8_t>(value >> 4);
            }
        }
    }

    struct Entry {
        const char* name; // the 11 bytes of name and extension as stored
        uint8_t attribute;
        uint16_t time;
        uint16_t date;
        uint16_t cluster;
        uint32_t size;
    };

    void SetEntry(uint32_t index, const Entry& entry)
    {
        uint8_t* at = &bytes[19 * SECTOR + index * 32];
        std::memcpy(at, entry.name, 11);
        at[11] = entry.attribute;
        std::memset(at + 12, 0x77, 10); // unused bytes, not all zero
        Put(at + 22, entry.time, 2);
        Put(at + 24, entry.date, 2);
        Put(at + 26, entry.cluster, 2);
        Put(at + 28, entry.size, 4);
    }

    uint8_t* Cluster(uint32_t cluster) { return &bytes[(cluster + 31) * SECTOR]; }

    // A file on the given clusters in chain order, the last marked as the
    // end, each filled with its part of the file's bytes (FileByte).
    void AddFile(uint32_t index, const char* name, uint32_t size, const std::vector<uint16_t>& clusters)
    {
        SetEntry(index, {name, 0x20, 0x6000, 0x5A21, clusters.empty() ? uint16_t{0} : clusters[0], size});
        for (size_t i = 0; i < clusters.size(); i++) {
            SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
            FillCluster(clusters[i], index, static_cast<uint32_t>(i));
        }
    }

    // A cluster holding the given part of file index's bytes.
    void FillCluster(uint32_t cluster, uint32_t index, uint32_t part)
    {
        for (uint32_t i = 0; i < SECTOR; i++)
            Cluster(cluster)[i] = FileByte(index, part * SECTOR + i);
    }

    static uint8_t FileByte(uint32_t index, uint32_t offset)
    {
        return static_cast<uint8_t>(index * 37 + offset + offset / SECTOR * 101);
    }

    static std::vector<uint8_t> FileBytes(uint32_t index, uint32_t from, uint32_t count)
    {
        std::vector<uint8_t> expected;
        for (uint32_t i = from; i < from + count; i++)
            expected.push_back(FileByte(index, i));
        return expected;
    }

    std::vector<uint8_t> bytes;

private:
    static void Put(uint8_t* at, uint32_t value, uint32_t width)
    {
        for (uint32_t i = 0; i < width; i++)
            at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
};

struct Request {
    uint16_t lba;
    uint8_t count;
    bool operator==(const Request& other) const { return lba == other.lba && count == other.count; }
};

void PrintTo(const Request& request, std::ostream* out)
{
    *out << "{" << request.lba << ", " << int{request.count} << "}";
}

// The floppy driver as the reader sees it: sectors of an image, every
// request recorded, and refusal from a chosen request on.
struct FakeFloppy {
    std::vector<uint8_t> image;
    std::vector<Request> requests;
    uint32_t failFrom = NEVER;
    bool diskIn = true;
    uint32_t checks = 0;
} floppy;

} // namespace

uint32_t FddDiskChanges;

bool FddCheckDisk()
{
    floppy.checks++;
    return floppy.diskIn ? 1 : 0;
}

uint32_t FddReadSectors(uint16_t lba, uint8_t count, void* buffer)
{
    floppy.requests.push_back({lba, count});
    if (floppy.requests.size() > floppy.failFrom)
        return 0;
    if (lba + count > DISK_SECTORS) {
        ADD_FAILURE() << "a request past the end of the disk: " << lba << " + " << int{count};
        return 0;
    }
    std::memcpy(buffer, &floppy.image[lba * SECTOR], count * SECTOR);
    return 1;
}

namespace {

class FatTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        floppy = FakeFloppy{};
        FddDiskChanges = 0;
        std::memset(FspFatBuffer, 0xAA, sizeof FspFatBuffer);
        std::memset(FspRootDirectory, 0xAA, sizeof FspRootDirectory);
    }

    void TearDown() override
    {
        EXPECT_EQ(MemPoolInfo.usedBlocks, 0u) << "a file record was not given back";
        SimTest::TearDown();
    }

    // Reads the two buffers from the image, then forgets those requests.
    void Mount()
    {
        floppy.image = disk.bytes;
        ASSERT_EQ(FsInitializeModule(), 1u);
        floppy.requests.clear();
        KrnClearScreen();
    }

    FsFile* Open(const char* name)
    {
        std::strncpy(nameText, name, sizeof nameText - 1);
        return FsOpenFile(nameText, 1);
    }

    // The sectors requested since the last Mark.
    std::vector<uint16_t> RequestedSince(size_t mark) const
    {
        std::vector<uint16_t> lbas;
        for (size_t i = mark; i < floppy.requests.size(); i++) {
            EXPECT_EQ(floppy.requests[i].count, 1) << "file data comes one sector at a time";
            lbas.push_back(floppy.requests[i].lba);
        }
        return lbas;
    }

    static size_t Mark() { return floppy.requests.size(); }

    DiskImage disk;
    char nameText[64] = {};
};

} // namespace

// ---- Mounting: the FAT and the root directory, once ----

TEST_F(FatTest, InitializeReadsTheFirstFatAndTheRootDirectory)
{
    disk.SetFat(2, 0x123);
    disk.SetEntry(0, {"KERNEL     ", 0x20, 1, 2, 2, 3});
    disk.bytes[10 * SECTOR] = 0x5E; // the second FAT differs: must not be read
    disk.bytes[33 * SECTOR - 1] = 0xEE;
    floppy.image = disk.bytes;
    sim::FillScreen('#', 0x07);

    EXPECT_EQ(FsInitializeModule(), 1u);

    EXPECT_EQ(floppy.requests, (std::vector<Request>{{1, 9}, {19, 14}}));
    EXPECT_EQ(std::memcmp(FspFatBuffer, &disk.bytes[1 * SECTOR], FS_FAT_BYTES), 0);
    EXPECT_EQ(std::memcmp(FspRootDirectory, &disk.bytes[19 * SECTOR], FS_ROOT_BYTES), 0);
    // The blank before each line's end overwrites the cell under it.
    EXPECT_EQ(sim::ScreenRow(0).substr(0, 23), "Reading FAT Table... ##");
    EXPECT_EQ(sim::ScreenRow(1).substr(0, 30), "Reading Directory Entries... #");
    EXPECT_EQ(Cursor(), Position(0, 2));
}

TEST_F(FatTest, InitializeReportsTheFailingLoad)
{
    const struct {
        uint32_t failFrom;
        std::vector<Request> requests;
        std::vector<std::string> screen;
    } cases[] = {
        {0, {{1, 9}}, {"Reading FAT Table...", "FspLoadFAT() returned an error."}},
        {1,
         {{1, 9}, {19, 14}},
         {"Reading FAT Table...", "Reading Directory Entries...", "FspLoadDirEntry() returned an error."}},
    };
    for (const auto& c : cases) {
        floppy = FakeFloppy{disk.bytes, {}, c.failFrom};
        KrnClearScreen();
        EXPECT_EQ(FsInitializeModule(), 0u) << c.failFrom;
        EXPECT_EQ(floppy.requests, c.requests) << c.failFrom;
        EXPECT_EQ(sim::ScreenLines(), c.screen) << c.failFrom;
    }
}

// ---- The directory walk ----

namespace {

struct Listed {
    std::string name;
    uint32_t attribute, time, date, size, cluster;
    bool operator==(const Listed& other) const
    {
        return name == other.name && attribute == other.attribute && time == other.time && date == other.date &&
               size == other.size && cluster == other.cluster;
    }
};

void PrintTo(const Listed& l, std::ostream* out)
{
    *out << "{\"" << l.name << "\", " << l.attribute << ", " << l.time << ", " << l.date << ", " << l.size << ", "
         << l.cluster << "}";
}

uint32_t Collect(FsDirEntryInfo* info, void* context)
{
    // The record must be terminated within its 13 bytes.
    EXPECT_NE(std::memchr(info->name, 0, sizeof info->name), nullptr);
    static_cast<std::vector<Listed>*>(context)->push_back(
        {info->name, info->attribute, info->time, info->date, info->size, info->firstCluster});
    return 1;
}

std::vector<Listed> Walk()
{
    std::vector<Listed> listed;
    FsEnumerateDirEntries(Collect, &listed);
    return listed;
}

} // namespace

TEST_F(FatTest, WalkListsEveryUsedEntryWithItsBuiltName)
{
    const DiskImage::Entry entries[] = {
        {"KERNEL     ", 0x20, 0x1234, 0x5678, 2, 20000},
        {"NO NAME    ", 0x08, 0x0001, 0x0002, 0, 0},
        {"\xE5" "EADME  TXT", 0x20, 3, 4, 5, 6},
        {"\0IDDEN  TXT", 0x20, 3, 4, 5, 6},
        {"MY FILE TXT", 0x21, 0xFFFF, 0xFFFE, 0x0FFF, 0xFFFFFFFF},
        {"readme  txt", 0x20, 7, 8, 9, 10},
        {"README  TXT", 0x20, 11, 12, 13, 14},
        {"SUBDIR     ", 0x10, 15, 16, 17, 0},
        {"A\0B\0C\0D\0E\0F", 0x0F, 0, 0, 0, 0x12345678},
        {"\x05" "ECRET  T X", 0x06, 18, 19, 20, 21},
        {"ABCDEFGHIJK", 0x01, 22, 23, 24, 25},
        {"        EXE", 0x20, 26, 27, 28, 29},
    };
    for (uint32_t i = 0; i < std::size(entries); i++)
        disk.SetEntry(i, entries[i]);
    // Both ends of the directory: entry 223 is looked at, after gaps.
    disk.SetEntry(223, {"LAST    BIN", 0x20, 30, 31, 32, 33});
    Mount();

    const std::vector<Listed> expected = {
        {"KERNEL.", 0x20, 0x1234, 0x5678, 20000, 2},
        {"NO.", 0x08, 1, 2, 0, 0},
        {"MY.TXT", 0x21, 0xFFFF, 0xFFFE, 0xFFFFFFFF, 0x0FFF},
        {"readme.txt", 0x20, 7, 8, 10, 9},
        {"README.TXT", 0x20, 11, 12, 14, 13},
        {"SUBDIR.", 0x10, 15, 16, 0, 17},
        {"A", 0x0F, 0, 0, 0x12345678, 0}, // the zero byte after "A" ends the text
        {"\x05" "ECRET.T", 0x06, 18, 19, 21, 20},
        {"ABCDEFGH.IJK", 0x01, 22, 23, 25, 24},
        {".EXE", 0x20, 26, 27, 29, 28},
        {"LAST.BIN", 0x20, 30, 31, 33, 32},
    };
    EXPECT_EQ(Walk(), expected);
    EXPECT_TRUE(floppy.requests.empty()) << "the walk works on the buffer only";
}

TEST_F(FatTest, WalkOfAnEmptyDirectoryCallsNothing)
{
    Mount();
    EXPECT_TRUE(Walk().empty());
}

TEST_F(FatTest, WalkWithoutACallbackDoesNothing)
{
    disk.SetEntry(0, {"KERNEL     ", 0x20, 0, 0, 2, 1});
    Mount();
    FsEnumerateDirEntries(nullptr, nullptr);
    EXPECT_TRUE(floppy.requests.empty());
}

TEST_F(FatTest, CallbackReturningZeroEndsTheWalk)
{
    for (uint32_t i = 0; i < 224; i++)
        disk.SetEntry(i, {"FILE    TXT", 0x20, 0, 0, 2, 1});
    Mount();
    for (const uint32_t stopAt : {1u, 3u, 224u}) {
        struct Counter {
            uint32_t calls;
            uint32_t stopAt;
        } counter = {0, stopAt};
        FsEnumerateDirEntries(
            [](FsDirEntryInfo*, void* context) -> uint32_t {
                Counter* c = static_cast<Counter*>(context);
                return ++c->calls == c->stopAt ? 0 : 1;
            },
            &counter);
        EXPECT_EQ(counter.calls, stopAt);
    }
}

// ---- Opening by name ----

TEST_F(FatTest, OpenFindsTheFirstEntryWhoseBuiltNameIsTheUpperCasedText)
{
    disk.AddFile(0, "\xE5" "ONE    TXT", 1, {40});
    disk.AddFile(1, "KERNEL     ", 2, {41});
    disk.SetEntry(2, {"\0LANK   TXT", 0x20, 0, 0, 42, 3});
    disk.AddFile(3, "MY FILE TXT", 4, {43});
    disk.AddFile(4, "lower   txt", 5, {44});
    disk.AddFile(5, "README  TXT", 6, {45});
    disk.AddFile(6, "DUP     TXT", 7, {46});
    disk.AddFile(7, "DUP     TXT", 8, {47});
    disk.AddFile(8, "NO NAME    ", 9, {48});
    Mount();

    const struct {
        const char* name;
        uint32_t size; // 0: not opened
        const char* afterwards;
    } cases[] = {
        {"KERNEL.", 2, "KERNEL."},
        {"kernel.", 2, "KERNEL."},
        {"KERNEL", 0, "KERNEL"},
        {"MY.TXT", 4, "MY.TXT"},
        {"MY FILE.TXT", 0, "MY FILE.TXT"},
        {"readme.txt", 6, "README.TXT"},
        {"README.TXT", 6, "README.TXT"},
        {"rEaDmE.TxT", 6, "README.TXT"},
        {"README.TXT ", 0, "README.TXT "},
        {"lower.txt", 0, "LOWER.TXT"},
        {"\xE5" "ONE.TXT", 0, "\xE5" "ONE.TXT"},
        {"DUP.TXT", 7, "DUP.TXT"},
        {"NO.", 9, "NO."},
        {"NO NAME", 0, "NO NAME"},
        {"MISSING.TXT", 0, "MISSING.TXT"},
        {".", 0, "."},
    };
    for (const auto& c : cases) {
        const size_t mark = Mark();
        FsFile* file = Open(c.name);
        EXPECT_STREQ(nameText, c.afterwards) << c.name;
        if (c.size == 0) {
            EXPECT_EQ(file, nullptr) << c.name;
            EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{}) << c.name;
            continue;
        }
        ASSERT_NE(file, nullptr) << c.name;
        EXPECT_EQ(+file->size, c.size) << c.name;
        EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{static_cast<uint16_t>(file->cluster + 31u)}) << c.name;
        FsCloseFile(file);
    }
}

TEST_F(FatTest, OnlyAFileOpensByItsNameThoughTheWalkListsEveryEntry)
{
    // Entries that build the same name as the file, each with a cluster of
    // its own bytes, so that opening one instead would show in the bytes.
    const struct {
        uint8_t attribute;
        bool opens;
    } cases[] = {
        {0x08, false}, // the volume label
        {0x28, false}, // a label with the archive bit
        {0x10, false}, // a directory
        {0x12, false}, // a hidden directory
        {0x0F, false}, // a long-name entry
        {0x3F, false},
        {0x00, true},  {0x01, true}, {0x02, true}, {0x04, true}, {0x20, true}, {0x27, true},
    };
    std::vector<Listed> listed;
    uint32_t index = 0;
    for (const auto& c : cases) {
        if (c.opens)
            continue;
        const uint16_t cluster = static_cast<uint16_t>(20 + index);
        disk.SetEntry(index, {"TAVRINA    ", c.attribute, 0, 0, cluster, 512});
        disk.FillCluster(cluster, index, 0);
        disk.SetFat(cluster, 0xFFF);
        listed.push_back({"TAVRINA.", c.attribute, 0, 0, 512, cluster});
        index++;
    }
    disk.AddFile(index, "TAVRINA    ", 700, {40, 41});
    listed.push_back({"TAVRINA.", 0x20, 0x6000, 0x5A21, 700, 40});
    Mount();

    EXPECT_EQ(Walk(), listed) << "the walk lists every entry as it is";
    FsFile* file = Open("tavrina.");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(+file->size, 700u);
    std::vector<uint8_t> got(800, 0xCC);
    EXPECT_EQ(FsReadFile(file, got.data(), 800), 700u);
    got.resize(700);
    EXPECT_EQ(got, DiskImage::FileBytes(index, 0, 700)) << "the file's bytes";
    EXPECT_EQ(RequestedSince(0), (std::vector<uint16_t>{71, 72}));
    FsCloseFile(file);
    EXPECT_EQ(FsIsFileListed("TAVRINA."), 1u);

    // Each entry alone on a disk: only a file opens, and only a file is listed.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "attribute 0x" << std::hex << int{c.attribute});
        disk = DiskImage{};
        disk.SetEntry(0, {"TAVRINA    ", c.attribute, 0, 0, 20, 512});
        disk.FillCluster(20, 0, 0);
        disk.SetFat(20, 0xFFF);
        Mount();
        ASSERT_EQ(Walk().size(), 1u);
        EXPECT_EQ(FsIsFileListed("TAVRINA."), c.opens ? 1u : 0u);
        FsFile* alone = Open("TAVRINA.");
        EXPECT_EQ(alone != nullptr, c.opens);
        EXPECT_EQ(RequestedSince(0), c.opens ? std::vector<uint16_t>{51} : std::vector<uint16_t>{});
        if (alone != nullptr) {
            EXPECT_EQ(std::vector<uint8_t>(alone->sector, alone->sector + 512), DiskImage::FileBytes(0, 0, 512));
            FsCloseFile(alone);
        }
        EXPECT_EQ(MemPoolInfo.usedBlocks, 0u) << "a refused open gives its record back";
    }
}

TEST_F(FatTest, OpenFillsTheRecordAndReadsTheFirstCluster)
{
    disk.AddFile(3, "DATA    BIN", 1500, {700, 12, 13});
    Mount();
    std::strcpy(nameText, "data.bin");

    FsFile* file = FsOpenFile(nameText, 7);

    ASSERT_NE(file, nullptr);
    EXPECT_EQ(floppy.requests, (std::vector<Request>{{731, 1}}));
    EXPECT_EQ(+file->found, 1u);
    EXPECT_EQ(static_cast<const char*>(file->name), nameText);
    EXPECT_EQ(+file->mode, 7u);
    EXPECT_EQ(+file->size, 1500u);
    EXPECT_EQ(+file->cluster, 700);
    EXPECT_EQ(+file->position, 0u);
    EXPECT_EQ(std::vector<uint8_t>(file->sector, file->sector + 512), DiskImage::FileBytes(3, 0, 512));
    EXPECT_EQ(MemPoolInfo.usedBlocks, 2u) << "534 bytes take two blocks";
    EXPECT_EQ(FsCloseFile(file), 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

TEST_F(FatTest, OpenRefusesNullAndEmptyNamesWithoutAllocating)
{
    disk.AddFile(0, "A       TXT", 1, {2});
    Mount();
    char empty[] = "";
    EXPECT_EQ(FsOpenFile(nullptr, 1), nullptr);
    EXPECT_EQ(FsOpenFile(empty, 1), nullptr);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
    EXPECT_TRUE(floppy.requests.empty());
}

TEST_F(FatTest, OpenGivesTheRecordBackWhenItFails)
{
    disk.AddFile(0, "A       TXT", 1, {2});
    Mount();

    EXPECT_EQ(Open("B.TXT"), nullptr);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);

    // The first sector cannot be read.
    floppy.failFrom = static_cast<uint32_t>(floppy.requests.size());
    EXPECT_EQ(Open("A.TXT"), nullptr);
    EXPECT_EQ(floppy.requests, (std::vector<Request>{{33, 1}}));
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
}

TEST_F(FatTest, OpenFailsWhenThePoolIsFull)
{
    disk.AddFile(0, "A       TXT", 1, {2});
    Mount();
    // All but one block of the pool (whose last block is never handed out).
    void* all = MmkAllocateMemory((MemPoolInfo.freeBlocks - 2) * 512);
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(MemPoolInfo.freeBlocks, 2u);

    EXPECT_EQ(Open("a.txt"), nullptr);
    EXPECT_STREQ(nameText, "A.TXT");
    EXPECT_TRUE(floppy.requests.empty());
    MmkFreeMemory(all);
}

TEST_F(FatTest, OpenOfAFirstClusterPastTheDiskFailsWithoutARequest)
{
    // The last data cluster opens; beyond it, even where cluster + 31
    // would wrap to a sector on the disk, nothing is requested.
    disk.AddFile(0, "LAST    BIN", 10, {2848});
    disk.SetEntry(1, {"PAST    BIN", 0x20, 0, 0, 2849, 10});
    disk.SetEntry(2, {"WRAP    BIN", 0x20, 0, 0, 0xFFF0, 10});
    Mount();

    FsFile* last = Open("LAST.BIN");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(floppy.requests, (std::vector<Request>{{2879, 1}}));
    FsCloseFile(last);

    floppy.requests.clear();
    EXPECT_EQ(Open("PAST.BIN"), nullptr);
    EXPECT_EQ(Open("WRAP.BIN"), nullptr);
    EXPECT_TRUE(floppy.requests.empty());
}

TEST_F(FatTest, CloseGivesTheRecordBack)
{
    disk.AddFile(0, "A       TXT", 1, {2});
    disk.AddFile(1, "B       TXT", 1, {3});
    Mount();
    FsFile* a = Open("A.TXT");
    FsFile* b = Open("B.TXT");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 4u);
    EXPECT_EQ(FsCloseFile(a), 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 2u);
    EXPECT_EQ(FsCloseFile(b), 1u);
    EXPECT_EQ(MemPoolInfo.usedBlocks, 0u);
    EXPECT_EQ(FsCloseFile(nullptr), 1u) << "closing nothing frees nothing";
}

// ---- Reading along the chain ----

namespace {

// One call of FsReadFile: its count, its result, and the sectors it requests.
struct Step {
    uint32_t count;
    uint32_t result;
    std::vector<uint16_t> requests;
};

struct ReadCase {
    const char* what;
    uint32_t size;
    std::vector<uint16_t> clusters;
    std::vector<Step> steps;
};

} // namespace

TEST_F(FatTest, ReadsFollowTheChainAndReadTheNextClusterAtEveryBoundary)
{
    const ReadCase cases[] = {
        {"600 bytes, 256 at a time", 600, {2, 3}, {{256, 256, {}}, {256, 256, {34}}, {256, 88, {}}, {256, 0, {}}}},
        {"1024 bytes in one call of 2000", 1024, {2, 3}, {{2000, 1024, {34}}, {2000, 0, {}}}},
        {"100 then 500 across a cluster", 1024, {2, 3}, {{100, 100, {}}, {500, 500, {34}}}},
        {"a read ending on a boundary reads ahead", 1024, {2, 3}, {{512, 512, {34}}, {512, 512, {}}, {1, 0, {}}}},
        {"one whole cluster", 512, {2}, {{600, 512, {}}, {600, 0, {}}}},
        {"size 0", 0, {}, {{100, 0, {}}, {100, 0, {}}}},
        {"scattered, up to the last cluster", 1600, {10, 5, 300, 2848},
         {{1, 1, {}}, {1000, 1000, {36}}, {1000, 599, {331, 2879}}, {1, 0, {}}}},
        {"one byte at a time over a boundary", 514, {7, 8}, {{511, 511, {}}, {1, 1, {39}}, {1, 1, {}}, {1, 1, {}}, {1, 0, {}}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        disk = DiskImage{};
        disk.AddFile(0, "FILE    BIN", c.size, c.clusters);
        Mount();
        FsFile* file = Open("FILE.BIN");
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> got;
        for (const Step& step : c.steps) {
            std::vector<uint8_t> buffer(step.count + 16, 0xCC);
            const size_t mark = Mark();
            EXPECT_EQ(FsReadFile(file, buffer.data(), step.count), step.result) << step.count;
            EXPECT_EQ(RequestedSince(mark), step.requests) << step.count;
            for (uint32_t i = step.result; i < buffer.size(); i++)
                ASSERT_EQ(buffer[i], 0xCC) << "written past the bytes read, at " << i;
            got.insert(got.end(), buffer.begin(), buffer.begin() + step.result);
        }
        EXPECT_EQ(got, DiskImage::FileBytes(0, 0, static_cast<uint32_t>(got.size())));
        FsCloseFile(file);
    }
}

TEST_F(FatTest, ReadsInPiecesOfEverySizeGiveTheWholeFile)
{
    disk.AddFile(0, "FILE    BIN", 3000, {20, 21, 40, 22, 23, 100});
    Mount();
    for (const uint32_t piece : {1u, 7u, 255u, 511u, 512u, 513u, 1024u, 2999u, 3000u, 5000u}) {
        FsFile* file = Open("FILE.BIN");
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> got;
        std::vector<uint8_t> buffer(piece);
        while (uint32_t n = FsReadFile(file, buffer.data(), piece)) {
            ASSERT_LE(n, piece);
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(got, DiskImage::FileBytes(0, 0, 3000)) << piece;
        EXPECT_EQ(+file->position, 3000u);
        FsCloseFile(file);
    }
}

TEST_F(FatTest, ReadRefusesNullArgumentsAndACountOfZero)
{
    disk.AddFile(0, "FILE    BIN", 100, {2});
    Mount();
    FsFile* file = Open("FILE.BIN");
    ASSERT_NE(file, nullptr);
    uint8_t buffer[100];
    EXPECT_EQ(FsReadFile(nullptr, buffer, 10), 0u);
    EXPECT_EQ(FsReadFile(file, nullptr, 10), 0u);
    EXPECT_EQ(FsReadFile(file, buffer, 0), 0u);
    EXPECT_EQ(+file->position, 0u);
    EXPECT_EQ(FsReadFile(file, buffer, 100), 100u);
    FsCloseFile(file);
}

// ---- FAT entries ----

TEST_F(FatTest, FatEntriesOfEvenAndOddClusters)
{
    const uint8_t head[] = {0xF0, 0xFF, 0xFF, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
    std::memcpy(FspFatBuffer, head, sizeof head);
    FspFatBuffer[4605] = 0x12;
    FspFatBuffer[4606] = 0x34;
    FspFatBuffer[4607] = 0x56;
    const std::pair<uint16_t, uint16_t> cases[] = {
        {0, 0xFF0},  {1, 0xFFF},  {2, 0xDAB},  {3, 0xEFC},
        {4, 0x301},  {5, 0x452},  {3070, 0x412}, {3071, 0x563},
        {3072, 0xFFF}, {4095, 0xFFF}, {0xFFFF, 0xFFF}, // no entry in the buffer: the end
    };
    for (const auto& [cluster, entry] : cases)
        EXPECT_EQ(FspGetNextCluster(cluster), entry) << cluster;
}

TEST_F(FatTest, FatEntriesAsTheImageWritesThem)
{
    const std::pair<uint16_t, uint16_t> cases[] = {
        {2, 3}, {3, 0xFFF}, {4, 0xABC}, {5, 0x123}, {100, 0xFF8}, {101, 0x000}, {2847, 2848}, {2848, 0xFF7},
    };
    for (const auto& [cluster, value] : cases)
        disk.SetFat(cluster, value);
    Mount();
    for (const auto& [cluster, value] : cases)
        EXPECT_EQ(FspGetNextCluster(cluster), value) << cluster;
}

// ---- Damaged volumes ----

TEST_F(FatTest, ChainValuesThatNameNoClusterOfTheDiskEndTheChain)
{
    // Every stopping value that has a FAT entry leads on to cluster 20, so
    // that a later read looking it up would be seen requesting sector 51.
    for (const uint16_t next : {0, 1, 0xFF7, 2849, 3000, 3071, 0xFEF, 0xFF0, 0xFF8, 0xFFF}) {
        SCOPED_TRACE(next);
        disk = DiskImage{};
        disk.AddFile(0, "FILE    BIN", 3 * 512, {10, 11, 12});
        disk.SetFat(10, next);
        if (next < 3072)
            disk.SetFat(next, 20);
        Mount();
        FsFile* file = Open("FILE.BIN");
        ASSERT_NE(file, nullptr);
        const size_t mark = Mark();
        std::vector<uint8_t> buffer(2000);
        EXPECT_EQ(FsReadFile(file, buffer.data(), 2000), 512u);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), DiskImage::FileBytes(0, 0, 512));
        EXPECT_EQ(+file->cluster, next) << "the record keeps the value that stopped it";
        for (int again = 0; again < 3; again++)
            EXPECT_EQ(FsReadFile(file, buffer.data(), 2000), 0u);
        EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{});
        EXPECT_EQ(+file->position, 512u);
        FsCloseFile(file);
    }
}

TEST_F(FatTest, AChainEndingBeforeTheSizeGivesTheBytesSoFarThenNothing)
{
    disk.AddFile(0, "FILE    BIN", 3 * 512, {10, 11});
    Mount();
    FsFile* file = Open("FILE.BIN");
    ASSERT_NE(file, nullptr);
    const size_t mark = Mark();
    uint8_t buffer[256];
    std::vector<uint8_t> got;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(FsReadFile(file, buffer, 256), 256u) << i;
        got.insert(got.end(), buffer, buffer + 256);
    }
    EXPECT_EQ(got, DiskImage::FileBytes(0, 0, 1024));
    EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{42});
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(FsReadFile(file, buffer, 256), 0u) << i;
    EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{42});
    FsCloseFile(file);
}

TEST_F(FatTest, AChainThatComesBackToAClusterEndsThere)
{
    // Each cluster holds its own part of the file, so the bytes show which
    // cluster gave them; the sizes would take the reader round and round.
    const struct {
        const char* what;
        std::vector<uint16_t> chain; // in chain order; the last leads back
        uint16_t backTo;
        uint32_t size;
    } cases[] = {
        {"a cluster naming itself", {10}, 10, 0xFFFFFFFF},
        {"three clusters back to the first", {10, 11, 12}, 10, 0xFFFFFFFF},
        {"back to the middle", {10, 11, 12, 13}, 11, 20 * 512},
        {"a loop that begins far along", {10, 11, 12, 13, 14, 15, 16}, 14, 0x7FFFFFFF},
        {"the size ends first", {10, 11, 12}, 10, 2 * 512 + 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        disk = DiskImage{};
        disk.SetEntry(0, {"LOOP    BIN", 0x20, 0, 0, c.chain[0], c.size});
        for (size_t i = 0; i < c.chain.size(); i++) {
            disk.FillCluster(c.chain[i], 0, static_cast<uint32_t>(i));
            disk.SetFat(c.chain[i], i + 1 < c.chain.size() ? c.chain[i + 1] : c.backTo);
        }
        Mount();
        const uint32_t distinct = static_cast<uint32_t>(c.chain.size()) * 512;
        const uint32_t expected = c.size < distinct ? c.size : distinct;
        FsFile* file = Open("LOOP.BIN");
        ASSERT_NE(file, nullptr);
        std::vector<uint8_t> got;
        std::vector<uint8_t> buffer(700);
        for (int calls = 0; calls < 100; calls++) {
            const uint32_t n = FsReadFile(file, buffer.data(), 700);
            if (n == 0)
                break;
            got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(got, DiskImage::FileBytes(0, 0, expected)) << "each cluster once, in chain order";
        EXPECT_EQ(FsReadFile(file, buffer.data(), 700), 0u);
        std::vector<uint16_t> sectors;
        for (size_t i = 0; i < c.chain.size() && i * 512 < expected; i++)
            sectors.push_back(static_cast<uint16_t>(c.chain[i] + 31));
        EXPECT_EQ(RequestedSince(0), sectors) << "one request per cluster, none twice";
        FsCloseFile(file);
    }
}

TEST_F(FatTest, ARefusedSectorReadEndsTheFileForGood)
{
    disk.AddFile(0, "FILE    BIN", 3 * 512, {10, 11, 12});
    Mount();
    FsFile* file = Open("FILE.BIN");
    ASSERT_NE(file, nullptr);
    const size_t mark = Mark();
    floppy.failFrom = static_cast<uint32_t>(floppy.requests.size());
    std::vector<uint8_t> buffer(2000);

    EXPECT_EQ(FsReadFile(file, buffer.data(), 2000), 512u);
    EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{42});
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), DiskImage::FileBytes(0, 0, 512));

    // The drive works again, but the sector in the record is not cluster
    // 11's, so the file gives nothing more.
    floppy.failFrom = NEVER;
    EXPECT_EQ(FsReadFile(file, buffer.data(), 2000), 0u);
    EXPECT_EQ(FsReadFile(file, buffer.data(), 1), 0u);
    EXPECT_EQ(RequestedSince(mark), std::vector<uint16_t>{42});
    EXPECT_EQ(+file->position, 512u);
    FsCloseFile(file);
}

TEST_F(FatTest, AFirstClusterOfZeroOrOneIsAnEmptyFileWhateverItsSize)
{
    // Clusters 0 and 1 name no data: their "sectors" 31 and 32 belong to
    // the root directory, which must never be read as a file's bytes.
    disk.SetEntry(0, {"EMPTY   TXT", 0x20, 0, 0, 0, 0});
    disk.SetEntry(1, {"BROKEN  TXT", 0x20, 0, 0, 0, 2000});
    disk.SetEntry(2, {"ONE     TXT", 0x20, 0, 0, 1, 0xFFFFFFFF});
    Mount();
    for (const char* name : {"EMPTY.TXT", "BROKEN.TXT", "ONE.TXT"}) {
        SCOPED_TRACE(name);
        FsFile* file = Open(name);
        ASSERT_NE(file, nullptr) << "the file is there, and empty";
        uint8_t buffer[1000];
        EXPECT_EQ(FsReadFile(file, buffer, 1000), 0u);
        EXPECT_EQ(FsReadFile(file, buffer, 1000), 0u);
        FsCloseFile(file);
    }
    EXPECT_EQ(RequestedSince(0), std::vector<uint16_t>{});
}

TEST_F(FatTest, ListedTellsAMissingFileFromOneThatCannotBeOpened)
{
    disk.AddFile(0, "GOOD    TXT", 100, {10});
    disk.SetEntry(1, {"FAR     TXT", 0x20, 0, 0, 2849, 100});
    disk.SetEntry(2, {"KERNEL     ", 0x20, 0, 0, 11, 100});
    Mount();
    EXPECT_EQ(Open("FAR.TXT"), nullptr);
    EXPECT_EQ(FsIsFileListed("FAR.TXT"), 1u);
    EXPECT_EQ(FsIsFileListed("GOOD.TXT"), 1u);
    EXPECT_EQ(FsIsFileListed("KERNEL."), 1u);
    for (const char* missing : {"KERNEL", "good.txt", "GOOD", "NONE.TXT", ""})
        EXPECT_EQ(FsIsFileListed(missing), 0u) << missing;
    EXPECT_EQ(RequestedSince(0), std::vector<uint16_t>{}) << "the directory is in memory";
}

// ---- Another disk in the drive ----

TEST_F(FatTest, AChangedDiskIsReadAgainAndNothingOfTheOldOneIsUsed)
{
    disk.AddFile(0, "OLD     TXT", 600, {2, 3});
    Mount();
    FsFile* old = Open("old.txt");
    ASSERT_NE(old, nullptr);
    uint8_t piece[100];
    ASSERT_EQ(FsReadFile(old, piece, sizeof piece), 100u);

    // The drive has counted a change; the new disk has another file where
    // the old one was.
    DiskImage other;
    other.AddFile(0, "NEW     TXT", 50, {2});
    floppy.image = other.bytes;
    FddDiskChanges++;
    floppy.requests.clear();

    // The old file's next read gives nothing, though its bytes are still in
    // its sector; the check has read the new disk's FAT and directory, quietly.
    EXPECT_EQ(FsReadFile(old, piece, sizeof piece), 0u);
    EXPECT_EQ(floppy.requests, (std::vector<Request>{{1, 9}, {19, 14}}));
    EXPECT_EQ(sim::ScreenLines(), std::vector<std::string>{});
    EXPECT_EQ(FsCloseFile(old), 1u);
    ASSERT_EQ(Walk().size(), 1u);
    EXPECT_EQ(Walk()[0].name, "NEW.TXT");
    EXPECT_EQ(Open("old.txt"), nullptr);
    FsFile* now = Open("new.txt");
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(FsReadFile(now, piece, sizeof piece), 50u);
    EXPECT_EQ(FsCloseFile(now), 1u);

    // The same disk again: no further reads of its FAT or directory.
    floppy.requests.clear();
    EXPECT_EQ(FsCheckVolume(), 1u);
    EXPECT_EQ(floppy.requests, std::vector<Request>{});
}

TEST_F(FatTest, WithoutAWholeVolumeTheWalkSeesNothingUntilADiskCanBeRead)
{
    disk.AddFile(0, "A       TXT", 10, {2});
    Mount();
    const struct {
        const char* name;
        bool diskIn;
        uint32_t failFrom; // the request from which reads fail
        std::vector<Request> requests;
    } cases[] = {
        {"no disk", false, NEVER, {}},
        {"the FAT cannot be read", true, 0, {{1, 9}}},
        {"the FAT read, the directory not", true, 1, {{1, 9}, {19, 14}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        floppy.diskIn = c.diskIn;
        floppy.failFrom = c.failFrom;
        floppy.requests.clear();
        FddDiskChanges++;
        EXPECT_EQ(FsCheckVolume(), 0u);
        EXPECT_EQ(floppy.requests, c.requests);
        EXPECT_EQ(Walk().size(), 0u) << "a walk of a volume that is not whole";
        EXPECT_EQ(Open("a.txt"), nullptr);
        EXPECT_EQ(FsIsFileListed("A.TXT"), 0u);
    }
    // A disk that can be read: the next check reads it.
    floppy.diskIn = true;
    floppy.failFrom = NEVER;
    EXPECT_EQ(FsCheckVolume(), 1u);
    ASSERT_EQ(Walk().size(), 1u);
    EXPECT_EQ(FsIsFileListed("A.TXT"), 1u);
}

TEST(ShortName, ANameIsStoredAsItsElevenBytesOrRefused)
{
    const struct {
        const char* name;
        const char* entry; // null: refused
    } cases[] = {
        {"notes.txt", "NOTES   TXT"},
        {"KERNEL", "KERNEL     "},
        {"kernel.", "KERNEL     "},
        {"a.b", "A       B  "},
        {"ABCDEFGH.XYZ", "ABCDEFGHXYZ"},
        {"Mix3d_~1.{}", "MIX3D_~1{} "},
        {"!#$%&'()", "!#$%&'()   "},
        {"-@^`", "-@^`       "},
        {"", nullptr},
        {".txt", nullptr},
        {"ABCDEFGHI", nullptr},
        {"ABCDEFGHI.TXT", nullptr},
        {"a.bcde", nullptr},
        {"a.b.c", nullptr},
        {"two words", nullptr},
        {"a*.txt", nullptr},
        {"a?", nullptr},
        {"con:", nullptr},
        {"back\\slash", nullptr},
        {"semi;colon", nullptr},
        {"plus+", nullptr},
        {"\xE5name", nullptr},
        {"tab\t", nullptr},
    };
    for (const auto& c : cases) {
        char entry[12] = "untouched!!";
        const bool made = FsMakeShortName(c.name, entry);
        EXPECT_EQ(made, c.entry != nullptr) << c.name;
        EXPECT_EQ(std::string(entry, 11), c.entry ? c.entry : "untouched!!") << c.name;
    }
}
