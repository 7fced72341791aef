// The program loader: a command word that is no built-in names a program
// file, NAME.EXE.
#include "console/console.h"
#include "console/string_routines.h"
#include "shell/shell.h"

namespace {

// An 8.3 name: 12 characters and the terminator.
constexpr uint32_t NAME_BYTES = 13;
constexpr uint32_t BASE_NAME_CHARACTERS = 8;

} // namespace

uint32_t MshpExecuteProgram(char* word, char*)
{
    const uint32_t length = KrnStringLength(word);
    if (length == 0)
        return 0;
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
        KrnPrintString("ERROR: this is not excutable file. -_-! \r\n");
        return 0;
    }
    FsFile* file = FsOpenFile(name, 1);
    if (file == nullptr) {
        KrnPrintString("ERROR: file open error! \r\n");
        return 0;
    }
    // Loading and running programs come with the system-call interface.
    FsCloseFile(file);
    return 0;
}
