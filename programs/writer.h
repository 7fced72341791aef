// What COPY, DEL, REN, EDIT and SNAKE share: one short message for each
// answer of the services that change the disk, the same in every program,
// and the writes of a file that either stays whole or not at all.
#pragma once

#include "tavrina.h"

// The message for a TvFileResult.
inline const char* FileResultText(uint32_t result)
{
    switch (result) {
    case TV_FILE_DONE: return "Done";
    case TV_FILE_NOT_FOUND: return "File not found";
    case TV_FILE_BAD_NAME: return "Name not valid";
    case TV_FILE_EXISTS: return "File exists";
    case TV_FILE_ROOT_FULL: return "Root directory full";
    case TV_FILE_DISK_FULL: return "Disk full";
    case TV_FILE_WRITE_PROTECTED: return "Disk is write-protected";
    case TV_FILE_DISK_CHANGED: return "Disk was changed";
    case TV_FILE_OPEN: return "File is open";
    case TV_FILE_TOO_MANY_OPEN: return "Too many files open";
    case TV_FILE_DISK_ERROR: return "Disk error";
    case TV_FILE_READ_ONLY: return "File is read-only";
    case TV_FILE_REFUSED: return "Refused by the system";
    default: return "Unknown error";
    }
}

// "PROGRAM: message" on a line of its own, unless the result is
// TV_FILE_DONE; a program's main returns what this returns.
inline int ReportFileResult(const char* program, uint32_t result)
{
    if (result != TV_FILE_DONE) {
        TvText line = {};
        TvAppend(line, program);
        TvAppend(line, ": ");
        TvAppend(line, FileResultText(result));
        TvAppend(line, "\r\n");
        TvPrint(line.characters);
    }
    return 0;
}

// Whether a write took all of its bytes: one that takes fewer has failed
// the whole file, and only the close says why.
inline bool WriteAll(TvFileHandle file, const void* bytes, uint32_t count)
{
    return TvWriteFile(file, bytes, count) == count;
}

// Commits a file being written: TV_FILE_DONE when it is on the disk, or
// why not. whole: every write took all of its bytes; after one that did
// not, nothing of the file stays, whatever the close answers.
inline uint32_t FinishFile(TvFileHandle file, bool whole)
{
    const uint32_t result = TvCloseFile(file);
    return whole || result != TV_FILE_DONE ? result : TV_FILE_DISK_ERROR;
}

// Writes the file of that name whole: fill(file) makes the writes and
// says whether each took all of its bytes. TV_FILE_DONE, or why the file
// is not on the disk (a file of that name that was there stays as it was).
template <typename Fill>
uint32_t WriteWholeFile(const char* name, Fill fill)
{
    TvFileHandle file;
    const uint32_t created = TvCreateFile(name, &file);
    return created != TV_FILE_DONE ? created : FinishFile(file, fill(file));
}
