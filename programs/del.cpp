// DEL: removes a file from the disk: del FILE.
#include "reader.h"
#include "writer.h"

int main()
{
    Words words;
    if (!ReadArguments(words, 1, "DEL: give one file: del FILE\r\n"))
        return 0;
    return ReportFileResult("DEL", TvDeleteFile(words.word[0]));
}
