// COPY: copies a file: copy FROM TO. A file TO that is there already is
// replaced, but only once the copy is whole on the disk: a copy that fails
// leaves it as it was. Like DEL and REN, it prints nothing when it has
// done its work.
#include "reader.h"
#include "writer.h"

namespace {

constexpr uint32_t PIECE = 0x4000;

// Zero-initialised data: the start code clears it before main runs.
uint8_t piece[PIECE];

} // namespace

int main()
{
    Words words;
    if (!ReadArguments(words, 2, "COPY: give a file and the name of its copy: copy FROM TO\r\n"))
        return 0;
    const char* from = words.word[0];
    const TvFileHandle source = TvOpenFile(from);
    if (source == 0)
        return ReportFileResult("COPY", TV_FILE_NOT_FOUND);
    const uint32_t size = ListedSize(from);
    TvFileHandle copy;
    const uint32_t created = TvCreateFile(words.word[1], &copy);
    if (created != TV_FILE_DONE) {
        TvCloseFile(source);
        return ReportFileResult("COPY", created);
    }
    uint32_t copied = 0;
    bool whole = true;
    for (uint32_t count; whole && (count = TvReadFile(source, piece, PIECE)) != 0; copied += count)
        whole = WriteAll(copy, piece, count);
    TvCloseFile(source);
    // A read ends early only when the disk fails: the copy is left
    // unclosed, and the kernel throws it away when the program ends.
    if (whole && copied != size)
        return ReportFileResult("COPY", TV_FILE_DISK_ERROR);
    return ReportFileResult("COPY", FinishFile(copy, whole));
}
