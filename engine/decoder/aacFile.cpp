// see aacFile.h
//
// IMPLEMENTATION NOTES
// Frame table: for n frames, n + 1 byte offsets; frame i is [table[i], table[i + 1]). For ADTS,
// entry i is where frame i's raw data starts (after its header), so a frame's bytes include the
// next frame's header, which the raw block parser never reaches.
// Every size and count the file states is checked against what holds it before it is used: sample
// tables are clamped to their atom, the chunk walk is bounded by the chunk and frame counts, atom
// ends are computed in 64 bits and clamped, and atom nesting stops at kMaxAtomDepth.
// Decoding goes through a 2048-frame scratch block, so a block longer than the frames per chunk
// fixed at open (SBR appearing later in a stream) fails as a frame instead of overrunning.
// A frame that fails to decode is played as a frame of silence and the frame decoder restarts
// from silence after it: output never drifts from the frame table, and the broken frame's
// partial history never reaches the next one. Eight failed frames in a row, across calls,
// fail the call: a stream this decoder cannot follow ends in an error, not in silence.
// The AAC decoder configuration of an "mp4a" track is read for one field only: streams of
// 960-sample frames are refused, since the frame decoder makes 1024 samples of every block.
#include "decoder/aacFile.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/aac/aacDecoder.h"
#include "decoder/aac/aactables.h"
#include "io/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"
#include "foundation/Json.h"

namespace Fulgor {
namespace {

constexpr int kMaxAtomDepth = 16;
constexpr int kMaxFrameBytes = 1048576;
constexpr unsigned kAdtsScanBytes = 256 * 1024;
constexpr int kTableGrowth = 4096;
constexpr int kPrimingFrames = 2;     // decoded as silence at the start of the file
constexpr int kStartupZeroFrames = 64;
constexpr int kMaxFailuresInRow = 8;  // then the stream is taken as undecodable
constexpr int kScratchFrames = 2048;
constexpr int kMaxSampleEntryChildren = 16;
constexpr int kMaxEsdsBytes = 128;  // descriptors up to the decoder configuration's first bytes

inline uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline bool isType(const unsigned char* p, const char* type) { return std::memcmp(p, type, 4) == 0; }

int rateIndexOf(unsigned rate) {
    for (int i = 0; i < 12; i++) {
        if (aac::AACSamplerates[i] == rate) return i;
    }
    return -1;
}

bool adtsHeader(const unsigned char* p, int& headerLength, int& frameLength, int& rateIndex) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || (p[6] & 3) != 0) return false;
    rateIndex = (p[2] >> 2) & 15;
    if (rateIndex > 11) return false;
    headerLength = (p[1] & 1) ? 7 : 9;
    frameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return frameLength >= headerLength;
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

// True when the AudioSpecificConfig inside an "esds" payload (after its version and flags)
// sets frameLengthFlag: 960-sample frames. Configurations it cannot follow count as 1024.
bool esdsHasShortFrames(const unsigned char* data, int bytes) {
    int at = 0, end = bytes, length = 0;
    if (!descriptorBody(data, at, end, 3, length) || length < 3) return false;  // ES_Descriptor
    end = at + length;
    const int flags = data[at + 2];
    at += 3;
    if (flags & 0x80) at += 2;                                  // depends on ES_ID
    if (flags & 0x40) at += 1 + (at < end ? data[at] : 0);      // URL
    if (flags & 0x20) at += 2;                                  // OCR ES_ID
    if (!descriptorBody(data, at, end, 4, length) || length < 13) return false;  // DecoderConfig
    end = at + length;
    at += 13;
    if (!descriptorBody(data, at, end, 5, length)) return false;  // DecoderSpecificInfo
    const int configBits = 8 * length;
    int bit = 0;
    auto take = [&](int n) {
        unsigned value = 0;
        for (; n > 0; n--, bit++) {
            const unsigned b = bit < configBits ? (data[at + (bit >> 3)] >> (7 - (bit & 7))) & 1u : 0u;
            value = (value << 1) | b;
        }
        return value;
    };
    auto objectType = [&] {
        const unsigned type = take(5);
        return type == 31 ? 32 + take(6) : type;
    };
    auto rateIndex = [&] {
        if (take(4) == 15) take(24);
    };
    unsigned type = objectType();
    rateIndex();
    take(4);  // channel configuration
    if (type == 5 || type == 29) {  // explicit SBR or parametric stereo: the core's type follows
        rateIndex();
        type = objectType();
    }
    const bool generalAudio = (type >= 1 && type <= 4) || type == 6 || type == 7 || type == 17 || (type >= 19 && type <= 23);
    return generalAudio && bit < configBits && take(1) == 1;
}

char* terminatedCopy(const unsigned char* data, int bytes) {
    char* text = static_cast<char*>(std::malloc(size_t(bytes) + 1));
    if (!text) return nullptr;
    std::memcpy(text, data, size_t(bytes));
    text[bytes] = 0;
    return text;
}

}  // namespace

bool getM4AFrametable(unsigned* offset, int* table, int sizes, unsigned* count, bool* notYet,
                      audioDataProvider* reader) {
    const unsigned n = *count;
    if (sizes > 0) {
        int error = 0;
        if (n > 0x1FFFFFFFu || !reader->readStrictCopy(table, sizes, int(n * 4), notYet, &error)) return false;
    }
    int64_t position = *offset;
    const int64_t limit = reader->size > 0 ? int64_t(reader->size) : INT64_MAX;
    unsigned i = 0;
    for (; i < n; i++) {
        int64_t size;
        if (sizes < 0) {
            size = -int64_t(sizes);
        } else {
            size = be32(reinterpret_cast<const unsigned char*>(table + i));
        }
        if (position + size > limit || position + size > INT32_MAX) break;
        table[i] = int32_t(position);
        position += size;
    }
    if (i < n) {
        if (i < 3) return false;
        *count = i;
    }
    table[*count] = int32_t(position);
    *offset = unsigned(position);
    return true;
}

aacFile::aacFile(int stemsIndex) : stemsIndex_(stemsIndex) {
    decoder_ = new (std::nothrow) aacDecoder(false);
    scratch_ = static_cast<short*>(std::malloc(sizeof(short) * 2 * kScratchFrames));
}

aacFile::~aacFile() {
    std::free(frameTable_);
    std::free(artist);
    std::free(title);
    std::free(album);
    std::free(stemsJSON);
    std::free(comment);
    std::free(genre);
    std::free(scratch_);
    delete decoder_;
}

int aacFile::parseStemJson(const char* text) {
    json* root = json::parse(text);
    if (!root) return 0;
    int count = 0;
    if (json* stems = root->arrayAtKey("stems")) {
        count = stems->getArraySize();
        if (count > 4) count = 4;
    }
    root->dealloc();
    return count;
}

void aacFile::checkM4AParse(m4aParseStruct* p) {
    p->tablesComplete = p->mediaFound && p->sttsUsable && p->stszFound && p->samplerateFound;
    p->everythingFound = p->tablesComplete && p->covrFound && p->namFound && p->artFound && p->albFound &&
                         p->tmpoFound && p->genFound && p->cmtFound;
}

void aacFile::setSamplerate(unsigned value, m4aParseStruct* p) {
    unsigned rate;
    if (value < 12) {
        rate = aac::AACSamplerates[value];
    } else if (rateIndexOf(value) >= 0) {
        rate = value;
    } else {
        return;
    }
    if (p->samplerate) *p->samplerate = rate;
    p->samplerateFound = true;
    checkM4AParse(p);
}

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
    bool ok = true;
    while (keepContinuing(*p, ok, *notYet, p->offset, end)) ok = parseM4AAtom(p, notYet);
    return ok;
}

bool aacFile::parseM4AAtom(m4aParseStruct* p, bool* notYet) {
    if (reader_->size > 0 && int64_t(reader_->size) - int64_t(p->offset) < 24) return false;
    unsigned char h[24];
    if (!readAtomPayload(p->offset, 24, h, notYet)) return false;
    const unsigned atomStart = p->offset;
    uint64_t size = be32(h);
    unsigned header = 8;
    if (size == 1) {
        size = be32(h + 12);
        header = 16;
    } else if (size == 0) {
        size = reader_->size > 0 ? uint64_t(int64_t(reader_->size) - atomStart) : 0;
    }
    uint64_t endWide = uint64_t(atomStart) + size;
    if (endWide > 0xFFFFFFFFu) endWide = 0xFFFFFFFFu;
    const unsigned atomEnd = unsigned(endWide);
    const unsigned payload = atomStart + header;
    const unsigned char* type = h + 4;
    // Bytes of the payload already in the header buffer (8-byte headers only).
    const unsigned char* inHeader = header == 8 ? h + 8 : nullptr;
    p->offset = payload;
    p->depth++;
    bool result = true;
    bool finished = false;

    auto walkChildren = [&](unsigned from) {
        p->offset = from;
        if (p->depth <= kMaxAtomDepth) result = parseM4AAtoms(p, atomEnd, notYet);
    };

    if (isType(type, "moov") || isType(type, "mdia") || isType(type, "minf") || isType(type, "stbl") ||
        isType(type, "udta") || isType(type, "ilst")) {
        p->atomsRecognised++;
        walkChildren(payload);
    } else if (isType(type, "trak")) {
        p->atomsRecognised++;
        const int track = p->tracksSeen++;
        if (track < kMaxTracks) {
            const int saved = p->currentTrack;
            p->currentTrack = track;
            walkChildren(payload);
            p->currentTrack = saved;
        }
    } else if (isType(type, "meta")) {
        p->atomsRecognised++;
        walkChildren(payload + 4);
    } else if (isType(type, "mvhd")) {
        p->atomsRecognised++;
        if (size >= 24 && inHeader) setSamplerate(be32(inHeader + 12), p);
    } else if (isType(type, "stsd")) {
        p->atomsRecognised++;
        unsigned char entry[44];
        if (size >= header + 44 && readAtomPayload(payload, 44, entry, notYet) && be32(entry + 4) >= 1) {
            const int track = p->currentTrack;
            if (isType(entry + 12, "mp4a") && track >= 0 && track < kMaxTracks) {
                p->mp4a[track] = true;
                p->shortFrames[track] = mp4aHasShortFrames(payload + 8, be32(entry + 8), atomEnd, entry, notYet);
            }
            if (isType(entry + 12, "alac")) {
                p->alacFound = true;
                if (!p->quick) {
                    result = false;
                    finished = true;
                }
            }
            if (!finished && !p->samplerateFound) setSamplerate(be32(entry + 40) >> 16, p);
        }
    } else if (isType(type, "stts")) {
        p->atomsRecognised++;
        unsigned char head[8];
        if (readAtomPayload(payload, 8, head, notYet)) {
            uint64_t entries = be32(head + 4);
            const uint64_t room = atomEnd > payload + 8 ? (atomEnd - payload - 8) / 8 : 0;
            if (entries > room) entries = room;
            uint64_t total = 0, weighted = 0, at1024 = 0;
            unsigned pos = payload + 8;
            bool readOk = true;
            while (entries > 0 && readOk) {
                const int batch = entries > 512 ? 512 : int(entries);
                int error = 0;
                const unsigned char* d = reader_->readStrictUnaligned(int(pos), batch * 8, notYet, &error);
                if (!d) {
                    readOk = false;
                    break;
                }
                for (int i = 0; i < batch; i++) {
                    const uint64_t count = be32(d + 8 * i), delta = be32(d + 8 * i + 4);
                    total += count;
                    weighted += count * delta;
                    if (delta == 1024) at1024 += count;
                }
                pos += unsigned(batch) * 8;
                entries -= unsigned(batch);
            }
            if (readOk && total > 0) {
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
            }
        }
    } else if (isType(type, "stsz")) {
        p->atomsRecognised++;
        unsigned char head[12];
        const int track = p->currentTrack;
        if (track >= 0 && track < kMaxTracks && readAtomPayload(payload, 12, head, notYet)) {
            const uint32_t constant = be32(head + 4);
            uint64_t count = be32(head + 8);
            if (constant != 0) {
                p->sizeSource[track] = -int64_t(constant);
            } else {
                const uint64_t room = atomEnd > payload + 12 ? (atomEnd - payload - 12) / 4 : 0;
                if (count > room) count = room;
                p->sizeSource[track] = payload + 12;
            }
            p->tracks[track].sampleCount = count > INT32_MAX ? INT32_MAX : int32_t(count);
            p->stszFound = true;
            checkM4AParse(p);
        }
    } else if (isType(type, "stco")) {
        p->atomsRecognised++;
        unsigned char head[12];
        const int track = p->currentTrack;
        if (track >= 0 && track < kMaxTracks && size >= header + 8 && readAtomPayload(payload, 8, head, notYet)) {
            uint64_t count = be32(head + 4);
            const uint64_t room = atomEnd > payload + 8 ? (atomEnd - payload - 8) / 4 : 0;
            if (count > room) count = room;
            p->tracks[track].chunkCount = int32_t(count);
            p->tracks[track].chunkOffsetPosition = payload + 8;
            if (count >= 1 && readAtomPayload(payload + 8, 4, head + 8, notYet)) {
                p->tracks[track].firstChunkOffset = be32(head + 8);
            }
        }
    } else if (isType(type, "stsc")) {
        p->atomsRecognised++;
        unsigned char head[8];
        const int track = p->currentTrack;
        if (track >= 0 && track < kMaxTracks && readAtomPayload(payload, 8, head, notYet)) {
            uint64_t count = be32(head + 4);
            const uint64_t room = atomEnd > payload + 8 ? (atomEnd - payload - 8) / 12 : 0;
            if (count > room) count = room;
            p->tracks[track].sampleToChunkCount = int32_t(count);
            p->tracks[track].sampleToChunkPosition = payload + 8;
        }
    } else if (isType(type, "mdat")) {
        p->atomsRecognised++;
        if (size >= 65) {
            p->mediaStart = payload;
            p->mediaEnd = atomEnd;
            if (inHeader && be32(h + 8) == 8 && isType(h + 12, "wide") && isType(h + 20, "mdat")) p->mediaStart += 16;
            p->mediaFound = true;
            checkM4AParse(p);
        }
    } else if (type[0] == 0xA9 && (isType(type + 1, "ART") || isType(type + 1, "nam") || isType(type + 1, "alb") ||
                                   isType(type + 1, "gen") || isType(type + 1, "cmt"))) {
        p->atomsRecognised++;
        if (size >= 25 && size <= 8191) {
            const int bytes = int(size) - 24;
            if (isType(type + 1, "ART")) replaceText(artist, payload + 16, bytes, notYet, p->artFound);
            else if (isType(type + 1, "nam")) replaceText(title, payload + 16, bytes, notYet, p->namFound);
            else if (isType(type + 1, "alb")) replaceText(album, payload + 16, bytes, notYet, p->albFound);
            else if (isType(type + 1, "gen")) replaceText(genre, payload + 16, bytes, notYet, p->genFound);
            else replaceText(comment, payload + 16, bytes, notYet, p->cmtFound);
            checkM4AParse(p);
        }
    } else if (isType(type, "covr")) {
        p->atomsRecognised++;
        if (size >= 25 && size <= INT32_MAX) {
            coverOffset = int32_t(payload + 16);
            coverSize = int32_t(size - 24);
            p->covrFound = true;
            checkM4AParse(p);
        }
    } else if (isType(type, "trkn")) {
        p->atomsRecognised++;
        unsigned char v[4];
        if (size >= 20 && readAtomPayload(payload + 16, 4, v, notYet) && be32(v) != 0xFFFFFFFFu) {
            trackNumber = int32_t(be32(v));
        }
    } else if (isType(type, "tmpo")) {
        p->atomsRecognised++;
        unsigned char v[4];
        if (size == 26 && readAtomPayload(payload + 14, 4, v, notYet)) {
            tempo = int32_t(be32(v));
            p->tmpoFound = true;
            checkM4AParse(p);
        }
    } else if (isType(type, "stem")) {
        p->atomsRecognised++;
        if (size >= header && size <= 4095) {
            const int bytes = int(size) - int(header);
            int error = 0;
            const unsigned char* d = reader_->readStrictUnaligned(int(payload), bytes, notYet, &error);
            char* text = d ? terminatedCopy(d, bytes) : nullptr;
            if (text) {
                p->stemCount = parseStemJson(text);
                if (p->stemCount > 0) {
                    std::free(stemsJSON);
                    stemsJSON = text;
                } else {
                    std::free(text);
                }
            }
        }
    }

    p->depth--;
    if (finished) return result;
    p->offset = atomStart + unsigned(size == 0 ? 1 : (atomEnd - atomStart == 0 ? 1 : atomEnd - atomStart));
    if (p->offset <= atomStart) p->offset = 0xFFFFFFFFu;  // clamped at the 32-bit end
    return true;
}

bool aacFile::mp4aHasShortFrames(unsigned entryStart, unsigned entrySize, unsigned atomEnd,
                                 const unsigned char* entry, bool* notYet) {
    // The sound sample entry's children follow its 36 bytes (52 for version 1, 72 for version 2).
    const unsigned version = (unsigned(entry[24]) << 8) | entry[25];
    uint64_t child = uint64_t(entryStart) + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
    uint64_t end = uint64_t(entryStart) + entrySize;
    if (end > atomEnd) end = atomEnd;
    for (int i = 0; i < kMaxSampleEntryChildren && child + 8 <= end; i++) {
        unsigned char h[8];
        if (!readAtomPayload(unsigned(child), 8, h, notYet)) return false;
        const uint32_t size = be32(h);
        if (size < 8 || child + size > end) return false;
        if (isType(h + 4, "esds")) {
            if (size < 12) return false;
            unsigned char body[kMaxEsdsBytes];
            const int bytes = size - 12 < kMaxEsdsBytes ? int(size - 12) : kMaxEsdsBytes;
            return readAtomPayload(unsigned(child) + 12, bytes, body, notYet) && esdsHasShortFrames(body, bytes);
        }
        child += size;
    }
    return false;
}

bool aacFile::growTable(int entries) {
    if (entries <= tableCapacity_) return true;
    int capacity = tableCapacity_;
    while (capacity < entries) capacity += kTableGrowth;
    auto* grown = static_cast<int32_t*>(std::realloc(frameTable_, sizeof(int32_t) * size_t(capacity)));
    if (!grown) return false;
    frameTable_ = grown;
    tableCapacity_ = capacity;
    return true;
}

int aacFile::compactTable() {
    int kept = 0;
    for (int i = 0; i < frameCount_; i++) {
        if (frameTable_[i + 1] != frameTable_[i]) frameTable_[kept++] = frameTable_[i];
    }
    // Zero-size frames share their offset with their successor, so the end entry stays valid.
    frameTable_[kept] = frameTable_[frameCount_];
    frameCount_ = kept;
    return kept;
}

void aacFile::raiseDuration(int64_t frames) {
    if (!duration_) return;
    if (frames > INT32_MAX) frames = INT32_MAX;
    if (*duration_ < frames) *duration_ = int(frames);
}

int aacFile::openIsSBR() {
    if (frameCount_ < 1) return 0;
    const int64_t bytes = int64_t(frameTable_[1]) - frameTable_[0];
    if (bytes <= 0 || bytes > kMaxFrameBytes) return 0;
    unsigned char* data = nullptr;
    int got = int(bytes), error = 0;
    const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[0], &got, &error);
    if (result != audioDataProvider::ReadData && result != audioDataProvider::ReadDataToEnd) return 0;
    if (got < bytes && reader_->waiting) return 0;
    unsigned char* cursor = data;
    (void)decoder_->decodeFrame(nullptr, &cursor, got, nullptr);
    const int answer = decoder_->sbrDetected ? 2 : 1;
    decoder_->reset();
    return answer;
}

bool aacFile::buildChunkedTable(m4aParseStruct& p, int track, unsigned* endOffset) {
    const auto& t = p.tracks[track];
    const int entries = t.sampleToChunkCount;
    const int chunks = t.chunkCount;
    int error = 0;
    auto* stsc = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 2 * (size_t(entries) + 1)));
    auto* offsets = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(chunks)));
    bool ok = stsc && offsets;
    const unsigned char* d = nullptr;
    if (ok) {
        d = reader_->readStrictUnaligned(int(t.sampleToChunkPosition), entries * 12, nullptr, &error);
        ok = d != nullptr;
    }
    if (ok) {
        for (int i = 0; i < entries; i++) {
            stsc[2 * i] = be32(d + 12 * i);
            stsc[2 * i + 1] = be32(d + 12 * i + 4);
        }
        stsc[2 * entries] = uint32_t(chunks) + 1;
        stsc[2 * entries + 1] = 0;
        d = reader_->readStrictUnaligned(int(t.chunkOffsetPosition), chunks * 4, nullptr, &error);
        ok = d != nullptr;
    }
    if (ok) {
        for (int i = 0; i < chunks; i++) offsets[i] = be32(d + 4 * i);
    }
    int samples = t.sampleCount < frameCount_ ? t.sampleCount : frameCount_;
    const int64_t source = p.sizeSource[track];
    if (ok && source > 0) {
        ok = reader_->readStrictCopy(frameTable_, int(source), samples * 4, nullptr, &error);
        for (int i = 0; ok && i < samples; i++) {
            frameTable_[i] = int32_t(be32(reinterpret_cast<const unsigned char*>(frameTable_ + i)));
        }
    }
    const int64_t limit = reader_->size > 0 ? int64_t(reader_->size) : INT32_MAX;
    int frame = 0;
    int64_t lastEnd = chunks > 0 && ok ? offsets[0] : 0;
    bool stop = !ok;
    for (int e = 0; e < entries && !stop; e++) {
        int64_t first = stsc[2 * e];
        int64_t next = stsc[2 * e + 2];
        if (first < 1) first = 1;
        if (next > int64_t(chunks) + 1) next = int64_t(chunks) + 1;
        for (int64_t c = first; c < next && !stop; c++) {
            int64_t position = offsets[c - 1];
            for (uint32_t s = 0; s < stsc[2 * e + 1]; s++) {
                if (frame >= samples) {
                    stop = true;
                    break;
                }
                const int64_t size = source < 0 ? -source : uint32_t(frameTable_[frame]);
                if (position + size > limit) {
                    stop = true;
                    break;
                }
                frameTable_[frame++] = int32_t(position);
                position += size;
                lastEnd = position;
            }
        }
    }
    for (int i = frame; i <= frameCount_; i++) frameTable_[i] = int32_t(lastEnd);
    std::free(stsc);
    std::free(offsets);
    *endOffset = unsigned(lastEnd);
    return ok;
}

bool aacFile::openMp4(m4aParseStruct& p, unsigned startOffset, int* durationFrames, unsigned* samplerate,
                      unsigned* audioEndOffset, bool quick) {
    (void)startOffset;
    if (quick) {
        if (p.tracks[0].sampleCount <= 0 || framesPerChunk_ == 0 || p.shortFrames[0]) return false;
        if (framesPerChunk_ == 1) return true;
        int smallest = 0;
        for (int i = 0; i < p.tracksSeen && i < kMaxTracks; i++) {
            const int n = p.tracks[i].sampleCount;
            if (n > 0 && (smallest == 0 || n < smallest)) smallest = n;
        }
        *durationFrames = int(int64_t(smallest) * framesPerChunk_ > INT32_MAX ? INT32_MAX : smallest * framesPerChunk_);
        return true;
    }
    const int rateIndex = rateIndexOf(*samplerate);
    if (rateIndex < 0 || !p.tablesComplete) return false;
    decoder_->context.sampleRateIndex = rateIndex;
    int largest = 0;
    for (int i = 0; i < p.tracksSeen && i < kMaxTracks; i++) {
        if (p.tracks[i].sampleCount > largest) largest = p.tracks[i].sampleCount;
    }
    // A constant sample size gives no table to bound the count: the source must hold the frames.
    if (reader_->size > 0 && largest > reader_->size) largest = reader_->size;
    if (largest < 3) return false;
    frameCount_ = largest;
    frameTable_ = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (size_t(largest) + 1)));
    if (!frameTable_) return false;
    tableCapacity_ = largest + 1;

    int track = 0;
    if (p.stemCount > 0) {
        trackCount = p.tracksSeen;
        track = stemsIndex_;
        if (track < 0 || track >= p.tracksSeen || track >= kMaxTracks) return false;
    } else if (p.tracks[0].sampleToChunkCount > 0) {
        trackCount = 0;
        stemsIndex_ = 0;
        if (p.tracksSeen >= 2 && !p.mp4a[0]) {
            for (int i = 1; i < p.tracksSeen && i < kMaxTracks; i++) {
                if (p.mp4a[i]) {
                    track = i;
                    break;
                }
            }
        }
        stemsIndex_ = track;
    }
    if (p.shortFrames[track]) return false;
    unsigned endOffset = 0;
    const bool chunked = (p.stemCount > 0 || p.tracks[0].sampleToChunkCount > 0) &&
                         p.tracks[track].sampleToChunkCount > 0 && p.tracks[track].chunkCount > 0;
    if (!chunked) {
        if (p.stemCount <= 0) trackCount = 1;
        unsigned offset = p.mediaStart;
        const unsigned first = p.tracks[0].firstChunkOffset;
        if (first >= p.mediaStart && first < p.mediaEnd) offset = first;
        unsigned count = unsigned(p.tracks[0].sampleCount < frameCount_ ? p.tracks[0].sampleCount : frameCount_);
        bool notYet = false;
        if (!getM4AFrametable(&offset, frameTable_, int(p.sizeSource[0]), &count, &notYet, reader_)) return false;
        for (int i = int(count) + 1; i <= frameCount_; i++) frameTable_[i] = int32_t(offset);
        frameCount_ = int(count);
        endOffset = offset;
    } else if (!buildChunkedTable(p, track, &endOffset)) {
        return false;
    }
    *audioEndOffset = endOffset;

    const int sbr = openIsSBR();
    if (sbr == 0) return false;
    if (sbr == 2) {
        framesPerChunk_ = 2048;
        *samplerate *= 2;
    }
    *durationFrames = int64_t(framesPerChunk_) * frameCount_ > INT32_MAX ? INT32_MAX : framesPerChunk_ * frameCount_;
    tableComplete_ = true;
    return compactTable() >= 4;
}

bool aacFile::openAdts(unsigned startOffset, int* durationFrames, unsigned* samplerate, unsigned* audioEndOffset,
                       bool quick, bool* buffering) {
    tableComplete_ = reader_->fast && reader_->size > 0 && !quick;
    int64_t scanEnd = tableComplete_ ? int64_t(reader_->size) - 7 : int64_t(startOffset) + kAdtsScanBytes;
    if (scanEnd < startOffset) scanEnd = startOffset;
    const int64_t maxRejected = (scanEnd - startOffset) / 4;
    if (!growTable(kTableGrowth)) return false;
    int counts[12] = {};
    int frames = 0;
    int64_t rejected = 0;
    int64_t offset = startOffset;
    while (offset < scanEnd) {
        unsigned char h[8];
        bool notYet = false;
        int error = 0;
        if (!reader_->readStrictCopy(h, int(offset), 8, &notYet, &error)) {
            if (notYet) {
                *buffering = true;
                return false;
            }
            break;
        }
        int headerLength, frameLength, rateIndex;
        if (adtsHeader(h, headerLength, frameLength, rateIndex)) {
            if (!growTable(frames + 2)) return false;
            frameTable_[frames++] = int32_t(offset + headerLength);
            counts[rateIndex]++;
            offset += frameLength;
        } else {
            offset++;
            if (++rejected > maxRejected) {
                frameCount_ = 0;
                return false;
            }
        }
    }
    if (frames < 3) return false;
    trackCount = 1;
    int best = 0;
    for (int i = 1; i < 12; i++) {
        if (counts[i] > counts[best]) best = i;
    }
    decoder_->context.sampleRateIndex = best;
    *samplerate = aac::AACSamplerates[best];
    if (offset > INT32_MAX) offset = INT32_MAX;
    frameTable_[frames] = int32_t(offset);
    frameCount_ = frames;
    int64_t total = frames;
    if (!tableComplete_) {
        const int64_t perFrame = (offset - startOffset) / frames;
        total = reader_->size > 0 && perFrame > 0 ? (int64_t(reader_->size) - startOffset) / perFrame : 0;
    }
    const int sbr = openIsSBR();
    if (sbr == 0) return false;
    framesPerChunk_ = sbr == 2 ? 2048 : 1024;
    if (sbr == 2) *samplerate *= 2;
    const int64_t duration = total * framesPerChunk_;
    *durationFrames = duration > INT32_MAX ? INT32_MAX : int(duration);
    *audioEndOffset = startOffset != 0 ? startOffset : unsigned(offset);
    return compactTable() >= 4;
}

bool aacFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                   unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool quick,
                   bool* buffering) {
    if (!reader || !durationFrames || !samplerate || !framesPerChunk || !audioEndOffset || !buffering) return false;
    if (!decoder_ || decoder_->failed() || !scratch_) return false;
    reader_ = reader;
    duration_ = durationFrames;
    *durationFrames = 0;
    *samplerate = 0;
    framesPerChunk_ = 0;
    auto* p = static_cast<m4aParseStruct*>(std::calloc(1, sizeof(m4aParseStruct)));
    if (!p) return false;
    p->quick = quick;
    p->offset = startOffset;
    p->samplerate = samplerate;
    p->currentTrack = -1;
    bool notYet = false;
    for (;;) {
        if (!parseM4AAtom(p, &notYet)) break;
        if (notYet) break;
        if (p->tablesComplete && !reader->fast) break;
        if (quick && p->everythingFound) break;
    }
    *buffering = notYet;
    bool ok = false;
    if (notYet) {
        ok = false;
    } else if (p->alacFound && !quick) {
        if (help) help->formatHint = FormatHintStop;
    } else if (p->atomsRecognised <= 1) {
        *samplerate = 0;
        ok = openAdts(startOffset, durationFrames, samplerate, audioEndOffset, quick, buffering);
    } else {
        ok = openMp4(*p, startOffset, durationFrames, samplerate, audioEndOffset, quick);
    }
    std::free(p);
    if (ok) *framesPerChunk = unsigned(framesPerChunk_);
    currentFrame_ = -1;
    failuresInRow_ = 0;
    return ok;
}

bool aacFile::decodeFrame(short* output, unsigned index, bool* end, bool* needData) {
    if (index >= unsigned(frameCount_)) {
        if (tableComplete_) *end = true;
        else *needData = true;
        return false;
    }
    const int64_t bytes = int64_t(frameTable_[index + 1]) - frameTable_[index];
    if (bytes <= 0 || bytes > kMaxFrameBytes) return false;
    unsigned char* data = nullptr;
    int got = int(bytes), error = 0;
    const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[index], &got, &error);
    if (result == audioDataProvider::ReadDataToEnd) *end = true;
    if (result == audioDataProvider::ReadNotYet) {
        *needData = true;
        return false;
    }
    if (result == audioDataProvider::ReadFailed || !data) return false;
    if (result == audioDataProvider::ReadData && got < bytes && reader_->waiting) {
        *needData = true;
        return false;
    }
    unsigned char* cursor = data;
    const int decoded = decoder_->decodeFrame(nullptr, &cursor, got, output);
    if (decoded == musicFlowDecoder::FrameDecoded) return decoder_->lastFrameCount() == framesPerChunk_;
    if (decoded == musicFlowDecoder::FrameNeedMore && reader_->waiting) *needData = true;
    return false;
}

Decoder_Return aacFile::seek(int frame, bool precise, int* newPosition) {
    if (!reader_ || framesPerChunk_ <= 0 || !frameTable_) {
        *newPosition = PositionUnknown;
        return Decoder_Error;
    }
    if (frame < 0) frame = 0;
    const int index = frame / framesPerChunk_;
    if (!tableComplete_ && index >= frameCount_) {
        raiseDuration(int64_t(framesPerChunk_) * currentFrame_);
        if (!duration_ || frame >= *duration_) {
            if (reader_->waiting) {
                *newPosition = PositionUnknown;
                return Decoder_NotEnoughData;
            }
            *newPosition = duration_ ? *duration_ : 0;
            return Decoder_EndOfFile;
        }
    }
    if (index != currentFrame_) {
        currentFrame_ = index;
        resync_ = true;
        failuresInRow_ = 0;
    }
    if (!reader_->fast) {
        int check = index >= 3 ? index - 2 : 0;
        if (check > frameCount_) check = frameCount_;
        unsigned char* data = nullptr;
        int got = 0, error = 0;
        const int result = reader_->readAudioBytesUnaligned(&data, frameTable_[check], &got, &error);
        if (result == audioDataProvider::ReadNotYet) {
            *newPosition = PositionUnknown;
            return Decoder_NotEnoughData;
        }
        if (result == audioDataProvider::ReadFailed) {
            *newPosition = PositionUnknown;
            return Decoder_Error;
        }
    }
    if (precise) {
        framesToDrop_ = frame - index * framesPerChunk_;
        *newPosition = frame;
    } else {
        framesToDrop_ = 0;
        *newPosition = index * framesPerChunk_;
    }
    return Decoder_Success;
}

Decoder_Return aacFile::decode(short* out, unsigned* frames) {
    const unsigned requested = *frames;
    *frames = 0;
    if (!reader_ || !frameTable_ || framesPerChunk_ <= 0 || currentFrame_ < 0) return Decoder_Error;
    if (currentFrame_ >= frameCount_) {
        if (tableComplete_) return Decoder_EndOfFile;
        raiseDuration(int64_t(currentFrame_) * framesPerChunk_);
        return reader_->waiting ? Decoder_NotEnoughData : Decoder_EndOfFile;
    }
    if (resync_) {
        resync_ = false;
        decoder_->reset();
        const int current = currentFrame_;
        const int floor2 = current > 2 ? current : 2;
        const int s = floor2 - 2;
        const int b = floor2 >= 13 ? current - 12 : 0;
        int forward = s;
        if (s > b) {
            forward = b;
            for (int i = s; i > b; i--) {
                bool end = false, need = false;
                if (decodeFrame(scratch_, unsigned(i), &end, &need)) {
                    forward = i + 1;
                    break;
                }
                if (need) {
                    resync_ = true;
                    return Decoder_NotEnoughData;
                }
                decoder_->reset();
            }
        }
        for (int i = forward; i < current; i++) {
            bool end = false, need = false;
            if (!decodeFrame(scratch_, unsigned(i), &end, &need)) {
                if (need) {
                    resync_ = true;
                    return Decoder_NotEnoughData;
                }
                if (end) return Decoder_EndOfFile;
                decoder_->reset();
            }
        }
    }
    const int fpc = framesPerChunk_;
    const unsigned allowedWide = requested / unsigned(fpc);
    const int allowed = allowedWide < 1 ? 1 : int(allowedWide);
    const int savedFrame = currentFrame_;
    const int savedDrop = framesToDrop_;
    int produced = 0;
    for (int n = 0; n < allowed; n++) {
        bool end = false, need = false;
        const bool decoded = decodeFrame(scratch_, unsigned(currentFrame_), &end, &need);
        const bool failed = !decoded && !need && !end;
        if (failed) {
            // Resume from silence rather than from the history the broken frame left behind.
            decoder_->reset();
            if (++failuresInRow_ >= kMaxFailuresInRow) {
                *frames = 0;
                currentFrame_ = savedFrame;
                framesToDrop_ = savedDrop;
                resync_ = true;
                return Decoder_Error;
            }
            // The frame keeps its place in the timeline as silence, so positions, seeks and the
            // duration stay in step with the frame table.
            std::memset(scratch_, 0, sizeof(short) * 2 * size_t(fpc));
        }
        if (decoded) failuresInRow_ = 0;
        if (decoded || failed) {
            short* source = scratch_;
            int count = fpc;
            if (currentFrame_ < kPrimingFrames) {
                std::memset(scratch_, 0, sizeof(short) * 2 * size_t(fpc));
            } else if (currentFrame_ == kPrimingFrames) {
                std::memset(scratch_, 0, sizeof(short) * 2 * kStartupZeroFrames);
            }
            if (framesToDrop_ > 0) {
                if (framesToDrop_ <= count) {
                    source += 2 * framesToDrop_;
                    count -= framesToDrop_;
                    framesToDrop_ = 0;
                } else {
                    framesToDrop_ -= count;
                    count = 0;
                }
            }
            std::memcpy(out + 2 * produced, source, sizeof(short) * 2 * size_t(count));
            produced += count;
            currentFrame_++;
            if (end) {
                *frames = unsigned(produced);
                if (!tableComplete_) raiseDuration(int64_t(currentFrame_) * fpc);
                return Decoder_EndOfFile;
            }
        } else if (need) {
            *frames = unsigned(produced);
            return produced > 0 ? Decoder_Success : Decoder_NotEnoughData;
        } else if (end) {
            *frames = unsigned(produced);
            const int64_t reached = int64_t(currentFrame_) * fpc;
            if (duration_) {
                if (!tableComplete_ && reached > *duration_) *duration_ = int(reached > INT32_MAX ? INT32_MAX : reached);
                if (tableComplete_ && reached < *duration_) *duration_ = int(reached);
            }
            return Decoder_EndOfFile;
        }
    }
    *frames = unsigned(produced);
    if (!tableComplete_) raiseDuration(int64_t(currentFrame_) * fpc);
    return Decoder_Success;
}

}  // namespace Fulgor
