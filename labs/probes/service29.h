// What the graders' programs for service 29 share: the call by its number
// (whatever the tree's SDK names it) and the lines they print, which the
// graders read.
#pragma once

#include "tavrina.h"

constexpr uint32_t PROBE_SERVICE = 29;

inline uint32_t ProbeCall(uint32_t address)
{
    SyscallParam block = TvBlock(PROBE_SERVICE);
    block.first = address;
    return TvSystemCall(block);
}

// "WHAT 0xADDRESS ANSWER"
inline void ProbeLine(const char* what, uint32_t address, uint32_t answer)
{
    TvText text = {};
    TvAppend(text, what);
    TvAppend(text, " ");
    TvAppendHex(text, address, 8);
    TvAppend(text, " ");
    TvAppendDecimal(text, answer);
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}

// "WORDS 0x... 0x...": a record's words, read byte by byte, since it may
// lie at any address.
inline void ProbeWords(const void* record, uint32_t bytes)
{
    const uint8_t* byte = static_cast<const uint8_t*>(record);
    TvText text = {};
    TvAppend(text, "WORDS");
    for (uint32_t i = 0; i + 4 <= bytes; i += 4) {
        const uint32_t word =
            byte[i] | byte[i + 1] << 8 | byte[i + 2] << 16 | static_cast<uint32_t>(byte[i + 3]) << 24;
        TvAppend(text, " ");
        TvAppendHex(text, word, 8);
    }
    TvAppend(text, "\r\n");
    TvPrint(text.characters);
}
