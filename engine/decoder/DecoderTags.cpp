// see Decoder.h: the tag side of the decoder.
//
// IMPLEMENTATION NOTES
// Tags are located while a file opens (leading: ID3v1/ID3v2 at the start, QuickTime audio data;
// trailing: at the codec's audio end offset) and read on request. The walk state lives in
// decoderTags; `state` is 0 while ID3v2 frames remain, 1 while a synthesised "COMM" frame is
// pending, 2 when done. Frame data pointers point into the reader's memory and are valid until
// the next read. Every size is checked against the bytes present before it is used.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decoder/Decoder.h"
#include "decoder/DecoderInternals.h"
#include "decoder/appleCodec.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/id3Text.h"
#include "decoder/mp4Box.h"
#include "decoder/mp4Tags.h"
#include "decoder/pcmChunks.h"
#include "decoder/quickTimeMetadata.h"
#include "net/progressiveAudioFileReader.h"

namespace Fulgor {

using detail::readBE32;

namespace {

// Locates the tags around the audio data and turns them into artist, title, album, image, tempo
// and track values. The leading and trailing checks only note a tag's version, offset and length
// and move the audio start. startParsingID3Frames later picks one source and sets up a cursor, and
// readNextID3Frame advances it, keeping the frames it understands and returning the others to the
// caller. All of this shares one decoderTags, whose strings and image are heap blocks it owns
// until a getter hands them over. An ID3v2 walk should be read until it returns 0, because only
// then is the reader put back where it stood.
constexpr int ProbeBytes = 230;
// The smallest "mdat" taken for the audio: a box of 32768 bytes is stepped over, one of 32769 is
// accepted.
constexpr int64_t QuickTimeAudioMinimum = 32769;
constexpr int64_t UnknownSizeWalkLimit = 1048576;
constexpr int ID3v1Length = 128;
// A 227-byte "TAG+" block followed by the 128-byte tag: 227 + 128 = 355.
constexpr int ID3v1ExtendedLength = 355;

// Packs an id in memory order, the same way readNextID3Frame fills frameName, so the two compare
// equal on either byte order. The id may have at most four characters; a shorter one leaves the
// remaining bytes zero.
uint32_t frameId(const char* id) {
    uint32_t value = 0;
    std::memcpy(&value, id, std::strlen(id));
    return value;
}

// Takes ownership of value, which must come from malloc or strdup because the slot is later
// released with free. Null empties the slot.
void replaceString(char** slot, char* value) {
    std::free(*slot);
    *slot = value;
}

// ID3v1 fields have no terminator when the text fills them, so the copy gets one extra byte for
// it. Returns null when memory runs out, and the callers then keep the old value.
char* copyField(const unsigned char* bytes, size_t length) {
    char* s = static_cast<char*>(std::malloc(length + 1));
    if (s == nullptr) return nullptr;
    std::memcpy(s, bytes, length);
    s[length] = 0;
    return s;
}

// Fills only the slots that are still empty, so it has to run after the other tags were read for
// those to win. The strings are duplicated because both sets are freed separately.
void fillFromQuickTime(decoderTags* t) {
    if (t->artist == nullptr && t->qtArtist != nullptr) t->artist = strdup(t->qtArtist);
    if (t->album == nullptr && t->qtAlbum != nullptr) t->album = strdup(t->qtAlbum);
    if (t->title == nullptr && t->qtTitle != nullptr) t->title = strdup(t->qtTitle);
}

// Asks for 0 bytes at an earlier offset and ignores the result: the call is made only to move the
// reader back after tag reads went elsewhere.
void restoreReader(audioDataProvider* reader, int offset) {
    unsigned char* data = nullptr;
    int bytes = 0, error = 0;
    (void)reader->readAudioBytesUnaligned(&data, offset, &bytes, &error);
}

// True for raw input, HLS and a decoder with no reader. The public methods test this before they
// use the reader, which may be null.
bool noTags(decoderInternals* d) { return d->raw->active || d->hls != nullptr || d->reader == nullptr; }

}  // namespace

// The QuickTime strings are separate from those tagsFreeAll releases, so a full cleanup needs both
// calls. Slots become null, which makes a repeated call harmless.
void tagsFreeQuickTime(decoderTags* t) {
    replaceString(&t->qtArtist, nullptr);
    replaceString(&t->qtTitle, nullptr);
    replaceString(&t->qtAlbum, nullptr);
}

void tagsFreeAll(decoderTags* t) {
    replaceString(&t->artist, nullptr);
    replaceString(&t->title, nullptr);
    replaceString(&t->album, nullptr);
    // Pointer and size are cleared together so that no size remains for an image that is gone.
    std::free(t->image);
    t->image = nullptr;
    t->imageSizeBytes = 0;
}

// A QuickTime movie: the audio is the first large "mdat" at the top level; the movie's tags
// are read from what follows it, the source ends with it and the probe moves to its start.
// Returns Buffering while the data is not there yet, ID3ReadError when the probe cannot be read.
int findQuickTimeAudio(decoderInternals* d, unsigned char* probe) {
    audioDataProvider* reader = d->reader;
    decoderTags* t = &d->tags;
    const int64_t limit = mp4SourceEnd(*reader, UnknownSizeWalkLimit);
    mp4Box audio;
    // Walks box by box: audio.end, set by the read, is where the next round starts.
    for (int64_t offset = 0;; offset = audio.end) {
        const mp4Read found = readMp4Box(*reader, offset, limit, audio);
        if (found == mp4Read::NotYet) return DecoderStatus::Buffering;
        // No further box means no suitable audio was found. That is not an error: startOffset
        // stays 0 and the probe keeps the bytes from the start of the file.
        if (found != mp4Read::Box) return DecoderStatus::OK;
        if (audio.is("mdat") && audio.size() >= QuickTimeAudioMinimum) break;
    }
    // Has to come before reader->size is cut to audio.end below, since the range parsed here runs
    // from audio.end to the full size and would otherwise be empty.
    if (!reader->waiting) {
        qtParseStruct parse{reader, &t->qtArtist, &t->qtTitle, &t->qtAlbum, audio.end};
        parseQTAtoms(&parse, reader->size);
    }
    d->startOffset = static_cast<unsigned>(audio.payload);
    bool notYet = false;
    int error = 0;
    // Refills the caller's probe from the start of the audio, so that the ID3 checks in
    // tagsLeadingCheck look at the audio data and not at the movie header.
    if (!reader->readStrictCopy(probe, int(audio.payload), ProbeBytes, &notYet, &error))
        return notYet ? DecoderStatus::Buffering : DecoderStatus::ID3ReadError;
    // With the source ending at the audio, the boxes behind it are no longer within reach of the
    // size checks made elsewhere, such as the one in tagsTrailingCheck.
    if (audio.end < reader->size) reader->size = static_cast<int>(audio.end);
    return DecoderStatus::OK;
}

// Sets startOffset to the first byte after any leading tag and notes where that tag lies, without
// reading its frames. The results are reset on entry, so the call can be repeated after Buffering.
// Each return other than OK releases the format help items first.
int tagsLeadingCheck(decoderInternals* d) {
    audioDataProvider* reader = d->reader;
    decoderTags* t = &d->tags;
    d->startOffset = 0;
    t->leadingFound = false;
    unsigned char* data = nullptr;
    int bytes = ProbeBytes, error = 0;
    const int result = reader->readAudioBytesUnaligned(&data, 0, &bytes, &error);
    if (result == audioDataProvider::ReadNotYet) {
        freeFormatHelpItems(&d->help);
        return DecoderStatus::Buffering;
    }
    if (result == audioDataProvider::ReadFailed) {
        // A failed read is fatal only with the progressive reader, whose error code is passed on.
        // With another reader it counts as a file without leading tags.
        if (reader != reinterpret_cast<audioDataProvider*>(d->progressiveReader)) return DecoderStatus::OK;
        freeFormatHelpItems(&d->help);
        return error;
    }
    // A source with fewer than 230 bytes is not searched for leading tags, which is still OK.
    if (bytes < ProbeBytes || data == nullptr) return DecoderStatus::OK;
    unsigned char probe[ProbeBytes];
    // Copied because the reader's memory is valid only until the next read, and findQuickTimeAudio
    // both reads on and replaces these bytes.
    std::memcpy(probe, data, ProbeBytes);

    if (std::memcmp(probe + 4, "ftypqt  ", 8) == 0) {
        const int status = findQuickTimeAudio(d, probe);
        if (status != DecoderStatus::OK) {
            freeFormatHelpItems(&d->help);
            return status;
        }
    }
    // Tested after the QuickTime step, because the audio offset is needed even when tags are not
    // wanted.
    if (d->help.skipTags) return DecoderStatus::OK;

    if (std::memcmp(probe, "TAG", 3) == 0) {
        t->tagVersion = 1;
        t->tagOffset = 0;
        // The second "TAG" sits at bytes 227 to 229, which is why the probe is 230 bytes long.
        t->tagLength = (probe[3] == '+' && std::memcmp(probe + 227, "TAG", 3) == 0) ? ID3v1ExtendedLength : ID3v1Length;
        t->leadingFound = true;
        d->startOffset += static_cast<unsigned>(t->tagLength);
    } else if (std::memcmp(probe, "ID3", 3) == 0) {
        const unsigned char version = probe[3];
        // A 'z' in the version's place is not treated as a tag: only the channel marker is set,
        // and the start offset does not move.
        if (version == 'z') {
            d->help.channels = PlatformCodecMarker;
            return DecoderStatus::OK;
        }
        // Accepts ID3v2.2 to 2.4 with revision 0; anything else behind "ID3" stops the opening
        // with a version error.
        if (version < 2 || version > 4 || probe[4] != 0) {
            freeFormatHelpItems(&d->help);
            return DecoderStatus::ID3VersionError;
        }
        t->tagVersion = version;
        t->tagOffset = d->startOffset;
        // The stored size leaves out the 10-byte header. If id3PackedLength gives 257, tagLength
        // is 267, and with the tag at offset 0 the audio starts at 267.
        t->tagLength = int64_t(id3PackedLength(version, probe + 6, true)) + 10;
        t->leadingFound = true;
        d->startOffset += static_cast<unsigned>(t->tagLength);
    }
    return DecoderStatus::OK;
}

// Looks for a tag right behind the audio. A leading tag takes precedence, and nothing is done when
// the size is not positive or no bytes follow the audio. The tag is only noted here;
// startParsingID3Frames reads it.
void tagsTrailingCheck(decoderInternals* d, unsigned audioEndOffset) {
    audioDataProvider* reader = d->reader;
    decoderTags* t = &d->tags;
    if (d->help.skipTags || t->leadingFound || reader->size <= 0 || audioEndOffset == 0 ||
        int64_t(audioEndOffset) >= reader->size)
        return;
    // Kept so that this look at the end of the file does not disturb the reader's position.
    const int previousOffset = reader->lastOffset;
    unsigned char* data = nullptr;
    int bytes = std::min<int>(reader->size - int(audioEndOffset), ProbeBytes), error = 0;
    const int result = reader->readAudioBytesUnaligned(&data, int(audioEndOffset), &bytes, &error);
    if ((result == audioDataProvider::ReadData || result == audioDataProvider::ReadDataToEnd) && data != nullptr &&
        bytes > 6) {
        // Ten bytes must be present because the size field occupies bytes 6 to 9.
        if (std::memcmp(data, "ID3", 3) == 0 && data[3] >= 2 && data[3] <= 4 && data[4] == 0 && bytes >= 10) {
            t->tagVersion = data[3];
            t->tagOffset = audioEndOffset;
            t->tagLength = int64_t(id3PackedLength(data[3], data + 6, true)) + 10;
        } else if (std::memcmp(data, "TAG", 3) == 0) {
            t->tagVersion = 1;
            t->tagOffset = audioEndOffset;
            // The byte count is tested before data + 227 is touched. With fewer than 230 bytes
            // present the tag counts as the 128-byte kind.
            t->tagLength = (data[3] == '+' && bytes >= ProbeBytes && std::memcmp(data + 227, "TAG", 3) == 0)
                               ? ID3v1ExtendedLength
                               : ID3v1Length;
        }
    }
    restoreReader(reader, previousOffset);
}

namespace {

// Ends an ID3v2 walk. QuickTime strings come last so that they fill only what the frames left
// empty.
void finishWalk(decoderInternals* d) {
    decoderTags* t = &d->tags;
    t->state = 2;
    restoreReader(d->reader, t->savedOffset);
    fillFromQuickTime(t);
}

void startID3v1(decoderInternals* d) {
    decoderTags* t = &d->tags;
    unsigned char tag[ID3v1ExtendedLength];
    int error = 0;
    // Set before anything can fail, so an unreadable tag is not tried again.
    t->parsed = true;
    if (t->tagLength != ID3v1Length && t->tagLength != ID3v1ExtendedLength) return;
    if (t->tagOffset > INT_MAX || !d->reader->readStrictCopy(tag, int(t->tagOffset), int(t->tagLength), &error)) {
        t->state = 2;
        return;
    }
    if (t->tagLength == ID3v1Length) {
        // Each field is 30 bytes long. One that starts with a zero byte is empty and leaves the
        // slot as it was.
        static constexpr int Fields[3] = {3, 33, 63};  // title, artist, album
        char** slots[3] = {&t->title, &t->artist, &t->album};
        for (int i = 0; i < 3; ++i)
            if (tag[Fields[i]] != 0)
                if (char* s = copyField(tag + Fields[i], 30)) replaceString(slots[i], s);
        std::memcpy(t->comment, tag + 97, 30);
        t->comment[30] = 0;
        // ID3v1.1 keeps the track number in the last comment byte, behind a zero. Bytes 28 and 29
        // holding 0 and 7 give track 7; values above 127 are ignored.
        if (tag[97 + 28] == 0 && tag[97 + 29] >= 1 && tag[97 + 29] <= 127) t->trackIndex = tag[97 + 29];
        t->frameName = frameId("COMM");
        t->frameData = reinterpret_cast<const unsigned char*>(t->comment);
        // Makes the next readNextID3Frame return the comment as if it were a "COMM" frame, so
        // callers see old tags through the same loop.
        t->state = 1;
        return;
    }
    // Extended: a 227-byte "TAG+" block, then the 128-byte tag. 30 + 60 bytes per field.
    const unsigned char* extended = tag;
    const unsigned char* basic = tag + 227;
    static constexpr int BasicFields[3] = {3, 33, 63};
    static constexpr int ExtendedFields[3] = {4, 64, 124};
    char** slots[3] = {&t->title, &t->artist, &t->album};
    for (int i = 0; i < 3; ++i) {
        if (basic[BasicFields[i]] == 0) continue;
        // 30 + 60 + 1 for the terminator. If the basic field is padded with zeros, the string ends
        // there; the 60 extra bytes show only when the first 30 are full.
        char* s = static_cast<char*>(std::malloc(91));
        if (s == nullptr) continue;
        std::memcpy(s, basic + BasicFields[i], 30);
        std::memcpy(s + 30, extended + ExtendedFields[i], 60);
        s[90] = 0;
        replaceString(slots[i], s);
    }
    // The extended form yields only the three strings, with no comment frame to follow.
    t->state = 2;
}

void startID3v2(decoderInternals* d) {
    decoderTags* t = &d->tags;
    audioDataProvider* reader = d->reader;
    unsigned char header[10];
    int error = 0;
    // The margin of 14 lets the header and the four bytes of extended size behind it be addressed
    // with an int.
    if (t->tagOffset > INT_MAX - 14 || !reader->readStrictCopy(header, int(t->tagOffset), 10, &error)) {
        fillFromQuickTime(t);
        restoreReader(reader, t->savedOffset);
        t->parsed = true;
        t->state = 2;
        return;
    }
    t->state = 0;
    t->cursor = t->tagOffset + 10;
    int margin;
    if (t->tagVersion == 2) {
        t->frameHeaderSize = 6;
        t->frameIdLength = 3;
        t->digitIndex = 2;
        margin = 7;
    } else {
        t->frameHeaderSize = 10;
        t->frameIdLength = 4;
        t->digitIndex = 3;
        margin = 11;
        unsigned char extended[4];
        if ((header[5] & 0x40) != 0 && reader->readStrictCopy(extended, int(t->tagOffset) + 10, 4, &error)) {
            // The clamp keeps a bad extended size inside the tag. With tagLength 100, skip is at
            // most 76, so the cursor is at most 90 bytes in, past the end mark at 89, and the walk
            // finishes at once.
            const int64_t skip = std::max<int64_t>(
                0, std::min<int64_t>(id3PackedLength(t->tagVersion, extended, false), t->tagLength - 24));
            t->cursor = t->tagOffset + 14 + skip;
        }
    }
    // The margin is one frame header plus one byte, so no frame is started where only a bare
    // header could fit.
    t->end = t->tagOffset + t->tagLength - margin;
    // A tag that claims more than the source holds is cut to the source; a size of 0 or less sets
    // no bound.
    if (reader->size > 0 && int64_t(reader->size) - margin < t->end) t->end = int64_t(reader->size) - margin;
    // 0xFF means nothing stored yet, so the first usable frame with digit 1 to 4 is accepted.
    t->artistPriority = t->titlePriority = 0xFF;
    t->parsed = true;
}

}  // namespace

// Picks the first source that applies: a located ID3 tag, then MP4 tags, then the platform codec's
// metadata, then the QuickTime strings alone. Once parsed is set, later calls return at once, so
// the arguments of the first call stay in force.
void Decoder::startParsingID3Frames(bool skipImages, unsigned maximumFrameBytes) {
    decoderInternals* d = internals;
    decoderTags* t = &d->tags;
    if (t->parsed || noTags(d)) return;
    t->skipImages = skipImages;
    t->maximumFrameBytes = maximumFrameBytes;
    // Must be noted before the first tag read moves the reader; finishWalk returns to it.
    t->savedOffset = d->reader->lastOffset;
    if (t->tagLength > 31 && (d->codec != nullptr || d->quick)) {
        if (t->tagVersion == 1) startID3v1(d);
        else startID3v2(d);
        return;
    }
    if (takeOverMp4Tags(d)) return;
    if (d->format == DecoderFormat::Platform && d->codec != nullptr) {
        unsigned imageBytes = 0;
        void* image = static_cast<appleCodec*>(d->codec)->readmeta(&imageBytes, &t->artist, &t->title, &t->album,
                                                                   t->comment, &t->bpm);
        if (image != nullptr) {
            // The new image is owned by the tags from here on and is released with free like the
            // others.
            std::free(t->image);
            t->image = image;
            t->imageSizeBytes = static_cast<int32_t>(imageBytes);
        }
        t->parsed = true;
        t->state = 2;
        return;
    }
    fillFromQuickTime(t);
    t->parsed = true;
    t->state = 2;
}

// Returns the length of the next frame meant for the caller, or 0 at the end. Text, track, tempo
// and picture frames are stored in the tags and passed over, so one call may consume several
// frames.
int Decoder::readNextID3Frame() {
    decoderInternals* d = internals;
    decoderTags* t = &d->tags;
    if (noTags(d) || t->state == 2) return 0;
    if (t->state == 1) {
        t->state = 2;
        t->frameName = frameId("COMM");
        t->frameData = reinterpret_cast<const unsigned char*>(t->comment);
        // A zero at byte 28 ends the text there: 28 characters and the terminator make 29.
        // Otherwise all 30 characters count, plus the terminator.
        t->frameDataLength = t->comment[28] == 0 ? 29 : 31;
        return t->frameDataLength;
    }
    audioDataProvider* reader = d->reader;
    // The second bound lets the 16-byte read end within an int.
    while (t->cursor < t->end && t->cursor <= INT_MAX - 16) {
        bool notYet = false;
        int error = 0;
        const unsigned char* head = reader->readStrictUnaligned(int(t->cursor), 16, &notYet, &error);
        if (head == nullptr) break;
        const unsigned char* sizeBytes = head + t->frameIdLength;
        uint32_t size;
        // The size follows the id and depends on the version: three plain bytes in 2.2, four plain
        // bytes in 2.3, and the packed form in 2.4.
        if (t->tagVersion == 2) size = readBE24(sizeBytes);
        else if (t->tagVersion == 3) size = readBE32(sizeBytes);
        else size = id3PackedLength(4, sizeBytes, false);
        if (size > ID3MaximumSize) size = ID3MaximumSize;
        if (size == 0) break;  // padding
        const int64_t dataOffset = t->cursor + t->frameHeaderSize;
        const int64_t next = dataOffset + size;
        // Beyond this point the whole frame is known to end within an int and, if the size is
        // known, within the source, so the casts of dataOffset below hold.
        if ((reader->size > 0 && next > reader->size) || next > INT_MAX) break;
        char id[5] = {};
        std::memcpy(id, head, size_t(t->frameIdLength));
        t->frameName = 0;
        std::memcpy(&t->frameName, head, size_t(t->frameIdLength));
        t->frameDataLength = static_cast<int32_t>(size);
        // Moved on before the frame is handled, so each continue below goes to the next frame and
        // a bad one cannot stall the loop.
        t->cursor = next;
        const int length = static_cast<int>(size);

        const bool v2 = t->frameIdLength == 3;
        const bool isArtist = v2 ? (std::strncmp(id, "TP", 2) == 0 && id[2] >= '1' && id[2] <= '4')
                                 : (std::strncmp(id, "TPE", 3) == 0 && id[3] >= '1' && id[3] <= '4');
        const bool isTitle = v2 ? (std::strncmp(id, "TT", 2) == 0 && id[2] >= '1' && id[2] <= '3')
                                : (std::strncmp(id, "TIT", 3) == 0 && id[3] >= '1' && id[3] <= '3');
        if (isArtist || isTitle) {
            unsigned char& priority = isArtist ? t->artistPriority : t->titlePriority;
            if (length < 2 || length > 8191 || priority == 2) continue;
            const char digit = id[t->digitIndex];
            // Digit 2 beats the others and then stays; among the rest the lower digit wins. With
            // TIT3, TIT1, TIT2, TIT1 in that order, the first three each replace the title and the
            // last is skipped.
            if (digit != '2' && (digit - '0') >= priority) continue;
            t->frameData = reader->readStrictUnaligned(int(dataOffset), length, &notYet, &error);
            if (t->frameData == nullptr) continue;
            if (char* s = getID3FrameAsString(0)) {
                replaceString(isArtist ? &t->artist : &t->title, s);
                // Raised only after a successful conversion, so an unreadable frame does not block
                // a later one of lower rank.
                priority = static_cast<unsigned char>(digit - '0');
            }
            continue;
        }
        if (std::strcmp(id, "TALB") == 0) {
            if (length < 2 || length > 8191) continue;
            t->frameData = reader->readStrictUnaligned(int(dataOffset), length, &notYet, &error);
            if (t->frameData == nullptr) continue;
            if (char* s = getID3FrameAsString(0)) replaceString(&t->album, s);
            continue;
        }
        if (std::strcmp(id, "TRCK") == 0 || std::strcmp(id, "TRK") == 0) {
            // 31 bytes at most, which leaves room for the terminator in text.
            const int n = std::min(length, 31);
            const unsigned char* p = reader->readStrictUnaligned(int(dataOffset), n, &notYet, &error);
            if (p == nullptr) continue;
            char text[32];
            if (p[0] == 1 || p[0] == 2) {
                // UTF-16 digits: through the text conversion, or the number would read as 0.
                char* converted = id3TextToUtf8(p, n);
                if (converted == nullptr) continue;
                std::snprintf(text, sizeof text, "%s", converted);
                std::free(converted);
            } else {
                std::memcpy(text, p, size_t(n));
                text[n] = 0;
                if (text[0] == 3) text[0] = ' ';  // the UTF-8 encoding byte of ID3v2.4
                // Leading zeros, such as the encoding byte 0, would end the string before the
                // digits; as spaces they are skipped by strtol. Text like "3/12" gives 3, because
                // parsing stops at the slash.
                for (int i = 0; i < n && text[i] == 0; ++i) text[i] = ' ';
            }
            const long value = std::strtol(text, nullptr, 10);
            if (value >= 0 && value <= 2147483646L) t->trackIndex = static_cast<int32_t>(value);
            continue;
        }
        if (std::strcmp(id, "TBPM") == 0 || std::strcmp(id, "TBP") == 0) {
            if (length < 2 || length > 1023) continue;
            const unsigned char* p = reader->readStrictUnaligned(int(dataOffset), length, &notYet, &error);
            if (p == nullptr) continue;
            char text[1024];
            // Leaves out the encoding byte. At the largest length, 1023, this copies 1022
            // characters and the terminator still fits.
            std::memcpy(text, p + 1, size_t(length - 1));
            text[length - 1] = 0;
            t->bpm = std::strtof(text, nullptr);
            continue;
        }
        const bool isApic = std::strcmp(id, "APIC") == 0;
        const bool isPic = std::strcmp(id, "PIC") == 0;
        if (isApic || isPic) {
            if (length < 65 || length > 1048575 || (isPic && t->skipImages)) continue;
            // Only the fields ahead of the picture are read first, to learn where the picture data
            // starts.
            const int headBytes = std::min(length, 129);  // the encoding byte and 128 more
            const unsigned char* p = reader->readStrictUnaligned(int(dataOffset), headBytes, &notYet, &error);
            if (p == nullptr) continue;
            int pos = 1;
            if (isApic) {
                while (pos < headBytes && p[pos] != 0) ++pos;  // MIME type
                // For "image/jpeg" the type fills bytes 1 to 10 and its zero is byte 11, so pos
                // becomes 13, the description. If that is empty, the picture data starts at 14.
                pos += 2;                                      // its terminator, the picture type
            } else {
                // Three bytes of format and one of picture type put the description at byte 5.
                pos += 4;                                      // image format, picture type
            }
            while (pos < headBytes && p[pos] != 0) ++pos;      // description
            if (pos >= headBytes) continue;                    // no terminator within 128 bytes
            ++pos;
            const int imageBytes = length - pos;
            const unsigned char* image = reader->readStrictUnaligned(int(dataOffset) + pos, imageBytes, &notYet, &error);
            if (image == nullptr || imageBytes <= 0) continue;
            void* copy = std::malloc(size_t(imageBytes));
            if (copy == nullptr) continue;
            // Copied because the reader's memory does not outlast the next read, while the image
            // is kept for getImage.
            std::memcpy(copy, image, size_t(imageBytes));
            std::free(t->image);
            t->image = copy;
            t->imageSizeBytes = imageBytes;
            continue;
        }
        // Other frames go to the caller. Unless the reader is fast, one larger than
        // maximumFrameBytes is passed over without reading its data: with a limit of 1000, a frame
        // of 1001 bytes is skipped.
        if (reader->fast || (length >= 1 && unsigned(length) <= t->maximumFrameBytes)) {
            t->frameData = reader->readStrictUnaligned(int(dataOffset), length, &notYet, &error);
            if (t->frameData == nullptr) continue;
            return length;
        }
    }
    finishWalk(d);
    return 0;
}

// Runs the walk for its stored values only; the frames returned on the way are dropped. Reaching 0
// also puts the reader back after an ID3v2 walk.
void Decoder::parseAllID3Frames(bool skipImages, unsigned maximumFrameBytes) {
    startParsingID3Frames(skipImages, maximumFrameBytes);
    // Bounded: every frame moves the cursor forward by at least one byte.
    while (readNextID3Frame() != 0) {
    }
}

unsigned Decoder::getID3FrameName() { return internals->tags.frameName; }
int Decoder::getID3FrameDataLengthBytes() { return internals->tags.frameDataLength; }
// Meaningful after readNextID3Frame returned a nonzero length. For ID3v2 the bytes must be used or
// copied before the next call, which reads again.
const void* Decoder::getID3FrameData() { return internals->tags.frameData; }

// Converts the current frame from offset on, and returns null when fewer than 3 bytes remain. The
// result is a new string that the caller must free; the walk itself uses it to fill artist, title
// and album.
char* Decoder::getID3FrameAsString(int offset) {
    decoderTags* t = &internals->tags;
    if (noTags(internals) || t->frameData == nullptr || offset < 0 || t->frameDataLength - offset < 3) return nullptr;
    return id3TextToUtf8(t->frameData + offset, t->frameDataLength - offset);
}

namespace {
// With takeOwnership the slot is emptied, so tagsFreeAll will not release the value: the caller
// has to free it, and a second call returns null. Otherwise the pointer stays owned by the tags
// and lasts until they are replaced or freed.
template <typename T>
T* hand(decoderInternals* d, T*& field, bool takeOwnership) {
    if (noTags(d)) return nullptr;
    T* value = field;
    if (takeOwnership) field = nullptr;
    return value;
}
}  // namespace

char* Decoder::getArtist(bool takeOwnership) { return hand(internals, internals->tags.artist, takeOwnership); }
char* Decoder::getTitle(bool takeOwnership) { return hand(internals, internals->tags.title, takeOwnership); }
char* Decoder::getAlbum(bool takeOwnership) { return hand(internals, internals->tags.album, takeOwnership); }
void* Decoder::getImage(bool takeOwnership) { return hand(internals, internals->tags.image, takeOwnership); }
// Taking the image does not reset this size, so it can still be asked for afterwards.
int Decoder::getImageSizeBytes() { return noTags(internals) ? 0 : internals->tags.imageSizeBytes; }
float Decoder::getBPM() { return noTags(internals) ? 0.0f : internals->tags.bpm; }
int Decoder::getTrackIndex() { return noTags(internals) ? 0 : internals->tags.trackIndex; }

const char* Decoder::getStemsJSONString() {
    if (noTags(internals)) return nullptr;
    return mp4StemsJSON(internals);
}

}  // namespace Fulgor
