// see quickTimeMetadata.h
//
// Atoms come from the box walker: clamped to their parent, so each step moves forward within it;
// a malformed atom ends its level.
#include "decoder/quickTimeMetadata.h"

#include <cstdlib>
#include <cstring>

#include "bytesource/audioDataProvider.h"
#include "decoder/id3Text.h"
#include "decoder/mp4Box.h"
#include "decoder/pcmChunks.h"

namespace Fulgor {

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

// A "keys" or "ilst" atom read whole (the item list only once a wanted key is known).
void readList(qtParseStruct* parse, const mp4Box& box) {
    const bool isKeys = box.is("keys");
    if (!isKeys && parse->artistKey < 0 && parse->titleKey < 0) return;
    unsigned char body[ListLimit];
    const int bodyBytes = int(box.end - box.payload);
    int error = 0;
    if (!parse->reader->readStrictCopy(body, int(box.payload), bodyBytes, &error)) return;
    if (isKeys) {
        readKeys(parse, body, bodyBytes);
    } else {
        readItems(parse, body, bodyBytes);
    }
}

}  // namespace

void parseQTAtoms(qtParseStruct* parse, int64_t end, int depth) {
    for (;;) {
        mp4Box box;
        if (readMp4Box(*parse->reader, parse->offset, end, box) != mp4Read::Box) return;
        if (box.is("moov") || box.is("udta") || box.is("meta") || box.is("mdia") || box.is("minf") || box.is("stbl")) {
            if (depth < QuickTimeMaximumDepth) {
                parse->offset = box.payload;
                // "meta" comes bare in QuickTime and as a full box (4 bytes of version and flags)
                // in the ISO form that some writers use in movies too; a zero first word can
                // only be the latter, since no child atom is shorter than its header.
                unsigned char word[4];
                int error = 0;
                if (box.is("meta") && box.end - box.payload >= 4 &&
                    parse->reader->readStrictCopy(word, int(box.payload), 4, &error) && readBE32(word) == 0)
                    parse->offset += 4;
                parseQTAtoms(parse, box.end, depth + 1);
            }
        } else if ((box.is("keys") || box.is("ilst")) && box.size() <= ListLimit) {
            readList(parse, box);
        }
        parse->offset = box.end;
    }
}

}  // namespace Fulgor
