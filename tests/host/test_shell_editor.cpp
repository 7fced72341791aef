// The shell thread: the line editor and the splitting of a line into a
// command word and its argument, over a scripted keyboard and recording
// command handlers.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

#include "drivers/keyboard.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "tests/host/task_test.h"
#include "ps/task_globals.h"

namespace {

std::deque<KeyEvent> keys;
uint32_t fileSystemResult = 1;

struct Call {
    std::string command;
    std::optional<std::string> argument;
    bool operator==(const Call&) const = default;
};
std::vector<Call> calls;

uint32_t Record(const char* command, const char* argument)
{
    calls.push_back({command, argument ? std::optional<std::string>(argument) : std::nullopt});
    return 1;
}

} // namespace

// The modules the shell calls, as doubles.
uint32_t KbdReadKey(KeyEvent* event)
{
    if (keys.empty())
        return 0;
    *event = keys.front();
    keys.pop_front();
    return 1;
}

uint32_t FsInitializeModule() { return fileSystemResult; }
uint32_t MshpCmdHelp(char* argument) { return Record("HELP", argument); }
uint32_t MshpCmdCls(char* argument) { return Record("CLS", argument); }
uint32_t MshpCmdVer(char* argument) { return Record("VER", argument); }
uint32_t MshpCmdDir(char* argument) { return Record("DIR", argument); }
uint32_t MshpCmdType(char* argument) { return Record("TYPE", argument); }
uint32_t MshpCmdToggle(char* argument) { return Record("TOGGLE", argument); }
uint32_t MshpCmdView(char* argument) { return Record("VIEW", argument); }
uint32_t MshpExecuteProgram(char* word, char* argument) { return Record(("program " + std::string(word)).c_str(), argument); }

namespace {

using Lines = std::vector<std::string>;

class ShellTest : public TaskTest {
protected:
    void SetUp() override
    {
        TaskTest::SetUp();
        keys.clear();
        calls.clear();
        fileSystemResult = 1;
        std::memset(MshpLineBuffer, 'Q', sizeof MshpLineBuffer); // an earlier line's leftovers
        MshpLineLength = 0;
        KrnClearScreen();
    }

    static void Type(const std::string& text)
    {
        for (char c : text)
            keys.push_back({KBD_EVENT_CHARACTER, static_cast<uint8_t>(c)});
    }

    // Runs the shell thread until it has taken every key and yields.
    static void RunShell()
    {
        sim::SetYieldHook([] { throw StopRunning{}; });
        EXPECT_THROW(MshpRunShell(0), StopRunning);
        sim::SetYieldHook(nullptr);
    }

    static std::string Line() { return std::string(MshpLineBuffer, MshpLineLength); }
};

} // namespace

TEST_F(ShellTest, PromptEchoAndEnter)
{
    Type("ver\r");
    RunShell();
    EXPECT_EQ(sim::ScreenLines(), (Lines{"A:\\>ver", "A:\\>"}));
    EXPECT_EQ(Cursor(), Position(4, 1));
    EXPECT_EQ(calls, (std::vector<Call>{{"VER", std::nullopt}}));
    EXPECT_EQ(MshpLineLength, 0);
    EXPECT_EQ(MshpLineBuffer[0], '\0');
}

TEST_F(ShellTest, AFileSystemFailureAtStartIsReportedAndThePromptStillComes)
{
    fileSystemResult = 0;
    Type("dir\r");
    RunShell();
    EXPECT_EQ(sim::ScreenLines(), (Lines{"FsInitializeModule() returned an error.", "A:\\>dir", "A:\\>"}));
    EXPECT_EQ(calls, (std::vector<Call>{{"DIR", std::nullopt}}));
}

TEST_F(ShellTest, CommandWordsAndArguments)
{
    const std::pair<std::string, Call> cases[] = {
        {"dir", {"DIR", std::nullopt}},
        {"DIR", {"DIR", std::nullopt}},
        {"Dir", {"DIR", std::nullopt}},
        {"   dir", {"DIR", std::nullopt}},
        {"help me", {"HELP", "me"}},
        {"dirx", {"program DIRX", std::nullopt}},
        {"type", {"TYPE", std::nullopt}},
        {"type ", {"TYPE", ""}},
        {"type  a b ", {"TYPE", "a b "}},
        {"TYPE readme.txt", {"TYPE", "readme.txt"}},
        {"toggle", {"TOGGLE", std::nullopt}},
        {"view pic.bmp", {"VIEW", "pic.bmp"}},
        {"View", {"VIEW", std::nullopt}},
        {"cls", {"CLS", std::nullopt}},
        {"hello world", {"program HELLO", "world"}},
        {"   ", {"program ", std::nullopt}}, // an empty word: the loader runs nothing
    };
    for (const auto& [line, expected] : cases) {
        calls.clear();
        Type(line + "\r");
        RunShell();
        EXPECT_EQ(calls, std::vector<Call>{expected}) << '"' << line << '"';
    }
}

TEST_F(ShellTest, EmptyLineRunsNothing)
{
    Type("\r\r");
    RunShell();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(sim::ScreenLines(), (Lines{"A:\\>", "A:\\>", "A:\\>"}));
}

TEST_F(ShellTest, BackspaceAtThePromptAndOnAnEmptyLineIsIgnored)
{
    Type("\b\bab\b\b\b");
    RunShell();
    EXPECT_EQ(sim::ScreenLines(), Lines{"A:\\>"});
    EXPECT_EQ(Cursor(), Position(4, 0));
    EXPECT_EQ(MshpLineLength, 0);
}

TEST_F(ShellTest, BackspaceAfterATabRemovesOneBlankAndOneCell)
{
    Type("a\tb\b\b");
    RunShell();
    EXPECT_EQ(Line(), "a");
    EXPECT_EQ(MshpLineBuffer[1], '\0');
    // The tab showed four blanks; only the last of them is taken back.
    EXPECT_EQ(sim::ScreenLines(), Lines{"A:\\>a"});
    EXPECT_EQ(Cursor(), Position(8, 0));
}

TEST_F(ShellTest, BackspaceIsRefusedInTheFirstFiveColumnsOfAWrappedLine)
{
    // 79 characters from column 4 end at column 3 of the next row; there,
    // columns 0 to 4 refuse Backspace, though the line holds text.
    Type(std::string(77, 'x') + "yz\b\b\b\b");
    RunShell();
    EXPECT_EQ(Cursor(), Position(3, 1));
    EXPECT_EQ(MshpLineLength, 79);
    EXPECT_EQ(sim::ScreenLines(), (Lines{"A:\\>" + std::string(76, 'x'), "xyz"}));
}

TEST_F(ShellTest, TheLineHoldsAtMost127Characters)
{
    Type(std::string(130, 'k'));
    RunShell();
    EXPECT_EQ(MshpLineLength, 127);
    EXPECT_EQ(Cursor(), Position((4 + 127) % 80, 1));
}

TEST_F(ShellTest, AFullLineStillTakesBackspaceAndEnter)
{
    Type(std::string(130, 'k') + "\b\r");
    RunShell();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "program " + std::string(126, 'K'));
}

TEST_F(ShellTest, CharacterCodesNotKeys)
{
    // F5 gives 0x08 and acts as Backspace; Shift+Enter gives 0x7E and is
    // stored; a key without a character stores 0 and shows nothing.
    Type("ab\x08~");
    keys.push_back({KBD_EVENT_CHARACTER, 0});
    Type("c");
    RunShell();
    EXPECT_EQ(sim::ScreenLines(), Lines{"A:\\>a~c"});
    EXPECT_EQ(Line(), std::string("a~\0c", 4));
}

TEST_F(ShellTest, AZeroCharacterEndsTheCommandWord)
{
    Type("a~");
    keys.push_back({KBD_EVENT_CHARACTER, 0});
    Type("c\r");
    RunShell();
    EXPECT_EQ(calls, (std::vector<Call>{{"program A~", std::nullopt}}));
}

TEST_F(ShellTest, EventsThatAreNotCharactersAreSkipped)
{
    keys.push_back({1, 'x'});
    Type("v");
    RunShell();
    EXPECT_EQ(Line(), "v");
}

TEST_F(ShellTest, InitializeCreatesTheShellThread)
{
    const uint32_t processesBefore = processCount;
    EXPECT_EQ(MshInitializeShell(), 1u);
    for (char byte : MshpLineBuffer)
        ASSERT_EQ(byte, '\0');
    EXPECT_EQ(processCount, processesBefore + 1);
    PsProcess* shell = processList;
    while (shell->next != nullptr)
        shell = shell->next;
    ASSERT_NE(shell->firstThread, nullptr);
    EXPECT_EQ(shell->firstThread->state, THREAD_READY);
    EXPECT_EQ(shell->firstThread->stackSize, 0x10000u);
}
