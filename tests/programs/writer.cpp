// WRITER: the writing services on the booted system, one command per run:
//   make NAME SIZE SEED   writes NAME of SIZE pattern bytes (replacing it)
//   text NAME WORDS...    writes NAME holding the words and a line end
//   keep NAME SIZE SEED   writes it but ends without closing it
//   fault NAME SIZE SEED  the same, ended by a divide error
//   del NAME, ren OLD NEW, free
// and prints "WRITER: " with what each service answered. The pattern is
// byte i = i * 7 + i / 512 * 13 + seed * 101 + 1 (mod 256), which the
// tests compute too.
#include "tavrina.h"

namespace {

char line[128];
uint8_t piece[4096];

// The next word of the command line, made zero-terminated in place.
char* Word(char*& at)
{
    while (*at == ' ')
        at++;
    char* word = at;
    while (*at != ' ' && *at != '\0')
        at++;
    if (*at == ' ')
        *at++ = '\0';
    return word;
}

uint32_t Number(const char* text)
{
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10 + static_cast<uint32_t>(*text - '0');
    return value;
}

bool Is(const char* word, const char* command)
{
    for (; *word == *command; word++, command++) {
        if (*word == '\0')
            return true;
    }
    return false;
}

void Report(const char* what, uint32_t value)
{
    TvText text = {};
    TvAppend(text, "WRITER: ");
    TvAppend(text, what);
    TvAppend(text, " ");
    TvAppendDecimal(text, value);
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}

// Writes size pattern bytes to a new file in pieces of up to 4 KB; the
// handle, after reporting what create and the writes answered.
TvFileHandle Write(const char* name, uint32_t size, uint32_t seed)
{
    TvFileHandle file = 0;
    const uint32_t created = TvCreateFile(name, &file);
    Report("create", created);
    if (created != TV_FILE_DONE)
        return 0;
    uint32_t written = 0;
    for (uint32_t at = 0; at < size;) {
        const uint32_t count = size - at < sizeof piece ? size - at : sizeof piece;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t n = at + i;
            piece[i] = static_cast<uint8_t>(n * 7 + n / 512 * 13 + seed * 101 + 1);
        }
        const uint32_t taken = TvWriteFile(file, piece, count);
        written += taken;
        at += count;
        if (taken != count)
            break;
    }
    Report("written", written);
    return file;
}

} // namespace

int main()
{
    TvGetCommandLine(line, sizeof line);
    char* at = line;
    const char* command = Word(at);
    const char* name = Word(at);
    if (Is(command, "make") || Is(command, "keep") || Is(command, "fault")) {
        const uint32_t size = Number(Word(at));
        const TvFileHandle file = Write(name, size, Number(Word(at)));
        if (Is(command, "make") && file != 0)
            Report("close", TvCloseFile(file));
        if (Is(command, "fault"))
            asm volatile("xorl %%ecx, %%ecx\n\t"
                         "divl %%ecx"
                         :
                         :
                         : "eax", "ecx", "edx", "cc");
    } else if (Is(command, "text")) {
        TvFileHandle file = 0;
        Report("create", TvCreateFile(name, &file));
        const uint32_t length = TvStringLength(at);
        Report("written", TvWriteFile(file, at, length) + TvWriteFile(file, "\r\n", 2));
        Report("close", TvCloseFile(file));
    } else if (Is(command, "del")) {
        Report("delete", TvDeleteFile(name));
    } else if (Is(command, "ren")) {
        Report("rename", TvRenameFile(name, Word(at)));
    } else if (Is(command, "free")) {
        Report("free", TvGetFreeSpace());
    }
    return 0;
}
