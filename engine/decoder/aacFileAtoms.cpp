// see aacFile.h: the atom walk of MP4/M4A files.
//
// Every atom is read through the box walker (mp4Box): clamped to its parent and the source,
// 64-bit sizes kept whole. A recognised atom's reader takes what the codec and the tag side need;
// sample tables are only located here, their counts bounded by the bytes their atom holds, and
// read when the frame table is built. Nesting stops at kMaxAtomDepth.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decoder/aac/aacCodecConfig.h"
#include "decoder/aac/aacTables.h"
#include "decoder/aacFile.h"
#include "decoder/mp4Box.h"
#include "foundation/ByteOrder.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {
namespace {

constexpr int kMaxAtomDepth = 16;
constexpr int kAtomHeadBytes = 24;          // read at each atom: the header and the payload's start
constexpr unsigned kUnknownEnd = 0xFFFFFFFFu;  // end of the walk while the source size is unknown
constexpr int kMaxSampleEntryChildren = 16;
constexpr int kMaxEsdsBytes = 1024;          // descriptors up to the end of the decoder configuration
constexpr int64_t kMaxTextTagBytes = 8191;
constexpr int64_t kMaxStemBytes = 4095;

inline bool isType(const unsigned char* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

char* terminatedCopy(const unsigned char* data, int bytes) {
    char* text = static_cast<char*>(std::malloc(size_t(bytes) + 1));
    if (!text) return nullptr;
    std::memcpy(text, data, size_t(bytes));
    text[bytes] = 0;
    return text;
}

// Reads one MPEG-4 descriptor header (tag, then a length of up to four 7-bit groups) at `at`
// and leaves `at` on its body; false when it is not `tag` or its body runs past `end`.
bool descriptorBody(const unsigned char* data, int& at, int end, int tag, int& length) {
    if (at >= end || data[at++] != tag) return false;
    length = 0;
    for (int i = 0; i < 4 && at < end; i++) {
        const int byte = data[at++];
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return length <= end - at;
    }
    return false;
}

// The audio configuration inside an "esds" payload (after its version and flags): the
// decoder information of the elementary stream's decoder configuration.
bool esdsAudioConfig(const unsigned char* data, int bytes, aac::CodecConfig& config) {
    int at = 0, end = bytes, length = 0;
    if (!descriptorBody(data, at, end, 3, length) || length < 3) return false;  // ES_Descriptor
    end = at + length;
    const int flags = data[at + 2];
    at += 3;
    if (flags & 0x80) at += 2;                              // depends on ES_ID
    if (flags & 0x40) at += 1 + (at < end ? data[at] : 0);  // URL
    if (flags & 0x20) at += 2;                              // OCR ES_ID
    if (!descriptorBody(data, at, end, 4, length) || length < 13) return false;  // DecoderConfig
    end = at + length;
    at += 13;
    if (!descriptorBody(data, at, end, 5, length)) return false;  // the decoder information
    return aac::parseCodecConfig(data + at, length, config);
}

}  // namespace

bool aacFile::readAtomPayload(unsigned offset, int bytes, unsigned char* out, bool* notYet) {
    int error = 0;
    return reader_->readStrictCopy(out, int(offset), bytes, notYet, &error);
}

void aacFile::replaceText(char*& field, unsigned offset, int bytes, bool* notYet, bool& found) {
    int error = 0;
    const unsigned char* data = reader_->readStrictUnaligned(int(offset), bytes, notYet, &error);
    if (!data) return;
    char* text = terminatedCopy(data, bytes);
    if (!text) return;
    std::free(field);
    field = text;
    found = true;
}

bool aacFile::keepContinuing(const m4aParseStruct& p, bool previousOk, bool notYet, unsigned offset,
                             unsigned end) const {
    if (!previousOk || notYet || offset >= end) return false;
    if (p.tablesComplete && !reader_->fast) return false;
    if (p.quick && p.everythingFound) return false;
    return true;
}

bool aacFile::parseM4AAtoms(m4aParseStruct* p, unsigned end, bool* notYet) {
    const unsigned outer = p->levelEnd;
    p->levelEnd = end;
    bool ok = true;
    while (keepContinuing(*p, ok, *notYet, p->offset, end)) ok = parseM4AAtom(p, notYet);
    p->levelEnd = outer;
    return ok;
}

bool aacFile::parseM4AAtom(m4aParseStruct* p, bool* notYet) {
    if (reader_->size > 0 && int64_t(reader_->size) - int64_t(p->offset) < kAtomHeadBytes) return false;
    unsigned char head[kAtomHeadBytes];
    if (!readAtomPayload(p->offset, kAtomHeadBytes, head, notYet)) return false;
    const unsigned levelEnd = p->levelEnd ? p->levelEnd : kUnknownEnd;
    const int64_t limit = std::min<int64_t>(levelEnd, mp4SourceEnd(*reader_, kUnknownEnd));
    mp4Box box;
    if (!parseMp4BoxHeader(head, kAtomHeadBytes, p->offset, limit, box)) return false;
    p->offset = unsigned(box.payload);
    p->depth++;
    const bool goOn = readAtom(p, box, head, notYet);
    p->depth--;
    if (!goOn) return false;
    p->offset = unsigned(box.end);
    return true;
}

bool aacFile::readAtom(m4aParseStruct* p, const mp4Box& box, const unsigned char* head, bool* notYet) {
    static constexpr struct {
        char type[5];
        AtomReader read;
    } kAtoms[] = {
        {"moov", &aacFile::walkContainer},       {"mdia", &aacFile::walkContainer},
        {"minf", &aacFile::walkContainer},       {"stbl", &aacFile::walkContainer},
        {"udta", &aacFile::walkContainer},       {"ilst", &aacFile::walkContainer},
        {"trak", &aacFile::walkTrack},           {"meta", &aacFile::walkMeta},
        {"mvhd", &aacFile::readMovieHeader},     {"stsd", &aacFile::readSampleDescription},
        {"stts", &aacFile::readTimeToSample},    {"stsz", &aacFile::readSampleSizes},
        {"stco", &aacFile::readChunkOffsets},    {"stsc", &aacFile::readSampleToChunk},
        {"mdat", &aacFile::readMediaData},       {"\xA9" "ART", &aacFile::readTextTag},
        {"\xA9" "nam", &aacFile::readTextTag},   {"\xA9" "alb", &aacFile::readTextTag},
        {"\xA9" "gen", &aacFile::readTextTag},   {"\xA9" "cmt", &aacFile::readTextTag},
        {"covr", &aacFile::readCover},           {"trkn", &aacFile::readTrackNumber},
        {"tmpo", &aacFile::readTempo},           {"stem", &aacFile::readStemDescription},
    };
    for (const auto& atom : kAtoms) {
        if (!box.is(atom.type)) continue;
        p->atomsRecognised++;
        return (this->*atom.read)(p, box, head, notYet);
    }
    return true;
}

void aacFile::walkChildren(m4aParseStruct* p, int64_t from, const mp4Box& box, bool* notYet) {
    p->offset = unsigned(std::min<int64_t>(from, box.end));
    if (p->depth <= kMaxAtomDepth) (void)parseM4AAtoms(p, unsigned(box.end), notYet);
}

bool aacFile::walkContainer(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    walkChildren(p, box.payload, box, notYet);
    return true;
}

bool aacFile::walkTrack(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    const int track = p->tracksSeen++;
    if (track >= kMaxTracks) return true;
    const int saved = p->currentTrack;
    p->currentTrack = track;
    walkChildren(p, box.payload, box, notYet);
    p->currentTrack = saved;
    return true;
}

// "meta" is a full box: its children follow the version and flags.
bool aacFile::walkMeta(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    walkChildren(p, box.payload + 4, box, notYet);
    return true;
}

// The movie time scale is offered as a sample rate (it is one only in some files).
bool aacFile::readMovieHeader(m4aParseStruct* p, const mp4Box& box, const unsigned char* head, bool*) {
    if (box.size() >= kAtomHeadBytes && box.headerBytes() == 8) setSamplerate(readBE32(head + 20), p);
    return true;
}

// The first sample entry: "mp4a" marks an AAC track and brings its decoder configuration, whose
// core rate stands over the container's; "alac" ends a full open (another codec's file).
bool aacFile::readSampleDescription(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char entry[44];
    if (box.end - box.payload < 44 || !readAtomPayload(unsigned(box.payload), 44, entry, notYet) ||
        readBE32(entry + 4) < 1)
        return true;
    const int track = p->currentTrack;
    const bool tracked = track >= 0 && track < kMaxTracks;
    if (isType(entry + 12, "mp4a") && tracked) {
        p->mp4a[track] = true;
        readTrackConfig(p, track, box, box.payload + 8, entry, notYet);
    }
    if (isType(entry + 12, "alac")) {
        p->alacFound = true;
        if (!p->quick) return false;
    }
    if (tracked && p->configRate[track] != 0) {
        setSamplerate(p->configRate[track], p);
    } else if (!p->samplerateFound) {
        setSamplerate(readBE32(entry + 40) >> 16, p);
    }
    return true;
}

// The "esds" child of an "mp4a" sample entry: frame length, core rate, channel layout and SBR
// signalling.
void aacFile::readTrackConfig(m4aParseStruct* p, int track, const mp4Box& stsd, int64_t entryStart,
                              const unsigned char* entry, bool* notYet) {
    // The sound sample entry's children follow its 36 bytes (52 for version 1, 72 for version 2).
    const unsigned version = readBE16(entry + 24);
    int64_t child = entryStart + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    const int64_t end = std::min<int64_t>(entryStart + readBE32(entry + 8), stsd.end);
    for (int i = 0; i < kMaxSampleEntryChildren; i++) {
        mp4Box box;
        if (readMp4Box(*reader_, child, end, box) != mp4Read::Box) return;
        if (box.is("esds")) {
            unsigned char body[kMaxEsdsBytes];
            const int bytes = int(std::min<int64_t>(box.end - box.payload - 4, kMaxEsdsBytes));
            aac::CodecConfig config;
            if (bytes <= 0 || !readAtomPayload(unsigned(box.payload + 4), bytes, body, notYet) ||
                !esdsAudioConfig(body, bytes, config))
                return;
            p->shortFrames[track] = config.shortFrames;
            p->channelConfig[track] = uint8_t(config.channelConfiguration);
            if (config.programRead) p->program[track] = config.program;
            if (config.coreRateIndex >= 0) {
                p->configRate[track] = aac::AACSamplerates[config.coreRateIndex];
                p->configSbr[track] = config.sbrSignalled;
            }
            return;
        }
        child = box.end;
    }
}

// Time-to-sample: whether the samples are AAC frames of 1024 (or 2048) samples.
bool aacFile::readTimeToSample(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char head[8];
    if (box.end - box.payload < 8 || !readAtomPayload(unsigned(box.payload), 8, head, notYet)) return true;
    size_t entries = mp4TableEntries(readBE32(head + 4), box.payload + 8, box, 8);
    uint64_t total = 0, weighted = 0, at1024 = 0;
    int64_t pos = box.payload + 8;
    while (entries > 0) {
        const int batch = entries > 512 ? 512 : int(entries);
        int error = 0;
        const unsigned char* d = reader_->readStrictUnaligned(int(pos), batch * 8, notYet, &error);
        if (!d) return true;
        for (int i = 0; i < batch; i++) {
            const uint64_t count = readBE32(d + 8 * i), delta = readBE32(d + 8 * i + 4);
            total += count;
            weighted += count * delta;
            if (delta == 1024) at1024 += count;
        }
        pos += int64_t(batch) * 8;
        entries -= size_t(batch);
    }
    if (total == 0) return true;
    const uint64_t mean = weighted / total;
    const bool unusual = at1024 < total / 2 && (mean > 1024 + 255 || mean < 1024 - 255) &&
                         (mean > 2048 + 255 || mean < 2048 - 255);
    if (!unusual) {
        p->sttsUsable = true;
        framesPerChunk_ = 1024;
        checkM4AParse(p);
    } else if (p->quick) {
        if (duration_) *duration_ = weighted > INT32_MAX ? INT32_MAX : int(weighted);
        framesPerChunk_ = 1;
    }
    return true;
}

// The first `bytes` payload bytes of a sample table atom of the current track into `head`;
// false outside a track or when the atom does not hold them.
bool aacFile::readTableHead(const m4aParseStruct* p, const mp4Box& box, int bytes, unsigned char* head, bool* notYet) {
    const int track = p->currentTrack;
    return track >= 0 && track < kMaxTracks && box.end - box.payload >= bytes &&
           readAtomPayload(unsigned(box.payload), bytes, head, notYet);
}

// Sample sizes: one constant size (its count bounded later by the source), or a table.
bool aacFile::readSampleSizes(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char head[12];
    if (!readTableHead(p, box, 12, head, notYet)) return true;
    const int track = p->currentTrack;
    const uint32_t constant = readBE32(head + 4);
    size_t count = readBE32(head + 8);
    if (constant != 0) {
        p->sizeSource[track] = -int64_t(constant);
    } else {
        count = mp4TableEntries(uint32_t(count), box.payload + 12, box, 4);
        p->sizeSource[track] = box.payload + 12;
    }
    p->tracks[track].sampleCount = count > INT32_MAX ? INT32_MAX : int32_t(count);
    p->stszFound = true;
    checkM4AParse(p);
    return true;
}

// Chunk offsets (32-bit; the 64-bit table is not read).
bool aacFile::readChunkOffsets(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char head[12];
    if (!readTableHead(p, box, 8, head, notYet)) return true;
    const int track = p->currentTrack;
    const size_t count = mp4TableEntries(readBE32(head + 4), box.payload + 8, box, 4);
    p->tracks[track].chunkCount = int32_t(count);
    p->tracks[track].chunkOffsetPosition = unsigned(box.payload + 8);
    if (count >= 1 && readAtomPayload(unsigned(box.payload + 8), 4, head + 8, notYet)) {
        p->tracks[track].firstChunkOffset = readBE32(head + 8);
    }
    return true;
}

bool aacFile::readSampleToChunk(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char head[8];
    if (!readTableHead(p, box, 8, head, notYet)) return true;
    const int track = p->currentTrack;
    p->tracks[track].sampleToChunkCount = int32_t(mp4TableEntries(readBE32(head + 4), box.payload + 8, box, 12));
    p->tracks[track].sampleToChunkPosition = unsigned(box.payload + 8);
    return true;
}

// The media data; a "wide" atom followed by the real "mdat" header moves its start on.
bool aacFile::readMediaData(m4aParseStruct* p, const mp4Box& box, const unsigned char* head, bool*) {
    if (box.size() < 65) return true;
    p->mediaStart = unsigned(box.payload);
    p->mediaEnd = unsigned(box.end);
    if (box.headerBytes() == 8 && readBE32(head + 8) == 8 && isType(head + 12, "wide") && isType(head + 20, "mdat"))
        p->mediaStart += 16;
    p->mediaFound = true;
    checkM4AParse(p);
    return true;
}

// "©ART", "©nam", "©alb", "©gen", "©cmt": the text of the contained data atom.
bool aacFile::readTextTag(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    const int64_t bytes = box.end - (box.payload + 16);
    if (box.size() > kMaxTextTagBytes || bytes < 1) return true;
    struct Field {
        char type[4];
        char* aacFile::*text;
        bool m4aParseStruct::*found;
    };
    static constexpr Field kFields[] = {{"ART", &aacFile::artist, &m4aParseStruct::artFound},
                                        {"nam", &aacFile::title, &m4aParseStruct::namFound},
                                        {"alb", &aacFile::album, &m4aParseStruct::albFound},
                                        {"gen", &aacFile::genre, &m4aParseStruct::genFound},
                                        {"cmt", &aacFile::comment, &m4aParseStruct::cmtFound}};
    for (const Field& field : kFields) {
        if (std::memcmp(box.type + 1, field.type, 3) != 0) continue;
        replaceText(this->*field.text, unsigned(box.payload + 16), int(bytes), notYet, p->*field.found);
        checkM4AParse(p);
    }
    return true;
}

bool aacFile::readCover(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool*) {
    const int64_t bytes = box.end - (box.payload + 16);
    if (bytes < 1 || bytes > INT32_MAX) return true;
    coverOffset = int32_t(box.payload + 16);
    coverSize = int32_t(bytes);
    p->covrFound = true;
    checkM4AParse(p);
    return true;
}

// The track number sits in the low 16 bits of the data atom's first word.
bool aacFile::readTrackNumber(m4aParseStruct*, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char v[4];
    if (box.end - box.payload < 20 || !readAtomPayload(unsigned(box.payload + 16), 4, v, notYet)) return true;
    if (readBE32(v) != 0xFFFFFFFFu) trackNumber = int32_t(readBE32(v));
    return true;
}

// A 16-bit tempo in the low half of the word at payload byte 14.
bool aacFile::readTempo(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    unsigned char v[4];
    if (box.size() != 26 || box.end - box.payload < 18 || !readAtomPayload(unsigned(box.payload + 14), 4, v, notYet))
        return true;
    tempo = int32_t(readBE32(v));
    p->tmpoFound = true;
    checkM4AParse(p);
    return true;
}

// The stems description: JSON with a "stems" array.
bool aacFile::readStemDescription(m4aParseStruct* p, const mp4Box& box, const unsigned char*, bool* notYet) {
    const int64_t bytes = box.end - box.payload;
    if (box.size() > kMaxStemBytes) return true;
    int error = 0;
    const unsigned char* d = reader_->readStrictUnaligned(int(box.payload), int(bytes), notYet, &error);
    char* text = d ? terminatedCopy(d, int(bytes)) : nullptr;
    if (!text) return true;
    p->stemCount = parseStemJson(text);
    if (p->stemCount > 0) {
        std::free(stemsJSON);
        stemsJSON = text;
    } else {
        std::free(text);
    }
    return true;
}

}  // namespace Fulgor
