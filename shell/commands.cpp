// The built-in commands: help, cls, ver, dir, type and toggle.
#include "boot/sections.h"
#include "console/console.h"
#include "console/format.h"
#include "console/string_routines.h"
#include "ps/scheduler.h"
#include "shell/shell.h"
#include "shell/shell_internal.h"

namespace {

const char MSH_VERSION[] = "1st released. Sept 6th, 2003.";

// The spinner as the shell last set it; it never reads the task manager's.
KRN_IN_DATA uint32_t MshpSpinnerState = 1;

constexpr uint32_t TYPE_PIECE_BYTES = 256;
constexpr uint32_t MSH_LARGEST_TOTAL = 0xFFFFFFFF;

} // namespace

uint32_t MshpCmdHelp(char*)
{
    KrnPrintString("help    : View available commands and their description. \r\n"
                   "ver     : Show the version information of the OS and Mirabo shell. \r\n"
                   "cls     : Clear screen. \r\n"
                   "dir     : Display all files in the current directory. \r\n"
                   "type    : Print a text file onto the screen. \r\n"
                   "\r\n"
                   "toggle  : Show/hide the soft task-switching watchdog clock. \r\n"
                   "view    : View a bitmap file (*.bmp). \r\n"
                   "\r\n"
                   "Even if you find any bugs or critical errors, DO NOT SEND & TELL ME. \r\n"
                   "I have no duties to fix them. :( \r\n");
    return 1;
}

uint32_t MshpCmdCls(char*)
{
    KrnClearScreen();
    return 1;
}

uint32_t MshpCmdVer(char*)
{
    KrnPrintf("OS Version    : Tavrina OS   (%s) \r\n"
              "Shell Version : Mirabo Shell (%s) \r\n"
              "Developer     : Tavrina OS developers \r\n"
              "e-Mail        : the project has none \r\n"
              "Homepage      : the project has none \r\n",
              MSH_VERSION, MSH_VERSION);
    return 1;
}

uint32_t MshpPrintDirEntry(FsDirEntryInfo* info, void* context)
{
    MshDirTotals* totals = static_cast<MshDirTotals*>(context);
    const uint32_t minutes = (info->time >> 5) & 0x3F;
    uint32_t hours = info->time >> 11;
    const char* suffix = "A.M.";
    if (hours > 12) {
        hours -= 12;
        suffix = "P.M.";
    }
    const uint32_t day = info->date & 0x1F;
    const uint32_t month = (info->date >> 5) & 0x0F;
    const uint32_t year = (info->date >> 9) + 1980;
    const char* marker = "     ";
    if (info->attribute & FS_ATTRIBUTE_DIRECTORY) {
        marker = "<DIR>";
        totals->directoryCount++;
    } else {
        totals->fileCount++;
    }
    // 224 sizes of up to 4 GB each do not fit 32 bits: the total stops at
    // the largest it can show rather than wrap to a small number.
    totals->totalSize = info->size > MSH_LARGEST_TOTAL - totals->totalSize ? MSH_LARGEST_TOTAL
                                                                            : totals->totalSize + info->size;
    // Sizes are unsigned: one of 2 GB or more is still not negative.
    KrnPrintf("%04d-%02d-%02d \t %02d:%02d %s  %7u bytes  %s %s \r\n", year, month, day, hours, minutes, suffix,
              info->size, marker, info->name);
    return 1;
}

bool MshpCheckDisk()
{
    if (FsCheckVolume() != 0)
        return true;
    KrnPrintString("ERROR: the disk in drive A: cannot be read! \r\n");
    return false;
}

uint32_t MshpCmdDir(char*)
{
    if (!MshpCheckDisk())
        return 0;
    MshDirTotals totals;
    KrnFillMemory(&totals, 0, sizeof totals);
    FsEnumerateDirEntries(MshpPrintDirEntry, &totals);
    KrnPrintf("\t\t\tTotal File Size: %u bytes \t (%d Files) \r\n", totals.totalSize, totals.fileCount);
    KrnPrintf("\t\t\tTotal Directories: %d \r\n", totals.directoryCount);
    return 1;
}

uint32_t MshpCmdType(char* argument)
{
    if (argument == nullptr || KrnStringLength(argument) == 0) {
        KrnPrintString("ERROR: No selected files. \r\n");
        return 0;
    }
    if (!MshpCheckDisk())
        return 0;
    FsFile* file = FsOpenFile(argument, 1);
    if (file == nullptr) {
        // The name is upper-cased now, as the directory holds it.
        if (FsIsFileListed(argument))
            KrnPrintf("ERROR: '%s' cannot be read! \r\n", argument);
        else
            KrnPrintf("ERROR: '%s' is not exist! \r\n", argument);
        return 0;
    }
    // One zero byte behind the piece that nothing overwrites: a full piece
    // is still a terminated string.
    char piece[TYPE_PIECE_BYTES + 1];
    piece[TYPE_PIECE_BYTES] = '\0';
    KrnFillMemory(piece, 0, TYPE_PIECE_BYTES);
    while (FsReadFile(file, piece, TYPE_PIECE_BYTES) != 0) {
        KrnPrintf("%s", piece);
        KrnFillMemory(piece, 0, TYPE_PIECE_BYTES);
    }
    KrnPrintf("\r\n");
    FsCloseFile(file);
    return 1;
}

uint32_t MshpCmdToggle(char*)
{
    MshpSpinnerState = MshpSpinnerState == 0 ? 1 : 0;
    PskSetWatchdog(MshpSpinnerState);
    return 1;
}
