// The FAT12 writer on volumes made by mkfs.fat and mtools, judged by
// fsck.fat -n and by mtools reading every file back: what each operation
// writes and in what order, its refusals (the disk untouched), and the
// cut-point sweep: a script of changes cut after every sector write in
// turn, each cut disk sound and each file whole, old or new.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/floppy.h"
#include "fs/fat12.h"
#include "fs/fat12_internal.h"
#include "mm/memory.h"
#include "tests/host/sim/fat_disk.h"
#include "tests/host/sim/sim_test.h"

using namespace sim::fat;

namespace {

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
constexpr uint32_t FAT1 = 1;
constexpr uint32_t FAT2 = 10;
constexpr uint32_t ROOT = 19;
constexpr uint32_t DATA = 33; // cluster 2
constexpr uint32_t DISK_BYTES = 2847 * SECTOR;

class FatWriteTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        drive = Drive{};
        FddDiskChanges = 0;
    }

    void TearDown() override
    {
        EXPECT_EQ(MemPoolInfo.usedBlocks, 0u) << "a record was not given back";
        SimTest::TearDown();
    }

    // The volume in the drive, read as start-up reads it.
    void MountNew(const std::vector<std::pair<std::string, std::string>>& files)
    {
        Mount(MakeVolume(files));
    }

    void Mount(const std::vector<uint8_t>& image)
    {
        drive.image = original = image;
        ASSERT_EQ(FsInitializeModule(), 1u);
        KrnClearScreen();
        drive.writes.clear();
    }

    static std::string ReadWhole(const char* name)
    {
        char text[16];
        std::strncpy(text, name, sizeof text);
        FsFile* file = FsOpenFile(text, 1);
        if (file == nullptr)
            return "(none)";
        std::string bytes;
        char piece[700];
        while (uint32_t got = FsReadFile(file, piece, sizeof piece))
            bytes.append(piece, got);
        FsCloseFile(file);
        return bytes;
    }

    static uint8_t* EntryOf(const char* name)
    {
        for (uint32_t i = 0; i < FS_ROOT_ENTRIES; i++) {
            uint8_t* entry = FspRootDirectory + i * 32;
            if (std::memcmp(entry, name, 11) == 0)
                return entry;
        }
        return nullptr;
    }

    void ExpectSound(const Files& files) const
    {
        const Verdict verdict = Judge(drive.image);
        EXPECT_EQ(verdict.problems, "");
        EXPECT_EQ(verdict.files, files);
    }

    std::vector<uint8_t> original;
};

} // namespace

// ---- What each operation writes, in its order ----

TEST_F(FatWriteTest, ANewFileGoesToItsDataThenBothFatsThenItsEntry)
{
    MountNew({});
    const std::string bytes = Pattern(1300, 1);
    EXPECT_EQ(Perform({Operation::CREATE, "NOTES.TXT", "", bytes, 100}), TV_FILE_DONE);
    // Three clusters from 2 on; their FAT entries lie in the first sector
    // of each copy; the label has the directory's first entry.
    EXPECT_EQ(drive.writes, (Writes{{DATA, 3}, {FAT1, 1}, {FAT2, 1}, {ROOT, 1}}));
    const uint8_t* entry = EntryOf("NOTES   TXT");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry - FspRootDirectory, 32) << "the first free entry, after the label";
    EXPECT_EQ(entry[11], 0x20);
    EXPECT_EQ(FspReadWord(entry + 22), CLOCK_TIME);
    EXPECT_EQ(FspReadWord(entry + 24), CLOCK_DATE);
    EXPECT_EQ(FspReadWord(entry + 26), 2u);
    EXPECT_EQ(FspReadDword(entry + 28), 1300u);
    EXPECT_EQ(ReadWhole("NOTES.TXT"), bytes);
    EXPECT_EQ(FsGetFreeSpace(), DISK_BYTES - 3 * SECTOR);
    ExpectSound({{"NOTES.TXT", bytes}});
}

TEST_F(FatWriteTest, ALongFileGoesToTheDiskATrackSideACommand)
{
    MountNew({});
    const std::string bytes = Pattern(40 * SECTOR + 1, 2);
    EXPECT_EQ(Perform({Operation::CREATE, "BIG.BIN", "", bytes, 1000}), TV_FILE_DONE);
    // Cluster 2 is the last but two sector of its track side (LBA 33 of
    // 18-35): the first run ends there, every later one is a whole side.
    EXPECT_EQ(drive.writes, (Writes{{DATA, 3}, {36, 18}, {54, 18}, {72, 2}, {FAT1, 1}, {FAT2, 1}, {ROOT, 1}}));
    EXPECT_EQ(ReadWhole("BIG.BIN"), bytes);
    ExpectSound({{"BIG.BIN", bytes}});
}

TEST_F(FatWriteTest, AnEmptyFileIsAnEntryAlone)
{
    MountNew({});
    EXPECT_EQ(Perform({Operation::CREATE, "EMPTY", "", ""}), TV_FILE_DONE);
    EXPECT_EQ(drive.writes, (Writes{{ROOT, 1}}));
    EXPECT_EQ(FspReadWord(EntryOf("EMPTY      ") + 26), 0u);
    ExpectSound({{"EMPTY", ""}});
}

TEST_F(FatWriteTest, AReplacedFileStaysForReadersUntilTheCommitThenItsClustersAreFreed)
{
    const std::string old = Pattern(2000, 3);
    MountNew({{"OLD.TXT", old}, {"KEEP.TXT", Pattern(700, 4)}});
    const uint32_t free = FsGetFreeSpace();
    FsNewFile* file;
    ASSERT_EQ(FsCreateFile("old.txt", &file), TV_FILE_DONE);
    const std::string bytes = Pattern(3 * SECTOR, 5);
    EXPECT_EQ(FsWriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    char name[] = "OLD.TXT";
    FsFile* reader = FsOpenFile(name, 1);
    ASSERT_NE(reader, nullptr);
    char first[4];
    EXPECT_EQ(FsReadFile(reader, first, 4), 4u);
    EXPECT_EQ(std::string(first, 4), old.substr(0, 4)) << "the old file until the commit";
    EXPECT_EQ(FsCommitFile(file), TV_FILE_DONE);
    // OLD.TXT had clusters 2-5, KEEP.TXT 6-7: the new one takes 8-10.
    EXPECT_EQ(drive.writes, (Writes{{DATA + 6, 3}, {FAT1, 1}, {FAT2, 1}, {ROOT, 1}, {FAT1, 1}, {FAT2, 1}}));
    EXPECT_EQ(FsReadFile(reader, first, 4), 0u) << "a reader of the old clusters reads no more";
    FsCloseFile(reader);
    EXPECT_EQ(ReadWhole("OLD.TXT"), bytes);
    EXPECT_EQ(FsGetFreeSpace(), free + 4 * SECTOR - 3 * SECTOR);
    ExpectSound({{"OLD.TXT", bytes}, {"KEEP.TXT", Pattern(700, 4)}});
}

TEST_F(FatWriteTest, ADeleteMarksTheEntryFirstAndFreesTheChainAfter)
{
    MountNew({{"A.TXT", Pattern(1500, 6)}, {"Long name file.txt", Pattern(600, 7)}, {"B.TXT", "b"}});
    const uint32_t free = FsGetFreeSpace();
    EXPECT_EQ(Perform({Operation::DELETE, "A.TXT"}), TV_FILE_DONE);
    EXPECT_EQ(drive.writes, (Writes{{ROOT, 1}, {FAT1, 1}, {FAT2, 1}}));
    EXPECT_EQ(FsGetFreeSpace(), free + 3 * SECTOR);
    // Its long name goes with it: no piece is left without its file.
    EXPECT_EQ(Perform({Operation::DELETE, "longna~1.txt"}), TV_FILE_DONE);
    ExpectSound({{"B.TXT", "b"}});
}

TEST_F(FatWriteTest, ARenameRewritesTheEntryAlone)
{
    MountNew({{"A.TXT", "alpha"}, {"Long name file.txt", "long"}, {"B.TXT", "b"}});
    EXPECT_EQ(Perform({Operation::RENAME, "a.txt", "c.txt"}), TV_FILE_DONE);
    EXPECT_EQ(drive.writes, (Writes{{ROOT, 1}}));
    EXPECT_EQ(Perform({Operation::RENAME, "C.TXT", "c.txt"}), TV_FILE_DONE) << "its own name again";
    EXPECT_EQ(Perform({Operation::RENAME, "LONGNA~1.TXT", "SHORT.TXT"}), TV_FILE_DONE);
    ExpectSound({{"C.TXT", "alpha"}, {"SHORT.TXT", "long"}, {"B.TXT", "b"}});
}

// ---- Refusals: the disk untouched, the memory as it was ----

TEST_F(FatWriteTest, EveryRefusalLeavesTheDiskAsItWas)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"A.TXT", "alpha"}, {"B.TXT", Pattern(3000, 8)}, {"RO.TXT", "read only"}};
    std::vector<uint8_t> image = MakeVolume(files);
    // RO.TXT read-only, by hand.
    const uint32_t roEntry = ROOT * SECTOR + 3 * 32;
    ASSERT_EQ(std::memcmp(&image[roEntry], "RO      TXT", 11), 0);
    image[roEntry + 11] |= 0x01;
    const struct {
        const char* what;
        Operation operation;
        uint32_t expected;
    } cases[] = {
        {"a name too long", {Operation::CREATE, "TOOLONGNAME.TXT", "", "x"}, TV_FILE_BAD_NAME},
        {"an extension too long", {Operation::CREATE, "A.TEXT", "", "x"}, TV_FILE_BAD_NAME},
        {"two dots", {Operation::CREATE, "A.B.C", "", "x"}, TV_FILE_BAD_NAME},
        {"a blank", {Operation::CREATE, "A B", "", "x"}, TV_FILE_BAD_NAME},
        {"a star", {Operation::CREATE, "A*", "", "x"}, TV_FILE_BAD_NAME},
        {"empty", {Operation::CREATE, "", "", "x"}, TV_FILE_BAD_NAME},
        {"a dot alone", {Operation::DELETE, ".TXT"}, TV_FILE_BAD_NAME},
        {"a new name not valid", {Operation::RENAME, "A.TXT", "A/B"}, TV_FILE_BAD_NAME},
        {"delete a missing file", {Operation::DELETE, "C.TXT"}, TV_FILE_NOT_FOUND},
        {"rename a missing file", {Operation::RENAME, "C.TXT", "D.TXT"}, TV_FILE_NOT_FOUND},
        {"rename onto a file", {Operation::RENAME, "A.TXT", "b.txt"}, TV_FILE_EXISTS},
        {"rename onto the label", {Operation::RENAME, "A.TXT", "TAVRINA"}, TV_FILE_EXISTS},
        {"replace a read-only file", {Operation::CREATE, "RO.TXT", "", "x"}, TV_FILE_EXISTS},
        {"replace the label", {Operation::CREATE, "TAVRINA", "", "x"}, TV_FILE_EXISTS},
        {"delete a read-only file", {Operation::DELETE, "RO.TXT"}, TV_FILE_READ_ONLY},
        {"delete the label", {Operation::DELETE, "TAVRINA"}, TV_FILE_READ_ONLY},
        {"rename the label", {Operation::RENAME, "TAVRINA", "X"}, TV_FILE_READ_ONLY},
        {"abandon a replacement", {Operation::ABANDON, "B.TXT", "", Pattern(20000, 9), 999}, TV_FILE_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mount(image);
        const uint32_t free = FsGetFreeSpace();
        std::vector<uint8_t> fat(FspFatBuffer, FspFatBuffer + FS_FAT_BYTES);
        std::vector<uint8_t> root(FspRootDirectory, FspRootDirectory + FS_ROOT_BYTES);
        EXPECT_EQ(Perform(c.operation), c.expected);
        EXPECT_EQ(FsGetFreeSpace(), free);
        EXPECT_EQ(std::vector<uint8_t>(FspFatBuffer, FspFatBuffer + FS_FAT_BYTES), fat);
        EXPECT_EQ(std::vector<uint8_t>(FspRootDirectory, FspRootDirectory + FS_ROOT_BYTES), root);
        if (c.operation.kind != Operation::ABANDON) {
            EXPECT_EQ(drive.image, original) << "nothing written";
        }
    }
    Mount(image);
    EXPECT_EQ(ReadWhole("B.TXT"), Pattern(3000, 8)) << "the abandoned replacement left it";
    ExpectSound({{"A.TXT", "alpha"}, {"B.TXT", Pattern(3000, 8)}, {"RO.TXT", "read only"}});
}

TEST_F(FatWriteTest, AWriteProtectedDiskIsReportedAndKeptByteForByte)
{
    MountNew({{"A.TXT", "alpha"}, {"B.TXT", Pattern(3000, 10)}, {"Long name file.txt", "long"}});
    drive.writeProtected = true;
    const uint32_t free = FsGetFreeSpace();
    EXPECT_EQ(Perform({Operation::CREATE, "NEW.TXT", "", "small"}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(Perform({Operation::CREATE, "B.TXT", "", Pattern(30000, 11), 4096}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(Perform({Operation::DELETE, "A.TXT"}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(Perform({Operation::RENAME, "A.TXT", "C.TXT"}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(Perform({Operation::DELETE, "LONGNA~1.TXT"}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(Perform({Operation::RENAME, "LONGNA~1.TXT", "C.TXT"}), TV_FILE_WRITE_PROTECTED);
    EXPECT_EQ(drive.image, original);
    EXPECT_EQ(std::vector<uint8_t>(FspRootDirectory, FspRootDirectory + FS_ROOT_BYTES),
              std::vector<uint8_t>(&original[ROOT * SECTOR], &original[ROOT * SECTOR] + FS_ROOT_BYTES))
        << "the directory in memory as the disk has it, long names and all";
    EXPECT_EQ(FsGetFreeSpace(), free);
    EXPECT_EQ(ReadWhole("A.TXT"), "alpha") << "the entry as on the disk";
    EXPECT_EQ(ReadWhole("NEW.TXT"), "(none)");
    drive.writeProtected = false;
    EXPECT_EQ(Perform({Operation::RENAME, "A.TXT", "C.TXT"}), TV_FILE_DONE) << "the tab closed again";
    ExpectSound({{"C.TXT", "alpha"}, {"B.TXT", Pattern(3000, 10)}, {"Long name file.txt", "long"}});
}

TEST_F(FatWriteTest, AFullDiskLosesNothing)
{
    // 2847 clusters: a file of 2800 leaves 47 and a small one.
    MountNew({{"HUGE.BIN", Pattern(2800 * SECTOR, 12)}, {"SMALL.TXT", "small"}});
    EXPECT_EQ(FsGetFreeSpace(), 46 * SECTOR);
    // The free clusters start at LBA 2834, the ninth sector of its side:
    // runs of 10, 18 and 18 sectors take all 46. Found full while writing
    // (the fourth run), or only at the commit (the last sectors): either
    // way nothing of it stays.
    for (uint32_t sectors : {70u, 50u}) {
        FsNewFile* file;
        ASSERT_EQ(FsCreateFile("small.txt", &file), TV_FILE_DONE);
        const std::string bytes = Pattern(sectors * SECTOR, 13);
        const uint32_t taken = FsWriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (sectors == 70) {
            EXPECT_EQ(taken, 46 * SECTOR) << "every free cluster went to the disk first";
            EXPECT_EQ(FsWriteFile(file, "x", 1), 0u) << "a failed file takes no more";
        } else {
            EXPECT_EQ(taken, bytes.size());
        }
        EXPECT_EQ(FsCommitFile(file), TV_FILE_DISK_FULL);
        EXPECT_EQ(FsGetFreeSpace(), 46 * SECTOR) << "its clusters are free again";
    }
    EXPECT_EQ(ReadWhole("SMALL.TXT"), "small");
    // Exactly what is free still fits.
    EXPECT_EQ(Perform({Operation::CREATE, "FILL.BIN", "", Pattern(46 * SECTOR, 14), 5000}), TV_FILE_DONE);
    EXPECT_EQ(FsGetFreeSpace(), 0u);
    ExpectSound({{"HUGE.BIN", Pattern(2800 * SECTOR, 12)}, {"SMALL.TXT", "small"}, {"FILL.BIN", Pattern(46 * SECTOR, 14)}});
}

TEST_F(FatWriteTest, TheRootDirectoryHolds224Entries)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 222; i++)
        files.emplace_back("F" + std::to_string(i), "");
    MountNew(files); // with the label: 223 entries
    FsNewFile* last;
    ASSERT_EQ(FsCreateFile("LAST", &last), TV_FILE_DONE);
    FsNewFile* more;
    EXPECT_EQ(FsCreateFile("MORE", &more), TV_FILE_ROOT_FULL) << "the last entry is promised to LAST";
    EXPECT_EQ(FsCommitFile(last), TV_FILE_DONE);
    EXPECT_EQ(Perform({Operation::CREATE, "MORE", "", "x"}), TV_FILE_ROOT_FULL);
    EXPECT_EQ(Perform({Operation::CREATE, "F7", "", "replaced"}), TV_FILE_DONE) << "a replacement needs no entry";
    EXPECT_EQ(Perform({Operation::DELETE, "F8"}), TV_FILE_DONE);
    EXPECT_EQ(Perform({Operation::CREATE, "MORE", "", "x"}), TV_FILE_DONE) << "the deleted entry is used again";
    EXPECT_EQ(Judge(drive.image).problems, "");
}

TEST_F(FatWriteTest, AFileOpenOrBeingWrittenIsNotChangedUnderIt)
{
    MountNew({{"A.TXT", "alpha"}, {"B.TXT", "beta"}});
    char name[] = "A.TXT";
    FsFile* reader = FsOpenFile(name, 1);
    ASSERT_NE(reader, nullptr);
    FsNewFile* file;
    EXPECT_EQ(FsCreateFile("A.TXT", &file), TV_FILE_OPEN);
    EXPECT_EQ(Perform({Operation::DELETE, "A.TXT"}), TV_FILE_OPEN);
    EXPECT_EQ(Perform({Operation::RENAME, "A.TXT", "C.TXT"}), TV_FILE_OPEN);
    FsCloseFile(reader);
    ASSERT_EQ(FsCreateFile("B.TXT", &file), TV_FILE_DONE);
    FsNewFile* second;
    EXPECT_EQ(FsCreateFile("b.txt", &second), TV_FILE_OPEN);
    EXPECT_EQ(Perform({Operation::DELETE, "B.TXT"}), TV_FILE_OPEN);
    EXPECT_EQ(Perform({Operation::RENAME, "B.TXT", "D.TXT"}), TV_FILE_OPEN);
    ASSERT_EQ(FsCreateFile("NEW.TXT", &second), TV_FILE_DONE);
    EXPECT_EQ(Perform({Operation::RENAME, "A.TXT", "NEW.TXT"}), TV_FILE_OPEN) << "the name a new file will take";
    EXPECT_EQ(FsWriteFile(second, "n", 1), 1u);
    EXPECT_EQ(FsCommitFile(second), TV_FILE_DONE);
    FsAbandonFile(file);
    ExpectSound({{"A.TXT", "alpha"}, {"B.TXT", "beta"}, {"NEW.TXT", "n"}});
}

TEST_F(FatWriteTest, AChangedDiskGetsNothingOfAFileStartedOnTheOldOne)
{
    MountNew({{"A.TXT", "alpha"}});
    FsNewFile* file;
    ASSERT_EQ(FsCreateFile("NEW.TXT", &file), TV_FILE_DONE);
    const std::string bytes = Pattern(10000, 15);
    EXPECT_EQ(FsWriteFile(file, bytes.data(), 9216), 9216u) << "a track side, on the old disk";
    const std::vector<uint8_t> other = MakeVolume({{"OTHER.TXT", "other"}});
    ChangeDisk(other);
    EXPECT_EQ(FsWriteFile(file, bytes.data(), 10), 0u);
    EXPECT_EQ(FsCommitFile(file), TV_FILE_DISK_CHANGED);
    EXPECT_EQ(drive.image, other);
    EXPECT_EQ(FsGetFreeSpace(), DISK_BYTES - SECTOR) << "the new disk's FAT, untouched";
}

// ---- The cut-point sweep ----

TEST_F(FatWriteTest, EveryCutLeavesASoundDiskAndEveryFileWholeOldOrNew)
{
    const std::vector<std::pair<std::string, std::string>> start = {
        {"OLD1.TXT", Pattern(2000, 20)}, {"OLD2.TXT", Pattern(700, 21)}, {"Long name file.txt", Pattern(1100, 22)},
        {"OLD4.TXT", Pattern(600, 23)},  {"KEEP.BIN", Pattern(5000, 24)},
    };
    const std::vector<Operation> script = {
        {Operation::CREATE, "NEW1.TXT", "", Pattern(1700, 30), 300},
        {Operation::CREATE, "OLD1.TXT", "", Pattern(20 * SECTOR + 100, 31), 4000},
        {Operation::RENAME, "OLD2.TXT", "REN2.TXT"},
        {Operation::DELETE, "LONGNA~1.TXT"},
        {Operation::CREATE, "NEW1.TXT", "", Pattern(300, 32)},
        {Operation::ABANDON, "KEEP.BIN", "", Pattern(12000, 33), 5000},
        {Operation::CREATE, "EMPTY", "", ""},
        {Operation::CREATE, "OLD4.TXT", "", ""},
        {Operation::DELETE, "NEW1.TXT"},
    };
    const std::vector<uint8_t> image = MakeVolume(start);
    Files initial;
    for (const auto& [name, bytes] : start)
        initial[name] = bytes;
    initial["LONGNA~1.TXT"] = initial["Long name file.txt"];
    initial.erase("Long name file.txt");

    uint32_t cuts = 0;
    for (uint32_t cut = 0;; cut++) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " sector writes");
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        drive = Drive{};
        drive.writesBeforeCut = cut;
        Mount(image);
        Files model = initial;
        bool cutHere = false;
        for (const Operation& operation : script) {
            const Files before = model;
            const uint32_t result = Perform(operation);
            if (drive.cut) {
                cutHere = true;
                const Verdict verdict = Judge(drive.image);
                EXPECT_EQ(verdict.problems, "");
                Files seen = verdict.files;
                if (seen.count("Long name file.txt") != 0) {
                    seen["LONGNA~1.TXT"] = seen["Long name file.txt"];
                    seen.erase("Long name file.txt");
                }
                EXPECT_TRUE(seen == before || seen == After(before, operation))
                    << "operation " << operation.kind << " on " << operation.name;
                break;
            }
            EXPECT_EQ(result, TV_FILE_DONE) << operation.name;
            model = After(before, operation);
        }
        if (!cutHere) {
            // The script ran whole: every cut point has been tried.
            ExpectSound(model);
            break;
        }
        cuts++;
        if (HasFailure())
            break;
    }
    RecordProperty("cut_points", cuts);
    std::printf("cut points checked: %u\n", cuts);
    EXPECT_GT(cuts, 50u);
}
