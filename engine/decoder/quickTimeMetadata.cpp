// see quickTimeMetadata.h
//
// Every atom is checked against the bytes of its parent; sizes below the 8-byte header end the
// level, so each step moves forward and offsets never wrap.
#include "decoder/quickTimeMetadata.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/audioDataProvider.h"
#include "decoder/id3Text.h"
#include "decoder/pcmChunks.h"

namespace Fulgor {

using detail::hasId;
using detail::readBE32;

namespace {

constexpr int64_t ListLimit = 4095;  // "keys" and "ilst" are read whole up to this size

// `keys` is the payload: version and flags, entry count, then entries of size, namespace, name.
void readKeys(qtParseStruct* parse, const unsigned char* keys, int64_t size) {
    if (size < 8) return;
    const uint32_t count = readBE32(keys + 4);
    int64_t pos = 8;
    for (uint32_t i = 0; i < count && size - pos >= 8; ++i) {
        const int64_t entrySize = readBE32(keys + pos);
        if (entrySize < 8 || entrySize > size - pos) break;
        const char* name = reinterpret_cast<const char*>(keys + pos + 8);
        const size_t nameLength = size_t(entrySize - 8);
        if (std::strncmp(name, "com.apple.quicktime.artist", nameLength) == 0) parse->artistKey = int32_t(i);
        if (std::strncmp(name, "com.apple.quicktime.displayname", nameLength) == 0) parse->titleKey = int32_t(i);
        pos += entrySize;
    }
}

// `list` is the item list's payload; each entry is an item atom whose first child is "data".
void readItems(qtParseStruct* parse, const unsigned char* list, int64_t size) {
    int64_t pos = 0;
    for (int32_t index = 0; size - pos >= 24; ++index) {
        const unsigned char* entry = list + pos;
        const int64_t dataSize = readBE32(entry + 8);
        if (dataSize < 16 || dataSize > size - pos - 8) break;
        const int type = (entry[16] | entry[17] | entry[18]) == 0 ? entry[19] : 0;
        const int valueBytes = int(dataSize - 16);
        char** slot = index == parse->artistKey ? parse->artist : index == parse->titleKey ? parse->title : nullptr;
        if (slot != nullptr) {
            if (char* value = qtMetaDup(entry + 24, type, valueBytes)) {
                std::free(*slot);
                *slot = value;
            }
        }
        ++parse->itemsSeen;
        pos += dataSize + 8;
    }
}

}  // namespace

void parseQTAtoms(qtParseStruct* parse, int64_t end, int depth) {
    while (parse->offset < end && parse->offset <= INT_MAX - 8) {
        unsigned char header[8];
        int error = 0;
        if (!parse->reader->readStrictCopy(header, int(parse->offset), 8, &error)) return;
        const int64_t size = readBE32(header);
        if (size < 8) return;
        const int64_t atomStart = parse->offset;
        const int64_t atomEnd = atomStart + size;
        const unsigned char* type = header + 4;
        if (hasId(type, "moov") || hasId(type, "udta") || hasId(type, "meta") || hasId(type, "mdia") ||
            hasId(type, "minf") || hasId(type, "stbl")) {
            if (depth < QuickTimeMaximumDepth) {
                parse->offset = atomStart + 8;
                // "meta" comes bare in QuickTime and as a full box (4 bytes of version and flags)
                // in the ISO form that some writers use in movies too; a zero first word can
                // only be the latter, since no child atom is shorter than its header.
                unsigned char word[4];
                if (hasId(type, "meta") && size >= 12 &&
                    parse->reader->readStrictCopy(word, int(atomStart + 8), 4, &error) && readBE32(word) == 0)
                    parse->offset += 4;
                parseQTAtoms(parse, atomEnd < end ? atomEnd : end, depth + 1);
            }
        } else if ((hasId(type, "keys") || hasId(type, "ilst")) && size <= ListLimit) {
            const bool isKeys = hasId(type, "keys");
            if (isKeys || parse->artistKey >= 0 || parse->titleKey >= 0) {
                unsigned char body[ListLimit];
                const int bodyBytes = int(size - 8);
                if (parse->reader->readStrictCopy(body, int(atomStart + 8), bodyBytes, &error)) {
                    if (isKeys) readKeys(parse, body, bodyBytes);
                    else readItems(parse, body, bodyBytes);
                }
            }
        }
        parse->offset = atomEnd;
    }
}

}  // namespace Fulgor
