// REN: gives a file a new name: ren OLD NEW. The new name must be free.
#include "reader.h"
#include "writer.h"

int main()
{
    Words words;
    if (!ReadArguments(words, 2, "REN: give a file and its new name: ren OLD NEW\r\n"))
        return 0;
    return ReportFileResult("REN", TvRenameFile(words.word[0], words.word[1]));
}
