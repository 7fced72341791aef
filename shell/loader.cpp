// The program loader: a command word that is no built-in names a program
// file, NAME.EXE.
#include "boot/machine.h"
#include "boot/kernel.h"
#include "console/console.h"
#include "console/string_routines.h"
#include "graphics/bitmap.h"
#include "hal/interrupts.h"
#include "ps/process.h"
#include "ps/system_process.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"
#include "sys/syscall.h"

namespace {

// An 8.3 name: 12 characters and the terminator.
constexpr uint32_t NAME_BYTES = 13;
constexpr uint32_t BASE_NAME_CHARACTERS = 8;
constexpr uint32_t LOAD_PIECE_BYTES = 256;
// The first instruction lies at file offset 0x1000, and the image must end
// before the program's stack at 0x1F0000.
constexpr uint32_t ENTRY_OFFSET = PS_PROGRAM_ENTRY - HAL_PROGRAM_AREA_ADDRESS;
constexpr uint32_t LARGEST_PROGRAM = PS_PROGRAM_STACK_BASE - HAL_PROGRAM_AREA_ADDRESS;

void MshpPrintNotExecutable()
{
    KrnPrintString("ERROR: this is not excutable file. -_-! \r\n");
}

// However the program ended (its exit service or a fault), nothing it held
// outlives it, and the shell comes back on a text screen it can be seen on.
void MshpCleanUpAfterProgram()
{
    SysReleaseResources();
    if (DyGetVideoMode() != VGA_MODE_TEXT) {
        DySetVideoMode(VGA_MODE_TEXT, nullptr);
        // Graphics mode wrote its pixels over the characters, and a
        // fault's name printed meanwhile was never seen: show it now.
        KrnClearScreen();
        if (HalProgramFaultMessage != nullptr)
            KrnPrintString(HalProgramFaultMessage);
    }
}

} // namespace

uint32_t MshpExecuteProgram(char* word, char* argument)
{
    const uint32_t length = KrnStringLength(word);
    if (length == 0)
        return 0;
    // [book:shell-program-name]
    // A name that does not fit the buffer (with ".EXE" added when it has
    // no dot) cannot be in the root directory either.
    const bool hasDot = KrnFindLastChar(word, '.') != nullptr;
    if (length > NAME_BYTES - 1 || (!hasDot && length > BASE_NAME_CHARACTERS)) {
        KrnPrintString("ERROR: file open error! \r\n");
        return 0;
    }
    char name[NAME_BYTES];
    KrnFillMemory(name, 0, sizeof name);
    KrnCopyString(name, word);
    KrnUpperString(name);
    const char* dot = KrnFindLastChar(name, '.');
    if (dot == nullptr) {
        KrnAppendString(name, ".EXE");
    } else if (KrnCompareString(dot + 1, "EXE") != 0) {
        MshpPrintNotExecutable();
        return 0;
    }
    // [/book:shell-program-name]
    if (!MshpCheckDisk())
        return 0;
    FsFile* file = FsOpenFile(name, 1);
    if (file == nullptr) {
        KrnPrintString("ERROR: file open error! \r\n");
        return 0;
    }
    // [book:shell-program-load]
    // A file that does not reach its entry has no code to run; a larger one
    // than the program area would overwrite its own stack.
    if (file->size <= ENTRY_OFFSET || file->size > LARGEST_PROGRAM) {
        MshpPrintNotExecutable();
        FsCloseFile(file);
        return 0;
    }
    uint8_t* load = HalPhysicalPointer(HAL_PROGRAM_AREA_ADDRESS);
    uint32_t loaded = 0;
    for (uint32_t piece; (piece = FsReadFile(file, load, LOAD_PIECE_BYTES)) > 0; load += LOAD_PIECE_BYTES)
        loaded += piece;
    // A chain that ended early (or a read that failed) left part of the
    // program area as the last program had it: never run that.
    if (loaded < file->size) {
        MshpPrintNotExecutable();
        FsCloseFile(file);
        return 0;
    }
    // [/book:shell-program-load]

    PsThread* program;
    if (PskCreateProgramThread(&program, PskGetThreadProcess(PskGetCurrentThread()), 0) == 0) {
        FsCloseFile(file);
        return 0;
    }
    // The line stays as it is while the shell waits: the program reads its
    // arguments straight from it.
    SysSetCommandLine(argument);
    HalProgramFaultMessage = nullptr;
    PskSetThreadState(program, THREAD_READY);
    // The program ends through its exit service, or through a fault, which
    // ends the program thread instead of stopping the system.
    while (PskGetThreadState(program) != THREAD_ENDED)
        KrnYield();
    PskDeleteThread(program);
    FsCloseFile(file);
    SysSetCommandLine(nullptr);
    MshpCleanUpAfterProgram();
    return 0;
}
