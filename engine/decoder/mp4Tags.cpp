// The MP4 reader's tags taken over by the decoder's tag side: artist, title, album, comment,
// track number, tempo, cover image and the stems description. Compiled against the AAC reader
// when this build has it; without it there is no MP4 source and nothing to take over.
#include "decoder/mp4Tags.h"

#include <cstdlib>
#include <cstring>

#include "decoder/DecoderInternals.h"
#include "bytesource/audioDataProvider.h"

#if __has_include("decoder/aacFile.h")
#include "decoder/aacFile.h"
#define FULGOR_HAVE_AAC_READER 1
#endif

namespace Fulgor {

#ifdef FULGOR_HAVE_AAC_READER

namespace {
// The new string is duplicated before the old one is freed, so a failed allocation keeps the old
// value. A null value also leaves the slot as it was.
void copyInto(char** slot, const char* value) {
    if (value == nullptr) return;
    char* copy = strdup(value);
    if (copy == nullptr) return;
    std::free(*slot);
    *slot = copy;
}
}  // namespace

bool takeOverMp4Tags(decoderInternals* d) {
    // The format and codec checks must come first: they are what justifies the unchecked downcast
    // to aacFile.
    if (d->format != DecoderFormat::AAC || d->codec == nullptr) return false;
    auto* mp4 = static_cast<aacFile*>(d->codec);
    decoderTags* t = &d->tags;
    copyInto(&t->artist, mp4->artist);
    copyInto(&t->album, mp4->album);
    copyInto(&t->title, mp4->title);
    // 2 stands unless a non-empty comment is found below, which turns the state to 1.
    t->state = 2;
    // The genre steps in only for a null comment; an empty comment doesn't fall back to it.
    const char* comment = mp4->comment != nullptr ? mp4->comment : mp4->genre;
    std::memset(t->comment, 0, sizeof t->comment);
    if (comment != nullptr) {
        // strncpy writes no terminator when the text has 30 or more characters, so the terminating
        // zero comes from the memset above.
        std::strncpy(t->comment, comment, 30);
        if (t->comment[0] != 0) {
            t->frameName = 0;
            std::memcpy(&t->frameName, "COMM", 4);
            // This points into the tags' own array, not at a copy, so it follows later changes to
            // that array.
            t->frameData = reinterpret_cast<const unsigned char*>(t->comment);
            t->state = 1;
        }
    }
    t->trackIndex = mp4->trackNumber;
    t->bpm = static_cast<float>(mp4->tempo);
    // The qt strings only fill slots that are still null. They are duplicated because copyInto
    // frees what a slot holds.
    if (t->artist == nullptr && t->qtArtist != nullptr) t->artist = strdup(t->qtArtist);
    if (t->album == nullptr && t->qtAlbum != nullptr) t->album = strdup(t->qtAlbum);
    if (t->title == nullptr && t->qtTitle != nullptr) t->title = strdup(t->qtTitle);
    if (!t->skipImages && mp4->coverSize > 0 && mp4->coverOffset >= 0) {
        int error = 0;
        const unsigned char* cover =
            d->reader->readStrictUnaligned(mp4->coverOffset, mp4->coverSize, nullptr, &error);
        if (cover != nullptr) {
            // The old image is freed only once its replacement is allocated, so a failed read or
            // allocation keeps the previous cover.
            if (void* copy = std::malloc(size_t(mp4->coverSize))) {
                std::memcpy(copy, cover, size_t(mp4->coverSize));
                std::free(t->image);
                t->image = copy;
                t->imageSizeBytes = mp4->coverSize;
            }
        }
        unsigned char* data = nullptr;
        int bytes = 0;
        (void)d->reader->readAudioBytesUnaligned(&data, t->savedOffset, &bytes, &error);
    }
    t->parsed = true;
    return true;
}

// The returned pointer is the codec's own string, not a copy, so it must not be used after the
// codec is deleted.
const char* mp4StemsJSON(decoderInternals* d) {
    constexpr int StemsFileTracks = 5;  // the mix and four stems
    if (d->format != DecoderFormat::AAC || d->codec == nullptr) return nullptr;
    auto* mp4 = static_cast<aacFile*>(d->codec);
    return mp4->trackCount == StemsFileTracks ? mp4->stemsJSON : nullptr;
}

#else

bool takeOverMp4Tags(decoderInternals*) { return false; }
const char* mp4StemsJSON(decoderInternals*) { return nullptr; }

#endif

}  // namespace Fulgor
