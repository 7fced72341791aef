// The shell thread: the line editor and the command table.
#include "shell/shell.h"
#include "shell/shell_internal.h"

#include "boot/sections.h"
#include "boot/kernel.h"
#include "console/console.h"
#include "console/format.h"
#include "console/string_routines.h"
#include "drivers/keyboard.h"
#include "ps/process.h"

char MshpLineBuffer[MSH_LINE_BYTES];
int32_t MshpLineLength;

namespace {

constexpr char BACKSPACE = 0x08;
constexpr char TAB = 0x09;
constexpr char ENTER = 0x0D;

struct MshCommand {
    const char* name;
    MshCommandHandler handler;
};

// [book:shell-command-table]
const MshCommand MshpCommandTable[] = {
    {"HELP", MshpCmdHelp},
    {"CLS", MshpCmdCls},
    {"VER", MshpCmdVer},
    {"DIR", MshpCmdDir},
    {"TYPE", MshpCmdType},
    {"TOGGLE", MshpCmdToggle},
    {"VIEW", MshpCmdView},
    {nullptr, nullptr},
};
// [/book:shell-command-table]

KRN_IN_DATA PsProcess* MshpShellProcess;
KRN_IN_DATA PsThread* MshpShellThread;

void MshpStore(char character)
{
    MshpLineBuffer[MshpLineLength++] = character;
}

// One key of the line editor.
void MshpEditLine(char c)
{
    if (c == BACKSPACE) {
        // Never back over the prompt, nor past the line's start.
        uint8_t column, row;
        KrnGetCursorPos(&column, &row);
        if (column <= MSH_PROMPT_LENGTH || MshpLineLength == 0)
            return;
        MshpLineBuffer[--MshpLineLength] = '\0';
    } else if (c != ENTER && MshpLineLength >= static_cast<int32_t>(MSH_LINE_BYTES - 1)) {
        // The line is full: a further character is refused like a
        // refused Backspace, without an echo.
        return;
    }
    KrnPrintf("%c", c);
    if (c == ENTER) {
        MshpLineBuffer[MshpLineLength] = '\0';
        MshpExecuteCommand();
        MshpPrintPrompt();
        MshpLineLength = 0;
        MshpLineBuffer[0] = '\0';
    } else if (c == TAB) {
        MshpStore(' ');
    } else if (c != BACKSPACE) {
        MshpStore(c);
    }
}

} // namespace

uint32_t MshInitializeShell()
{
    KrnFillMemory(MshpLineBuffer, 0, sizeof MshpLineBuffer);
    if (PskCreateProcess(&MshpShellProcess) == 0)
        return 0;
    if (PskCreateThread(&MshpShellThread, MshpShellProcess, MshpRunShell, 0, 0x10000, 0) == 0)
        return 0;
    PskSetThreadState(MshpShellThread, THREAD_READY);
    return 1;
}

uint32_t MshpRunShell(uint32_t)
{
    // A first read that fails (no disk yet, a drive slow to start) costs
    // no more than the lines that say so: the next command that needs the
    // disk tries again.
    if (FsInitializeModule() == 0)
        KrnPrintf("FsInitializeModule() returned an error.\r\n");
    MshpPrintPrompt();
    for (;;) {
        KeyEvent event;
        if (KbdReadKey(&event) == 0) {
            KrnYield();
            continue;
        }
        if (event.kind != KBD_EVENT_CHARACTER)
            continue;
        MshpEditLine(static_cast<char>(event.character));
    }
}

void MshpPrintPrompt()
{
    KrnPrintString("A:\\>");
}

uint32_t MshpExecuteCommand()
{
    char* next = MshpLineBuffer;
    if (*next == '\0')
        return 1;
    while (*next == ' ')
        next++;
    char* const word = next;
    while (*next != ' ' && *next != '\0')
        next++;
    char* argument = nullptr;
    if (*next == ' ') {
        *next++ = '\0';
        while (*next == ' ')
            next++;
        argument = next;
    }
    KrnUpperString(word);
    for (const MshCommand* command = MshpCommandTable; command->name != nullptr; command++) {
        if (KrnCompareString(word, command->name) == 0) {
            command->handler(argument);
            return 1;
        }
    }
    MshpExecuteProgram(word, argument);
    return 0;
}
