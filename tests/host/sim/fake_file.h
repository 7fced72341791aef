// A fake file system for the tests of its callers (the shell, the file
// services): a file's bytes and how far they have been read, and the
// directory entries the walk hands out.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "fs/fat12.h"

namespace sim {

// An entry as the directory walk gives it.
inline FsDirEntryInfo DirEntry(const char* name, uint8_t attribute, uint16_t time, uint16_t date, uint32_t size,
                               uint16_t firstCluster = 0)
{
    FsDirEntryInfo info{};
    std::strncpy(info.name, name, sizeof info.name - 1);
    info.attribute = attribute;
    info.time = time;
    info.date = date;
    info.size = size;
    info.firstCluster = firstCluster;
    return info;
}

struct FakeFile {
    std::string data;
    size_t position;

    // FsReadFile's answer: the next bytes, up to count, and how many.
    uint32_t Read(void* buffer, uint32_t count)
    {
        const size_t piece = std::min<size_t>(count, data.size() - position);
        std::memcpy(buffer, data.data() + position, piece);
        position += piece;
        return static_cast<uint32_t>(piece);
    }
};

} // namespace sim
