// The built-in commands and the program loader's name rules, over a fake
// file system.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "boot/machine.h"
#include "boot/kernel.h"
#include "console/string_routines.h"
#include "graphics/bitmap.h"
#include "hal/interrupts.h"
#include "ps/process.h"
#include "ps/system_process.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "sys/syscall.h"
#include "tests/host/sim/fake_file.h"
#include "tests/host/sim/sim_test.h"

// Set by the program's end below, as a fault would.
const char* HalProgramFaultMessage = nullptr;

namespace {

// The fake file system: the directory as the walk hands it out, and the
// contents of the files that can be opened.
std::vector<FsDirEntryInfo> directory;
std::map<std::string, std::string> files;
std::vector<std::string> opened;
int openFiles = 0;
std::vector<uint32_t> watchdogCalls;

// The program thread as the loader sees it: it ends after a few yields.
PsProcess shellProcess;
PsThread shellThread;
PsThread programThread;
bool programCreated = false;
bool creationFails = false;
int yieldsUntilExit = 0;
// The name message of the fault the program ends with, or null for its exit.
const char* faultMessage = nullptr;
std::vector<std::string> taskCalls;

using sim::FakeFile;
std::map<FsFile*, FakeFile> openRecords;
// Directory sizes that differ from the bytes a file gives: a chain that
// ends before its size.
std::map<std::string, uint32_t> declaredSizes;
// The display as a program may leave it.
uint32_t videoMode = 0;
// Whether the file system finds a readable disk in the drive.
bool diskReadable = true;

FsDirEntryInfo Entry(const char* name, uint8_t attribute, uint16_t time, uint16_t date, uint32_t size)
{
    return sim::DirEntry(name, attribute, time, date, size);
}

uint16_t Time(int hours, int minutes) { return static_cast<uint16_t>(hours << 11 | minutes << 5); }
uint16_t Date(int year, int month, int day) { return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day); }

} // namespace

void FsEnumerateDirEntries(FsDirEntryCallback callback, void* context)
{
    for (FsDirEntryInfo info : directory) {
        if (callback(&info, context) == 0)
            return;
    }
}

FsFile* FsOpenFile(char* name, uint32_t mode)
{
    EXPECT_EQ(mode, 1u);
    KrnUpperString(name);
    opened.push_back(name);
    auto found = files.find(name);
    if (found == files.end())
        return nullptr;
    openFiles++;
    FsFile* record = new FsFile{};
    const auto declared = declaredSizes.find(name);
    record->size = declared != declaredSizes.end() ? declared->second : static_cast<uint32_t>(found->second.size());
    openRecords[record] = {found->second, 0};
    return record;
}

uint32_t FsReadFile(FsFile* file, void* buffer, uint32_t count)
{
    return openRecords.at(file).Read(buffer, count);
}

bool FsCheckVolume() { return diskReadable; }

bool FsIsFileListed(const char* name)
{
    for (const FsDirEntryInfo& info : directory) {
        if (std::strcmp(info.name, name) == 0)
            return 1;
    }
    return 0;
}

uint32_t FsCloseFile(FsFile* file)
{
    openFiles--;
    openRecords.erase(file);
    delete file;
    return 1;
}

uint32_t PskSetWatchdog(uint32_t on)
{
    watchdogCalls.push_back(on);
    return 1;
}

PsThread* PskGetCurrentThread() { return &shellThread; }
PsProcess* PskGetThreadProcess(const PsThread* thread) { return thread->process; }

uint32_t PskCreateProgramThread(PsThread** thread, PsProcess* process, uint32_t argument)
{
    taskCalls.push_back(std::string("create") + (process == &shellProcess ? " in the shell" : " elsewhere") +
                        " " + std::to_string(argument));
    if (creationFails)
        return 0;
    programThread = {};
    programThread.state = THREAD_CREATED;
    *thread = &programThread;
    programCreated = true;
    return 1;
}

uint32_t PskSetThreadState(PsThread* thread, uint32_t state)
{
    taskCalls.push_back("state " + std::to_string(state));
    thread->state = state;
    return 1;
}

uint32_t PskGetThreadState(const PsThread* thread) { return thread->state; }

void KrnYield()
{
    taskCalls.push_back("yield");
    if (--yieldsUntilExit <= 0) {
        programThread.state = THREAD_ENDED; // the program's exit service, or a fault
        HalProgramFaultMessage = faultMessage;
    }
}

uint32_t PskDeleteThread(PsThread* thread)
{
    taskCalls.push_back(std::string("delete") + (thread == &programThread ? " the program" : ""));
    return 1;
}

void SysReleaseResources() { taskCalls.push_back("release what it holds"); }
void SysSetCommandLine(const char* text)
{
    taskCalls.push_back(text == nullptr ? "no command line" : std::string("command line [") + text + "]");
}

uint32_t DyGetVideoMode() { return videoMode; }

uint32_t DySetVideoMode(uint32_t mode, const VgaPaletteEntry* palette)
{
    taskCalls.push_back("mode " + std::to_string(mode) + (palette == nullptr ? "" : " with a palette"));
    videoMode = mode;
    return 1;
}

namespace {

using Lines = std::vector<std::string>;

class CommandTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        directory.clear();
        files.clear();
        opened.clear();
        openFiles = 0;
        watchdogCalls.clear();
        taskCalls.clear();
        shellThread = {};
        shellThread.process = &shellProcess;
        programCreated = false;
        creationFails = false;
        yieldsUntilExit = 3;
        faultMessage = nullptr;
        HalProgramFaultMessage = "a fault of an earlier program";
        declaredSizes.clear();
        videoMode = 0;
        diskReadable = true;
        KrnClearScreen();
    }

    void TearDown() override
    {
        EXPECT_EQ(openFiles, 0) << "a file was left open";
        SimTest::TearDown();
    }

    // Runs a handler on a writable copy of the argument text.
    static uint32_t Run(uint32_t (*handler)(char*), const char* argument)
    {
        if (argument == nullptr)
            return handler(nullptr);
        std::string text = argument;
        return handler(text.data());
    }
};

} // namespace

TEST_F(CommandTest, HelpText)
{
    EXPECT_EQ(Run(MshpCmdHelp, "anything"), 1u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "help    : View available commands and their description.",
                                      "ver     : Show the version information of the OS and Mirabo shell.",
                                      "cls     : Clear screen.",
                                      "dir     : Display all files in the current directory.",
                                      "type    : Print a text file onto the screen.",
                                      "",
                                      "toggle  : Show/hide the soft task-switching watchdog clock.",
                                      "view    : View a bitmap file (*.bmp).",
                                      "",
                                      "Even if you find any bugs or critical errors, DO NOT SEND & TELL ME.",
                                      "I have no duties to fix them. :(",
                                  }));
    EXPECT_EQ(Cursor(), Position(0, 11));
}

TEST_F(CommandTest, VersionText)
{
    EXPECT_EQ(Run(MshpCmdVer, nullptr), 1u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "OS Version    : Tavrina OS   (1st released. Sept 6th, 2003.)",
                                      "Shell Version : Mirabo Shell (1st released. Sept 6th, 2003.)",
                                      "Developer     : Tavrina OS developers",
                                      "e-Mail        : the project has none",
                                      "Homepage      : the project has none",
                                  }));
}

TEST_F(CommandTest, ClsClearsTheScreen)
{
    sim::FillScreen('z', 0x4F);
    KrnSetCursorPos(9, 9);
    EXPECT_EQ(Run(MshpCmdCls, nullptr), 1u);
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(sim::ScreenAttribute(40, 12), 0x07);
    EXPECT_EQ(Cursor(), Position(0, 0));
}

TEST_F(CommandTest, DirEntryLines)
{
    const struct {
        FsDirEntryInfo info;
        const char* line;
    } cases[] = {
        {Entry("README.TXT", 0x20, Time(0, 30), Date(2003, 9, 6), 100),
         "2003-09-06      00:30 A.M.      100 bytes        README.TXT"},
        {Entry("A.", 0x00, Time(12, 30), Date(1980, 1, 1), 0),
         "1980-01-01      12:30 A.M.        0 bytes        A."},
        {Entry("B.EXE", 0x01, Time(13, 0), Date(2107, 12, 31), 1234567),
         "2107-12-31      01:00 P.M.  1234567 bytes        B.EXE"},
        {Entry("C.BMP", 0x00, Time(23, 59), Date(1999, 2, 28), 12345678),
         "1999-02-28      11:59 P.M.  12345678 bytes        C.BMP"},
        {Entry("SUB.", 0x10, Time(9, 5), Date(2026, 12, 22), 0),
         "2026-12-22      09:05 A.M.        0 bytes  <DIR> SUB."},
    };
    for (const auto& c : cases) {
        KrnClearScreen();
        MshDirTotals totals{};
        FsDirEntryInfo info = c.info;
        EXPECT_EQ(MshpPrintDirEntry(&info, &totals), 1u);
        EXPECT_EQ(sim::ScreenLines(), Lines{c.line});
    }
}

TEST_F(CommandTest, DirListsEveryEntryAndItsTotals)
{
    directory = {
        Entry("TAVRINA.", 0x08, Time(10, 0), Date(2026, 1, 2), 0),
        Entry("README.TXT", 0x20, Time(14, 15), Date(2026, 1, 2), 100),
        Entry("PICS.", 0x10, Time(8, 0), Date(2026, 1, 3), 512),
    };
    EXPECT_EQ(Run(MshpCmdDir, nullptr), 1u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "2026-01-02      10:00 A.M.        0 bytes        TAVRINA.",
                                      "2026-01-02      02:15 P.M.      100 bytes        README.TXT",
                                      "2026-01-03      08:00 A.M.      512 bytes  <DIR> PICS.",
                                      "            Total File Size: 612 bytes      (2 Files)",
                                      "            Total Directories: 1",
                                  }));
}

TEST_F(CommandTest, DirSizesOfTwoGigabytesAndMoreAreUnsignedAndTheTotalStops)
{
    directory = {
        Entry("HALF.BIN", 0x20, Time(10, 0), Date(2026, 1, 2), 0x80000000),
        Entry("ALL.BIN", 0x20, Time(10, 0), Date(2026, 1, 2), 0xFFFFFFFF),
        Entry("MORE.BIN", 0x20, Time(10, 0), Date(2026, 1, 2), 7),
    };
    EXPECT_EQ(Run(MshpCmdDir, nullptr), 1u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "2026-01-02      10:00 A.M.  2147483648 bytes        HALF.BIN",
                                      "2026-01-02      10:00 A.M.  4294967295 bytes        ALL.BIN",
                                      "2026-01-02      10:00 A.M.        7 bytes        MORE.BIN",
                                      "            Total File Size: 4294967295 bytes      (3 Files)",
                                      "            Total Directories: 0",
                                  }));
    // Up to the largest total, the sum is exact.
    const struct {
        uint32_t second;
        const char* total;
    } sums[] = {{0x0E, "4294967294"}, {0x0F, "4294967295"}, {0x10, "4294967295"}};
    for (const auto& sum : sums) {
        directory = {Entry("A.BIN", 0x20, 0, 0, 0xFFFFFFF0), Entry("B.BIN", 0x20, 0, 0, sum.second)};
        KrnClearScreen();
        Run(MshpCmdDir, nullptr);
        EXPECT_EQ(sim::ScreenLines().at(2), std::string("            Total File Size: ") + sum.total +
                                                " bytes      (2 Files)");
    }
}

TEST_F(CommandTest, DirOfAnEmptyDirectory)
{
    Run(MshpCmdDir, nullptr);
    EXPECT_EQ(sim::ScreenLines(), (Lines{"            Total File Size: 0 bytes      (0 Files)",
                                         "            Total Directories: 0"}));
}

TEST_F(CommandTest, TypePrintsTheFileInPieces)
{
    const std::string big = std::string(255, 'a') + "b" + "cd";
    files = {
        {"EMPTY.TXT", ""},
        {"FULL.TXT", std::string(256, 'f')},
        {"BIG.TXT", big},
        {"ZERO.TXT", std::string("ab\0cd", 5) + std::string(251, 'e') + "gh"},
        {"MIXED.TXT", "100% sure\r\n\tx"},
    };
    const struct {
        const char* name;
        Lines screen;
    } cases[] = {
        {"empty.txt", {}}, // only the line break
        {"full.txt", {std::string(80, 'f'), std::string(80, 'f'), std::string(80, 'f'), std::string(16, 'f')}},
        {"big.txt", {std::string(80, 'a'), std::string(80, 'a'), std::string(80, 'a'), std::string(15, 'a') + "bcd"}},
        // A zero byte ends what is shown of its piece; the next piece goes on.
        {"zero.txt", {"abgh"}},
        {"mixed.txt", {"100% sure", "    x"}},
    };
    for (const auto& c : cases) {
        KrnClearScreen();
        EXPECT_EQ(Run(MshpCmdType, c.name), 1u) << c.name;
        EXPECT_EQ(sim::ScreenLines(), c.screen) << c.name;
        // The closing line break: the prompt comes on a fresh row.
        EXPECT_EQ(Cursor(), Position(0, static_cast<uint16_t>(std::max<size_t>(c.screen.size(), 1))))
            << c.name;
    }
}

TEST_F(CommandTest, TypeErrors)
{
    EXPECT_EQ(Run(MshpCmdType, nullptr), 0u);
    EXPECT_EQ(Run(MshpCmdType, ""), 0u);
    EXPECT_EQ(Run(MshpCmdType, "missing.txt"), 0u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "ERROR: No selected files.",
                                      "ERROR: No selected files.",
                                      "ERROR: 'MISSING.TXT' is not exist!",
                                  }));
}

TEST_F(CommandTest, TypeOfAListedFileThatCannotBeOpened)
{
    // Listed, but its first cluster lies off the disk or its sector cannot
    // be read: the file system opens nothing.
    directory = {Entry("FAR.TXT", 0x20, 0, 0, 100)};
    EXPECT_EQ(Run(MshpCmdType, "far.txt"), 0u);
    EXPECT_EQ(Run(MshpCmdType, "near.txt"), 0u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "ERROR: 'FAR.TXT' cannot be read!",
                                      "ERROR: 'NEAR.TXT' is not exist!",
                                  }));
}

TEST_F(CommandTest, WithoutAReadableDiskEachDiskCommandPrintsOneLineAndOpensNothing)
{
    directory = {Entry("README.TXT", 0x20, 0, 0, 5)};
    files["README.TXT"] = "hello";
    files["HELLO.EXE"] = std::string(0x1100, 'x');
    diskReadable = false;
    EXPECT_EQ(Run(MshpCmdDir, nullptr), 0u);
    EXPECT_EQ(Run(MshpCmdType, "readme.txt"), 0u);
    EXPECT_EQ(MshpExecuteProgram(std::string("hello").data(), nullptr), 0u);
    // A missing name is still told first: it needs no disk.
    EXPECT_EQ(Run(MshpCmdType, nullptr), 0u);
    EXPECT_EQ(sim::ScreenLines(), (Lines{
                                      "ERROR: the disk in drive A: cannot be read!",
                                      "ERROR: the disk in drive A: cannot be read!",
                                      "ERROR: the disk in drive A: cannot be read!",
                                      "ERROR: No selected files.",
                                  }));
    EXPECT_EQ(opened, std::vector<std::string>{});
    EXPECT_FALSE(programCreated);
    // The disk is back: the next command reads it.
    diskReadable = true;
    KrnClearScreen();
    EXPECT_EQ(Run(MshpCmdType, "readme.txt"), 1u);
    EXPECT_EQ(sim::ScreenLines(), Lines{"hello"});
}

TEST_F(CommandTest, ToggleFlipsTheShellsOwnState)
{
    Run(MshpCmdToggle, nullptr);
    Run(MshpCmdToggle, "ignored");
    Run(MshpCmdToggle, nullptr);
    EXPECT_EQ(watchdogCalls, (std::vector<uint32_t>{0, 1, 0}));
    Run(MshpCmdToggle, nullptr);
    EXPECT_EQ(sim::ScreenLines(), Lines{});
}

namespace {

// A program file of a given size: a recognisable byte at every offset.
std::string Program(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>(i * 7 + i / 256);
    return data;
}

} // namespace

TEST_F(CommandTest, ProgramNames)
{
    const std::string program = Program(0x1100);
    files = {{"HELLO.EXE", program}, {"A.B.EXE", program}, {"ABCDEFGH.EXE", program}};
    const struct {
        const char* word;
        const char* opens; // the name handed to the file system, or null
        const char* message;
    } cases[] = {
        {"HELLO", "HELLO.EXE", nullptr},
        {"hello", "HELLO.EXE", nullptr},
        {"Hello.Exe", "HELLO.EXE", nullptr},
        {"A.B.EXE", "A.B.EXE", nullptr},
        {"ABCDEFGH", "ABCDEFGH.EXE", nullptr},
        {"NOSUCH", "NOSUCH.EXE", "ERROR: file open error!"},
        {"HELLO.", nullptr, "ERROR: this is not excutable file. -_-!"},
        {"README.TXT", nullptr, "ERROR: this is not excutable file. -_-!"},
        {"HELLO.EXEC", nullptr, "ERROR: this is not excutable file. -_-!"},
        // Names that cannot fit the 8.3 buffer.
        {"ABCDEFGHI", nullptr, "ERROR: file open error!"},
        {"ABCDEFGHIJKL", nullptr, "ERROR: file open error!"},
        {"ABCDEFGH.EXES", nullptr, "ERROR: file open error!"},
        {"VERYLONGNAME.EXE", nullptr, "ERROR: file open error!"},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        KrnClearScreen();
        opened.clear();
        std::string word = c.word;
        std::string argument = "ignored";
        EXPECT_EQ(MshpExecuteProgram(word.data(), argument.data()), 0u) << c.word;
        EXPECT_EQ(opened, c.opens ? Lines{c.opens} : Lines{}) << c.word;
        EXPECT_EQ(sim::ScreenLines(), c.message ? Lines{c.message} : Lines{}) << c.word;
    }
}

TEST_F(CommandTest, AProgramIsLoadedInPiecesRunAndWaitedFor)
{
    // 0x1000 + 300 bytes: 17 whole pieces and one of 44 bytes; the 212
    // bytes after it keep what an earlier program left there.
    const std::string program = Program(0x1000 + 300);
    files = {{"HELLO.EXE", program}};
    uint8_t* area = HalPhysicalPointer(HAL_PROGRAM_AREA_ADDRESS);
    std::memset(area, 0xEE, 0x2000);
    std::string word = "HELLO";
    std::string argument = "Readme.txt  2";
    EXPECT_EQ(MshpExecuteProgram(word.data(), argument.data()), 0u);

    EXPECT_EQ(std::memcmp(area, program.data(), program.size()), 0);
    for (size_t i = program.size(); i < 0x1000 + 512; i++)
        ASSERT_EQ(area[i], 0xEE) << "offset 0x" << std::hex << i;
    // Created in the shell's process, made ready, waited for with yields
    // until it ended, then handed to the reaper.
    // The text after its name is there for it while it runs, as typed.
    // What the program still held is given back; it left text mode on.
    EXPECT_EQ(taskCalls, (Lines{"create in the shell 0", "command line [Readme.txt  2]", "state 2", "yield", "yield",
                                "yield", "delete the program", "no command line", "release what it holds"}));
    EXPECT_EQ(sim::ScreenLines(), Lines{});
}

TEST_F(CommandTest, ProgramSizesTheLoaderRefuses)
{
    const struct {
        size_t size;
        bool runs;
    } cases[] = {{300, false}, {0x1000, false}, {0x1001, true}, {0xF0000, true}, {0xF0001, false}};
    for (const auto& c : cases) {
        SetUp();
        files = {{"SIZE.EXE", Program(c.size)}};
        std::string word = "size";
        MshpExecuteProgram(word.data(), nullptr);
        EXPECT_EQ(programCreated, c.runs) << c.size;
        EXPECT_EQ(sim::ScreenLines(), c.runs ? Lines{} : Lines{"ERROR: this is not excutable file. -_-!"}) << c.size;
        EXPECT_EQ(openFiles, 0) << c.size;
    }
}

TEST_F(CommandTest, AProgramThatLeftGraphicsModeOnLeavesATextScreen)
{
    files = {{"HELLO.EXE", Program(0x1100)}};
    std::string word = "HELLO";
    sim::FillScreen('z', 0x4F); // what graphics mode left in the text planes
    KrnSetCursorPos(5, 5);
    videoMode = 1;
    MshpExecuteProgram(word.data(), nullptr);
    EXPECT_EQ(taskCalls, (Lines{"create in the shell 0", "no command line", "state 2", "yield", "yield", "yield",
                                "delete the program", "no command line", "release what it holds", "mode 0"}));
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(sim::ScreenAttribute(40, 12), 0x07);
    EXPECT_EQ(Cursor(), Position(0, 0));
}

TEST_F(CommandTest, AFaultInGraphicsModeIsShownOnTheTextScreen)
{
    // The fault's own print went to the text planes while the adapter
    // showed pixels, and the clean-up clears them.
    for (uint32_t mode : {1u, 0u}) {
        SetUp();
        files = {{"HELLO.EXE", Program(0x1100)}};
        std::string word = "HELLO";
        sim::FillScreen('z', 0x4F);
        KrnSetCursorPos(5, 5);
        videoMode = mode;
        faultMessage = "Halp_ECT_DivideByZero() \r\n";
        MshpExecuteProgram(word.data(), nullptr);
        if (mode == 1) {
            EXPECT_EQ(sim::ScreenLines(), Lines{"Halp_ECT_DivideByZero()"});
            EXPECT_EQ(Cursor(), Position(0, 1));
        } else {
            // In text mode it was seen where it was printed: nothing more.
            EXPECT_EQ(Cursor(), Position(5, 5));
        }
    }
}

TEST_F(CommandTest, AProgramThatExitsInGraphicsModeShowsNoEarlierFault)
{
    // The loader forgets the fault of the program before.
    files = {{"HELLO.EXE", Program(0x1100)}};
    std::string word = "HELLO";
    videoMode = 1;
    MshpExecuteProgram(word.data(), nullptr);
    EXPECT_EQ(sim::ScreenLines(), Lines{});
    EXPECT_EQ(Cursor(), Position(0, 0));
}

TEST_F(CommandTest, AProgramWhoseFileEndsBeforeItsSizeIsNotRun)
{
    // Its chain gives one cluster of a file of 8 KB: the rest of the program
    // area would be what the last program left.
    for (const char* name : {"short", "nochain"}) {
        SetUp();
        files = {{"SHORT.EXE", Program(512)}, {"NOCHAIN.EXE", ""}};
        declaredSizes = {{"SHORT.EXE", 8192}, {"NOCHAIN.EXE", 8192}};
        std::string word = name;
        EXPECT_EQ(MshpExecuteProgram(word.data(), nullptr), 0u);
        EXPECT_FALSE(programCreated) << name;
        EXPECT_EQ(taskCalls, Lines{}) << name;
        EXPECT_EQ(sim::ScreenLines(), Lines{"ERROR: this is not excutable file. -_-!"}) << name;
        EXPECT_EQ(openFiles, 0) << name;
    }
}

TEST_F(CommandTest, AProgramThreadThatCannotBeCreated)
{
    files = {{"HELLO.EXE", Program(0x1100)}};
    creationFails = true;
    std::string word = "HELLO";
    EXPECT_EQ(MshpExecuteProgram(word.data(), nullptr), 0u);
    EXPECT_EQ(taskCalls, Lines{"create in the shell 0"});
    EXPECT_EQ(sim::ScreenLines(), Lines{});
}
