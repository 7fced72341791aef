// The file services and the command line as a program sees them: each
// service reads its arguments from the parameter block's offsets; a handle
// is good only for the program that opened it and only until it closes
// it; eight files at most; what a program leaves open is closed when it
// ends. Over a fake FAT12 reader and the real record of what is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/string_routines.h"
#include "fs/fat12.h"
#include "graphics/bitmap.h"
#include "mm/memory.h"
#include "ps/process.h"
#include "sys/syscall.h"
#include "sys/syscall_internal.h"
#include "tests/host/sim/fake_file.h"
#include "tests/host/sim/sim_test.h"

extern "C" {
uint32_t SyspResultWord;
}

namespace {

// The fake reader: the directory, the files' contents by name, and what it
// was asked for.
std::vector<FsDirEntryInfo> directory;
std::map<std::string, std::string> contents;
std::vector<std::string> asked;
using sim::FakeFile;
std::map<FsFile*, FakeFile> open;
PsThread firstProgram;
PsThread secondProgram;
PsThread* current = &firstProgram;

} // namespace

void DyFreeBitmap(DyBitmap*) {}
PsThread* PskGetCurrentThread() { return current; }

// The directory stands for the disk's, checked before each walk.
uint32_t volumeChecks = 0;
bool FsCheckVolume()
{
    volumeChecks++;
    return 1;
}

void FsEnumerateDirEntries(FsDirEntryCallback callback, void* context)
{
    for (FsDirEntryInfo info : directory) {
        if (callback(&info, context) == 0)
            return;
    }
}

FsFile* FsOpenFile(char* name, uint32_t)
{
    KrnUpperString(name);
    asked.push_back(name);
    const auto found = contents.find(name);
    if (found == contents.end())
        return nullptr;
    FsFile* file = new FsFile{};
    file->size = static_cast<uint32_t>(found->second.size());
    open[file] = {found->second, 0};
    return file;
}

uint32_t FsReadFile(FsFile* file, void* buffer, uint32_t count)
{
    return open.at(file).Read(buffer, count);
}

uint32_t FsCloseFile(FsFile* file)
{
    EXPECT_EQ(open.erase(file), 1u) << "closed twice, or never opened";
    delete file;
    return 1;
}

// The fake writer: files being written by their record, what each call
// was given, and the results it is told to give.
struct FsNewFile {
    std::string name;
    std::string bytes;
};
namespace {
std::map<FsNewFile*, int> beingWritten;
std::vector<std::string> writerCalls;
uint32_t writerResult = TV_FILE_DONE;
uint32_t writeTakes = 0xFFFFFFFF; // at most this many bytes a call
} // namespace

uint32_t FsCreateFile(const char* name, FsNewFile** file)
{
    writerCalls.push_back(std::string("create ") + name);
    if (writerResult != TV_FILE_DONE)
        return writerResult;
    *file = new FsNewFile{name, ""};
    beingWritten[*file] = 1;
    return TV_FILE_DONE;
}

uint32_t FsWriteFile(FsNewFile* file, const void* buffer, uint32_t count)
{
    EXPECT_EQ(beingWritten.count(file), 1u);
    const uint32_t taken = count < writeTakes ? count : writeTakes;
    file->bytes.append(static_cast<const char*>(buffer), taken);
    return taken;
}

uint32_t FsCommitFile(FsNewFile* file)
{
    EXPECT_EQ(beingWritten.erase(file), 1u) << "committed twice, or never created";
    writerCalls.push_back("commit " + file->name + " " + file->bytes);
    delete file;
    return writerResult;
}

void FsAbandonFile(FsNewFile* file)
{
    EXPECT_EQ(beingWritten.erase(file), 1u) << "abandoned twice, or never created";
    writerCalls.push_back("abandon " + file->name);
    delete file;
}

uint32_t FsDeleteFile(const char* name)
{
    writerCalls.push_back(std::string("delete ") + name);
    return writerResult;
}

uint32_t FsRenameFile(const char* oldName, const char* newName)
{
    writerCalls.push_back(std::string("rename ") + oldName + " " + newName);
    return writerResult;
}

uint32_t FsGetFreeSpace() { return 0x12345; }

namespace {

uint32_t Address(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Bytes in the program's memory, where the services take a program's
// buffers and names from.
uint8_t* Program(uint32_t offset) { return sim::Memory() + HAL_PROGRAM_AREA_ADDRESS + offset; }

// Places bytes in the program's memory; their address there.
uint32_t InProgram(const std::string& bytes, uint32_t offset)
{
    std::memcpy(Program(offset), bytes.data(), bytes.size());
    return Address(Program(offset));
}

std::string FromProgram(uint32_t offset, uint32_t size)
{
    return std::string(reinterpret_cast<const char*>(Program(offset)), size);
}

constexpr uint32_t NAME_OFFSET = 0x1000;
constexpr uint32_t BUFFER_OFFSET = 0x2000;

class FileServiceTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        sim::SetRamBytes(4u << 20);
        ASSERT_EQ(MmkInitializeMemoryManager(), 1u);
        current = &firstProgram;
        SysReleaseResources();
        SysSetCommandLine(nullptr);
        directory.clear();
        contents = {{"README.TXT", "Tavrina OS\r\nreads files.\r\n"}, {"KERNEL.", std::string(600, 'k')}};
        asked.clear();
        writerCalls.clear();
        writerResult = TV_FILE_DONE;
        writeTakes = 0xFFFFFFFF;
        usedBefore = MemPoolInfo.usedBlocks;
        // Handles a test can foresee, whatever ran before it.
        SyspOpenCount = FIRST_COUNT;
    }

    void TearDown() override
    {
        current = &firstProgram;
        SysReleaseResources();
        EXPECT_TRUE(open.empty()) << "a file was left open after the program's end";
        EXPECT_TRUE(beingWritten.empty()) << "a file was left being written after the program's end";
        EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
        SimTest::TearDown();
    }

    // A block with the service's number and the words at +4, +8 and +12;
    // returns the result word after the service ran.
    static uint32_t Run(void (*service)(SyscallParam*), uint32_t first, uint32_t second = 0, uint32_t third = 0)
    {
        uint8_t bytes[sizeof(SyscallParam)] = {};
        const uint32_t words[] = {first, second, third};
        std::memcpy(bytes + 4, words, sizeof words);
        SyscallParam block;
        std::memcpy(&block, bytes, sizeof block);
        SyspResultWord = 0x5A5A5A5A;
        service(&block);
        return SyspResultWord;
    }

    static uint32_t Open(const char* name)
    {
        return Run(SyspOpenFile, InProgram(std::string(name) + '\0', NAME_OFFSET));
    }

    static std::string Read(uint32_t handle, uint32_t count)
    {
        const uint32_t got = Run(SyspReadFile, handle, InProgram(std::string(count + 8, '\xEE'), BUFFER_OFFSET), count);
        const std::string buffer = FromProgram(BUFFER_OFFSET, count + 8);
        EXPECT_EQ(buffer.substr(got), std::string(count + 8 - got, '\xEE')) << "written past what was read";
        return buffer.substr(0, got);
    }

    static uint32_t Close(uint32_t handle) { return Run(SyspCloseFile, handle); }

    // SYS_CREATE_FILE with the handle's word in the program's memory:
    // the result, and the handle (or the word as it was left).
    static uint32_t Create(const char* name, uint32_t* handle)
    {
        std::memset(Program(HANDLE_OFFSET), 0xEE, 4);
        const uint32_t result =
            Run(SyspCreateFile, InProgram(std::string(name) + '\0', NAME_OFFSET), Address(Program(HANDLE_OFFSET)));
        std::memcpy(handle, Program(HANDLE_OFFSET), 4);
        return result;
    }

    static uint32_t Write(uint32_t handle, const std::string& bytes)
    {
        return Run(SyspWriteFile, handle, InProgram(bytes, BUFFER_OFFSET), static_cast<uint32_t>(bytes.size()));
    }

    static constexpr uint32_t HANDLE_OFFSET = 0x3000;

    static constexpr uint32_t FIRST_COUNT = 0x100;
    uint32_t usedBefore = 0;
};

} // namespace

TEST_F(FileServiceTest, TheCommandLineIsCutToTheRoomAndLosesItsLeadingBlanks)
{
    const struct {
        const char* typed; // what the loader was given (null: nothing after the name)
        uint32_t room;
        const char* expected; // null: the buffer is left alone
    } cases[] = {
        {nullptr, 16, ""},
        {"", 16, ""},
        {"a b", 16, "a b"},
        {"   spaced  words ", 32, "spaced  words "},
        {"Keeps Its CASE", 32, "Keeps Its CASE"},
        {"abcdef", 4, "abc"},
        {"abcdef", 7, "abcdef"},
        {"abcdef", 6, "abcde"},
        {"abcdef", 1, ""},
        {"abcdef", 0, nullptr},
    };
    for (const auto& c : cases) {
        SysSetCommandLine(c.typed);
        const uint32_t result = Run(SyspGetCommandLine, InProgram(std::string(40, '\xEE'), BUFFER_OFFSET), c.room);
        const std::string buffer = FromProgram(BUFFER_OFFSET, 40);
        const std::string label = std::string(c.typed ? c.typed : "(none)") + " in " + std::to_string(c.room);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, 0u) << label;
            EXPECT_EQ(buffer, std::string(40, '\xEE')) << label;
            continue;
        }
        const std::string expected = c.expected;
        EXPECT_EQ(result, expected.size()) << label;
        EXPECT_EQ(buffer.substr(0, expected.size() + 1), expected + '\0') << label;
        EXPECT_EQ(buffer.substr(expected.size() + 1), std::string(40 - expected.size() - 1, '\xEE')) << label;
    }
}

TEST_F(FileServiceTest, AFileIsOpenedByItsNameInAnyCaseAndReadInPieces)
{
    const struct {
        const char* name;
        const char* asked; // what the reader is asked for; null: nothing
        bool opens;
    } cases[] = {
        {"readme.txt", "README.TXT", true},
        {"ReadMe.Txt", "README.TXT", true},
        {"kernel", "KERNEL.", true}, // no extension: the directory's form has the dot
        {"KERNEL.", "KERNEL.", true},
        {"nosuch.txt", "NOSUCH.TXT", false},
        {"", nullptr, false},
        {"ABCDEFGH.TXTX", nullptr, false}, // longer than any 8.3 name
    };
    for (const auto& c : cases) {
        asked.clear();
        const std::string name = std::string(c.name) + '\0';
        const uint32_t handle = Run(SyspOpenFile, InProgram(name, NAME_OFFSET));
        EXPECT_EQ(handle != 0, c.opens) << c.name;
        EXPECT_EQ(FromProgram(NAME_OFFSET, name.size()), name) << "the program's text is not changed";
        EXPECT_EQ(asked, c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{}) << c.name;
        if (handle != 0) {
            EXPECT_EQ(Close(handle), 1u) << c.name;
        }
    }

    const uint32_t handle = Open("readme.txt");
    EXPECT_EQ(Read(handle, 1), "T");
    EXPECT_EQ(Read(handle, 10), "avrina OS\r");
    EXPECT_EQ(Read(handle, 4096), "\nreads files.\r\n");
    EXPECT_EQ(Read(handle, 4096), "") << "at the end";
    EXPECT_EQ(Read(handle, 0), "");
    EXPECT_EQ(Close(handle), 1u);
}

TEST_F(FileServiceTest, OnlyAHandleTheProgramHoldsIsFollowed)
{
    const uint32_t handle = Open("readme.txt");
    ASSERT_NE(handle, 0u);
    const uint32_t other = Open("kernel");
    ASSERT_NE(other, 0u);
    ASSERT_NE(other, handle);
    // A handle is the open's number: the one after the last is not open yet.
    const uint32_t madeUp[] = {0, 1, 7, other + 1, handle - 1, handle + 8, handle - 8, handle ^ 0x80000000u,
                               0xFFFFFFFF, Address(open.begin()->first), 0x00200000};
    for (uint32_t value : madeUp) {
        EXPECT_EQ(Read(value, 16), "") << std::hex << value;
        EXPECT_EQ(Close(value), 0u) << std::hex << value;
    }
    // Another program gets nothing from them, and does not close them.
    current = &secondProgram;
    EXPECT_EQ(Read(handle, 16), "");
    EXPECT_EQ(Close(handle), 0u);
    current = &firstProgram;
    EXPECT_EQ(Read(handle, 8), "Tavrina ") << "still open, where it was";

    EXPECT_EQ(Close(handle), 1u);
    EXPECT_EQ(Read(handle, 16), "") << "closed";
    EXPECT_EQ(Close(handle), 0u) << "closed twice";
    // Its slot opened again: the old handle still names nothing.
    const uint32_t again = Open("readme.txt");
    ASSERT_NE(again, 0u);
    EXPECT_NE(again, handle);
    EXPECT_EQ(Read(handle, 16), "");
    EXPECT_EQ(Read(again, 7), "Tavrina");
    EXPECT_EQ(Read(other, 3), "kkk");
}

TEST_F(FileServiceTest, AHandleIsTheOpensNumberAndNeverZeroAcrossTheWrap)
{
    // Where a count above three slot bits lost its top bits (2^29), and
    // where the whole count wraps to 0.
    const struct {
        uint32_t count;
        std::vector<uint32_t> handles;
    } cases[] = {
        {FIRST_COUNT, {FIRST_COUNT + 1, FIRST_COUNT + 2, FIRST_COUNT + 3}},
        {0x1FFFFFFE, {0x1FFFFFFF, 0x20000000, 0x20000001}},
        {0xFFFFFFFE, {0xFFFFFFFF, 1, 2}},
        {0xFFFFFFFF, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from count 0x" << std::hex << c.count);
        SyspOpenCount = c.count;
        const std::vector<uint32_t> handles = {Open("readme.txt"), Open("kernel"), Open("readme.txt")};
        EXPECT_EQ(handles, c.handles);
        EXPECT_EQ(Read(handles[0], 7), "Tavrina");
        EXPECT_EQ(Read(handles[1], 3), "kkk");
        EXPECT_EQ(Read(handles[2], 3), "Tav");
        EXPECT_EQ(Read(0, 3), "") << "0 is never a file";
        for (uint32_t handle : handles)
            EXPECT_EQ(Close(handle), 1u);
    }
}

TEST_F(FileServiceTest, AClosedHandleNamesNothingThoughItsSlotOpensAgain)
{
    // Slot 0 filled again and again; with the count's top bits lost above
    // the slot, the open 2^29 later would have matched the closed handle.
    const uint32_t counts[] = {FIRST_COUNT, FIRST_COUNT + (1u << 29), FIRST_COUNT + (2u << 29),
                               FIRST_COUNT + (4u << 29)};
    std::vector<uint32_t> closed;
    for (uint32_t count : counts) {
        SyspOpenCount = count;
        const uint32_t handle = Open("readme.txt");
        EXPECT_EQ(handle, count + 1);
        for (uint32_t old : closed) {
            EXPECT_EQ(Read(old, 4), "") << std::hex << old << " while " << handle << " is open";
            EXPECT_EQ(Close(old), 0u) << std::hex << old;
        }
        EXPECT_EQ(Read(handle, 4), "Tavr") << "untouched by the closed ones";
        EXPECT_EQ(Close(handle), 1u);
        closed.push_back(handle);
    }
}

TEST_F(FileServiceTest, AfterTheWrapTheNumbersStillOpenArePassedOver)
{
    SyspOpenCount = 0xFFFFFFFD;
    const uint32_t closed = Open("readme.txt");
    const uint32_t kept = Open("kernel");
    const uint32_t wrapped = Open("readme.txt");
    ASSERT_EQ((std::vector<uint32_t>{closed, kept, wrapped}), (std::vector<uint32_t>{0xFFFFFFFE, 0xFFFFFFFF, 1}));
    EXPECT_EQ(Read(wrapped, 3), "Tav");
    EXPECT_EQ(Close(closed), 1u);
    // The count all the way round: the closed number may come again, the
    // two still open (and 0) may not.
    SyspOpenCount = 0xFFFFFFFD;
    const uint32_t again = Open("kernel");
    const uint32_t next = Open("readme.txt");
    EXPECT_EQ(again, 0xFFFFFFFEu);
    EXPECT_EQ(next, 2u);
    // Each reads its own file from its own position.
    EXPECT_EQ(Read(kept, 2), "kk");
    EXPECT_EQ(Read(wrapped, 4), "rina");
    EXPECT_EQ(Read(again, 1), "k");
    EXPECT_EQ(Read(next, 7), "Tavrina");
    EXPECT_EQ(Close(next), 1u);
    EXPECT_EQ(Read(wrapped, 3), " OS") << "still open";
    // Eight open at once across the wrap: all different, none 0.
    SyspOpenCount = 0xFFFFFFFC;
    std::vector<uint32_t> handles = {kept, wrapped, again};
    for (uint32_t i = 3; i < TV_OPEN_FILE_LIMIT; i++)
        handles.push_back(Open("readme.txt"));
    EXPECT_EQ(handles, (std::vector<uint32_t>{0xFFFFFFFF, 1, 0xFFFFFFFE, 0xFFFFFFFD, 2, 3, 4, 5}));
    for (uint32_t handle : handles)
        EXPECT_EQ(Close(handle), 1u) << std::hex << handle;
}

TEST_F(FileServiceTest, EightFilesAtOnceAndANinthIsRefused)
{
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < TV_OPEN_FILE_LIMIT; i++)
        handles.push_back(Open("readme.txt"));
    for (uint32_t i = 0; i < handles.size(); i++) {
        EXPECT_NE(handles[i], 0u) << i;
        for (uint32_t j = 0; j < i; j++)
            EXPECT_NE(handles[i], handles[j]) << i << " and " << j;
    }
    asked.clear();
    EXPECT_EQ(Open("readme.txt"), 0u);
    EXPECT_EQ(asked, std::vector<std::string>{}) << "the reader is not asked for a ninth";
    EXPECT_EQ(open.size(), 8u);
    // Each reads on its own.
    EXPECT_EQ(Read(handles[3], 3), "Tav");
    EXPECT_EQ(Read(handles[4], 1), "T");
    EXPECT_EQ(Read(handles[3], 3), "rin");
    EXPECT_EQ(Close(handles[5]), 1u);
    const uint32_t ninth = Open("kernel");
    EXPECT_NE(ninth, 0u) << "a closed one makes room";
    EXPECT_EQ(Read(ninth, 2), "kk");
}

TEST_F(FileServiceTest, FilesStillOpenWhenTheProgramEndsAreClosed)
{
    const uint32_t handles[] = {Open("readme.txt"), Open("kernel"), Open("readme.txt")};
    EXPECT_EQ(Close(handles[1]), 1u);
    EXPECT_GT(MemPoolInfo.usedBlocks, usedBefore);
    SysReleaseResources();
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(MemPoolInfo.usedBlocks, usedBefore);
    for (uint32_t handle : handles)
        EXPECT_EQ(Read(handle, 4), "") << "the next program cannot use them";
}

TEST_F(FileServiceTest, AFileThatCannotBeRecordedIsNotHandedOut)
{
    // The pool never hands out its last block.
    void* all = MmkAllocateMemory((MemPoolInfo.freeBlocks - 1) * MM_BLOCK_BYTES);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(Open("readme.txt"), 0u);
    EXPECT_EQ(asked, std::vector<std::string>{"README.TXT"});
    EXPECT_TRUE(open.empty()) << "closed again at once";
    MmkFreeMemory(all);
}

TEST_F(FileServiceTest, TheDirectoryEntriesAsDirListsThem)
{
    auto entry = [](const char* name, uint8_t attribute, uint16_t time, uint16_t date, uint32_t size) {
        return sim::DirEntry(name, attribute, time, date, size, 0x1234);
    };
    directory = {entry("KERNEL.", 0x01, 0x6A21, 0x5A37, 21504), entry("README.TXT", 0x20, 0x0000, 0x0021, 1188),
                 entry("ABCDEFGH.EXE", 0x10, 0xFFFF, 0xFFFF, 0xFFFFFFFF)};
    const std::vector<std::vector<uint8_t>> expected = {
        {'K', 'E', 'R', 'N', 'E', 'L', '.', 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0x00, 0x54, 0, 0, 0x37, 0x5A, 0x21, 0x6A,
         0, 0, 0, 0, 0, 0, 0, 0},
        {'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0, 0, 0, 0x20, 0, 0, 0xA4, 0x04, 0, 0, 0x21, 0x00, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0},
        {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', '.', 'E', 'X', 'E', 0, 0x10, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (uint32_t index = 0; index < 5; index++) {
        std::fill(Program(BUFFER_OFFSET), Program(BUFFER_OFFSET + 40), 0xEE);
        const uint32_t result = Run(SyspGetDirEntry, index, Address(Program(BUFFER_OFFSET)));
        const std::vector<uint8_t> record(Program(BUFFER_OFFSET), Program(BUFFER_OFFSET + 40));
        if (index < expected.size()) {
            EXPECT_EQ(result, 1u) << index;
            EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 32), expected[index]) << index;
            EXPECT_EQ(std::vector<uint8_t>(record.begin() + 32, record.end()), std::vector<uint8_t>(8, 0xEE));
        } else {
            EXPECT_EQ(result, 0u) << index;
            EXPECT_EQ(record, std::vector<uint8_t>(40, 0xEE)) << "past the last entry, the record is left alone";
        }
    }
    EXPECT_EQ(Run(SyspGetDirEntry, 0xFFFFFFFF, 0), 0u);
}

// ---- The writing services ----

TEST_F(FileServiceTest, AFileIsCreatedWrittenAndCommittedByItsClose)
{
    uint32_t handle;
    ASSERT_EQ(Create("notes.txt", &handle), TV_FILE_DONE);
    EXPECT_EQ(handle, FIRST_COUNT + 1) << "numbered as the opens are";
    EXPECT_EQ(Write(handle, "first "), 6u);
    EXPECT_EQ(Write(handle, "second"), 6u);
    EXPECT_EQ(Read(handle, 4), "") << "a file being written is not read";
    EXPECT_EQ(Close(handle), TV_FILE_DONE);
    EXPECT_EQ(writerCalls, (std::vector<std::string>{"create notes.txt", "commit notes.txt first second"}));
    EXPECT_EQ(Close(handle), TV_FILE_REFUSED) << "closed already";
    EXPECT_EQ(Write(handle, "x"), 0u);
}

TEST_F(FileServiceTest, TheWritersAnswersReachTheProgramAsTheyAre)
{
    uint32_t handle;
    writerResult = TV_FILE_EXISTS;
    EXPECT_EQ(Create("kernel", &handle), TV_FILE_EXISTS);
    EXPECT_EQ(handle, 0xEEEEEEEEu) << "no handle is written for a refusal";
    writerResult = TV_FILE_DONE;
    ASSERT_EQ(Create("a.txt", &handle), TV_FILE_DONE);
    writeTakes = 3;
    EXPECT_EQ(Write(handle, "abcdef"), 3u) << "the bytes taken, fewer on a full disk";
    writerResult = TV_FILE_DISK_FULL;
    EXPECT_EQ(Close(handle), TV_FILE_DISK_FULL);
    for (uint32_t result : {TV_FILE_NOT_FOUND, TV_FILE_OPEN, TV_FILE_WRITE_PROTECTED, TV_FILE_DONE}) {
        writerResult = result;
        EXPECT_EQ(Run(SyspDeleteFile, InProgram(std::string("b.txt") + '\0', NAME_OFFSET)), result);
        EXPECT_EQ(Run(SyspRenameFile, InProgram(std::string("b.txt") + '\0', NAME_OFFSET),
                      InProgram(std::string("c.txt") + '\0', NAME_OFFSET + 0x100)),
                  result);
    }
    EXPECT_EQ(writerCalls.back(), "rename b.txt c.txt");
    EXPECT_EQ(Run(SyspGetFreeSpace, 0), 0x12345u);
}

TEST_F(FileServiceTest, AWritingServiceFollowsNothingOutsideTheProgramsMemory)
{
    const uint32_t kernel = 0x28000;
    const uint32_t name = InProgram(std::string("a.txt") + '\0', NAME_OFFSET);
    EXPECT_EQ(Run(SyspCreateFile, kernel, Address(Program(HANDLE_OFFSET))), TV_FILE_REFUSED);
    EXPECT_EQ(Run(SyspCreateFile, name, kernel), TV_FILE_REFUSED) << "the handle's word must be the program's";
    EXPECT_EQ(Run(SyspCreateFile, name, Address(Program(0xFFFFE))), TV_FILE_REFUSED) << "half past the stack";
    EXPECT_EQ(Run(SyspDeleteFile, kernel), TV_FILE_REFUSED);
    EXPECT_EQ(Run(SyspRenameFile, name, kernel), TV_FILE_REFUSED);
    EXPECT_EQ(Run(SyspRenameFile, kernel, name), TV_FILE_REFUSED);
    EXPECT_EQ(writerCalls, std::vector<std::string>{}) << "the writer is never asked";
    uint32_t handle;
    ASSERT_EQ(Create("a.txt", &handle), TV_FILE_DONE);
    EXPECT_EQ(Run(SyspWriteFile, handle, kernel, 16), 0u);
    EXPECT_EQ(Run(SyspWriteFile, handle, Address(Program(0xFFFF8)), 16), 0u);
    const uint32_t reader = Open("readme.txt");
    EXPECT_EQ(Write(reader, "x"), 0u) << "a file open for reading is not written";
    EXPECT_EQ(Close(handle), TV_FILE_DONE);
    EXPECT_EQ(writerCalls.back(), "commit a.txt ");
}

TEST_F(FileServiceTest, FilesBeingWrittenShareTheEightSlotsAndAreThrownAwayAtTheProgramsEnd)
{
    std::vector<uint32_t> handles(TV_OPEN_FILE_LIMIT);
    for (uint32_t i = 0; i < 4; i++)
        handles[i] = Open("readme.txt");
    for (uint32_t i = 4; i < TV_OPEN_FILE_LIMIT; i++)
        ASSERT_EQ(Create(("f" + std::to_string(i)).c_str(), &handles[i]), TV_FILE_DONE);
    uint32_t ninth;
    EXPECT_EQ(Create("g", &ninth), TV_FILE_TOO_MANY_OPEN);
    EXPECT_EQ(Open("readme.txt"), 0u);
    ASSERT_EQ(Write(handles[5], "kept?"), 5u);
    // Another program's handles are not its own.
    current = &secondProgram;
    EXPECT_EQ(Write(handles[5], "x"), 0u);
    EXPECT_EQ(Close(handles[5]), TV_FILE_REFUSED);
    current = &firstProgram;
    EXPECT_EQ(Close(handles[4]), TV_FILE_DONE);
    SysReleaseResources();
    std::sort(writerCalls.begin() + 5, writerCalls.end());
    EXPECT_EQ(writerCalls, (std::vector<std::string>{"create f4", "create f5", "create f6", "create f7",
                                                     "commit f4 ", "abandon f5", "abandon f6", "abandon f7"}))
        << "never committed at the program's end";
    EXPECT_EQ(Write(handles[6], "x"), 0u);
}
