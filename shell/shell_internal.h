// The shell's own parts: the shell thread, the line editor's buffer, the
// command table's handlers and the program loader. For the shell's sources
// and the tests.
#pragma once

#include <stdint.h>

#include "fs/fat12.h"
#include "shell/shell.h"

constexpr uint32_t MSH_LINE_BYTES = 128; // 127 characters and the terminator
constexpr uint32_t MSH_PROMPT_LENGTH = 4;

uint32_t MshpRunShell(uint32_t argument);
void MshpPrintPrompt();
uint32_t MshpExecuteCommand();
uint32_t MshpExecuteProgram(char* word, char* argument);

// The command handlers: the argument text of the line, or null.
using MshCommandHandler = uint32_t (*)(char* argument);
uint32_t MshpCmdHelp(char* argument);
uint32_t MshpCmdCls(char* argument);
uint32_t MshpCmdVer(char* argument);
uint32_t MshpCmdDir(char* argument);
uint32_t MshpCmdType(char* argument);
uint32_t MshpCmdToggle(char* argument);
uint32_t MshpCmdView(char* argument);

// The directory totals of one dir command, filled entry by entry.
struct MshDirTotals {
    uint16_t fileCount;
    uint16_t directoryCount;
    uint32_t totalSize;
};

uint32_t MshpPrintDirEntry(FsDirEntryInfo* info, void* totals);
// True when the disk in the drive can be read (its FAT and root directory
// are at hand); otherwise prints the one error line of a command that needs
// the disk and returns false.
[[nodiscard]] bool MshpCheckDisk();

// The line being typed and its length (the shell thread's alone).
extern char MshpLineBuffer[MSH_LINE_BYTES];
extern int32_t MshpLineLength;
