// FILEIO: the file services on the booted system, one part per command
// line: "read N" prints README.TXT as read in pieces of N bytes; "dir"
// lists the directory through SYS_GET_DIR_ENTRY in dir's own format; "bad"
// hands the services handles that are not open files; "keep" and "fault"
// open files and end without closing them (by their exit, or by a divide
// error); "hold N" reads N bytes of README.TXT before and after a key, so
// that the disk can be changed while the file is open.
#include "tavrina.h"

namespace {

constexpr uint32_t LARGEST_PIECE = 4096;
char piece[LARGEST_PIECE + 1];

uint32_t Number(const char* text)
{
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    return value;
}

bool Starts(const char* text, const char* start)
{
    for (; *start != '\0'; text++, start++) {
        if (*text != *start)
            return false;
    }
    return true;
}

void Read(uint32_t size)
{
    if (size == 0 || size > LARGEST_PIECE)
        return;
    const TvFileHandle file = TvOpenFile("readme.txt");
    uint32_t total = 0;
    uint32_t reads = 0;
    for (uint32_t got; (got = TvReadFile(file, piece, size)) != 0; reads++) {
        piece[got] = '\0';
        TvPrint(piece);
        total += got;
    }
    TvText line = {};
    TvAppend(line, "FILEIO: ");
    TvAppendDecimal(line, total);
    TvAppend(line, " bytes in ");
    TvAppendDecimal(line, reads);
    TvAppend(line, " reads, close ");
    TvAppendDecimal(line, TvCloseFile(file));
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

// A line as dir prints it.
void ListDirectory()
{
    TvDirEntry entry;
    for (uint32_t index = 0; TvGetDirEntry(index, &entry); index++) {
        uint32_t hours = entry.time >> 11;
        const char* suffix = "A.M.";
        if (hours > 12) {
            hours -= 12;
            suffix = "P.M.";
        }
        TvText line = {};
        TvAppendDecimal(line, (entry.date >> 9) + 1980, 4, '0');
        TvAppendCharacter(line, '-');
        TvAppendDecimal(line, (entry.date >> 5) & 0x0F, 2, '0');
        TvAppendCharacter(line, '-');
        TvAppendDecimal(line, entry.date & 0x1F, 2, '0');
        TvAppend(line, " \t ");
        TvAppendDecimal(line, hours, 2, '0');
        TvAppendCharacter(line, ':');
        TvAppendDecimal(line, (entry.time >> 5) & 0x3F, 2, '0');
        TvAppendCharacter(line, ' ');
        TvAppend(line, suffix);
        TvAppend(line, "  ");
        TvAppendDecimal(line, entry.size, 7);
        TvAppend(line, " bytes  ");
        TvAppend(line, entry.attribute & 0x10 ? "<DIR>" : "     ");
        TvAppendCharacter(line, ' ');
        TvAppend(line, entry.name);
        TvAppend(line, " \r\n");
        TvPrint(line.characters);
    }
}

void Try(const char* label, TvFileHandle file)
{
    TvText line = {};
    TvAppend(line, label);
    TvAppend(line, ": read ");
    TvAppendDecimal(line, TvReadFile(file, piece, 16));
    TvAppend(line, " close ");
    TvAppendDecimal(line, TvCloseFile(file));
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

void BadHandles()
{
    Try("zero", 0);
    Try("made up", 0x12345678);
    const TvFileHandle file = TvOpenFile("README.TXT");
    Try("made up next to it", file + 1);
    Try("open", file);
    Try("closed", file);
    char name[] = "PIC.BMP";
    TvBitmap* picture = TvLoadBitmap(name);
    Try("a picture", reinterpret_cast<TvFileHandle>(picture));
    TvFreeBitmap(picture);
}

// All it may hold, and one more.
void OpenAndKeep()
{
    uint32_t opened = 0;
    for (uint32_t i = 0; i < TV_OPEN_FILE_LIMIT; i++) {
        const TvFileHandle file = TvOpenFile("readme.txt");
        opened += file != 0 && TvReadFile(file, piece, 10) == 10;
    }
    TvText line = {};
    TvAppend(line, "FILEIO: ");
    TvAppendDecimal(line, opened);
    TvAppend(line, " open and read, another open gives ");
    TvAppendDecimal(line, TvOpenFile("readme.txt"));
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

// The two pieces as read, before and after the key.
void ReadAroundAKey(uint32_t size)
{
    if (size == 0 || size > LARGEST_PIECE)
        return;
    const TvFileHandle file = TvOpenFile("readme.txt");
    for (int part = 0; part < 2; part++) {
        if (part == 1) {
            TvPrint("FILEIO: a key to read on\r\n");
            TvWaitForKey();
        }
        const uint32_t got = TvReadFile(file, piece, size);
        piece[got] = '\0';
        TvText line = {};
        TvAppend(line, "FILEIO: read ");
        TvAppendDecimal(line, got);
        TvAppend(line, " [");
        TvAppend(line, piece);
        TvAppend(line, "]\r\n");
        TvPrint(line.characters);
    }
    TvText line = {};
    TvAppend(line, "FILEIO: close ");
    TvAppendDecimal(line, TvCloseFile(file));
    TvAppend(line, "\r\n");
    TvPrint(line.characters);
}

} // namespace

int main()
{
    char command[32];
    TvGetCommandLine(command, sizeof command);
    if (Starts(command, "read ")) {
        Read(Number(command + 5));
    } else if (Starts(command, "dir")) {
        ListDirectory();
    } else if (Starts(command, "bad")) {
        BadHandles();
    } else if (Starts(command, "hold ")) {
        ReadAroundAKey(Number(command + 5));
    } else if (Starts(command, "keep")) {
        OpenAndKeep();
    } else if (Starts(command, "fault")) {
        OpenAndKeep();
        asm volatile("xorl %%ecx, %%ecx\n\t"
                     "divl %%ecx"
                     :
                     :
                     : "eax", "ecx", "edx", "cc");
    }
    return 0;
}
