#pragma once
// QuickTime metadata (keys + item list) of QuickTime movies: artist and display name.
#include <cstdint>

namespace Fulgor {

class audioDataProvider;

struct qtParseStruct {
    audioDataProvider* reader;
    char** artist;
    char** title;
    char** album;  // never filled: QuickTime keys carry no album here
    int64_t offset;
    int32_t artistKey = -1;
    int32_t titleKey = -1;
    int32_t itemsSeen = 0;
};

constexpr int QuickTimeMaximumDepth = 16;

// Walks the atoms from parse->offset up to `end`; containers are entered up to
// QuickTimeMaximumDepth levels. Replaces *artist / *title (freeing the old) when found.
void parseQTAtoms(qtParseStruct* parse, int64_t end, int depth = 0);

}  // namespace Fulgor
