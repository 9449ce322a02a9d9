// see aiffFile.h
//
// IMPLEMENTATION NOTES
// Same walk discipline as waveFile: 64-bit offsets, every step moves forward, offsets beyond the
// 32-bit reader interface end the walk. The sample rate is the 80-bit extended value read from
// its exponent's low byte and the top 32 mantissa bits; shifts of 32 or more give 0, which is
// refused like any zero rate.
#include "decoder/aiffFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "io/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/pcmChunks.h"

namespace Fulgor {

using detail::hasId;
using detail::readBE16;
using detail::readBE32;

namespace {

constexpr int64_t SmallestSoundChunk = 513;  // SSND of 512 bytes or fewer is ignored

// 80-bit extended -> Hz. `p` points at the 10 bytes; 44100 Hz is 40 0E AC 44 00 ...
uint32_t extendedToRate(const unsigned char* p) {
    const unsigned shift = static_cast<unsigned>(30 - int(p[1])) & 0xFFu;
    const uint32_t mantissa = readBE32(p + 2);
    if (shift >= 32) return 0;
    if (shift == 0) return mantissa;
    const uint32_t lastOut = (mantissa >> (shift - 1)) & 1u;
    return (mantissa >> shift) + lastOut;
}

}  // namespace

aiffFile::~aiffFile() { std::free(conversionBuffer); }

bool aiffFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                    unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool /*quick*/,
                    bool* buffering) {
    stream = pcmStream{};
    stream.reader = reader;
    stream.duration = durationFrames;
    stream.littleEndian = false;
    *framesPerChunk = 1024;

    if (help != nullptr && help->formatHint == FormatHintAIFF && help->pcmType < PcmTypeNone &&
        help->samplerate > 0 && (help->channels == 1 || help->channels == 2) && reader->size > 0) {
        stream.mono = help->channels == 1;
        stream.sampleType = static_cast<pcmDecodeType>(help->pcmType);
        stream.littleEndian = help->littleEndian != 0;
        stream.bytesPerFrame = static_cast<int32_t>(pcmBytesPerFrame(stream.sampleType, stream.mono));
        stream.lengthKnown = true;
        *samplerate = static_cast<unsigned>(help->samplerate);
        *audioEndOffset = static_cast<unsigned>(reader->size);
        *durationFrames = reader->size / stream.bytesPerFrame;
        conversionBuffer = std::aligned_alloc(16, ConversionBufferBytes);
        return conversionBuffer != nullptr;
    }

    unsigned char header[12];
    bool notYet = false;
    int error = 0;
    if (startOffset > INT_MAX - 12 || !reader->readStrictCopy(header, int(startOffset), 12, &notYet, &error)) {
        if (notYet) *buffering = true;
        return false;
    }
    if (!hasId(header, "FORM")) return false;
    *audioEndOffset = static_cast<unsigned>(std::min<int64_t>(int64_t(startOffset) + readBE32(header + 4) + 8, UINT_MAX));
    const bool aifc = hasId(header + 8, "AIFC");
    if (!aifc && !hasId(header + 8, "AIFF")) return false;
    const int64_t commMinimum = aifc ? 22 : 18;

    int64_t offset = int64_t(startOffset) + 12;
    bool commAccepted = false, soundAccepted = false, id3Seen = false, commSeen = false;
    int64_t dataBytes = 0;
    for (;;) {
        if (commAccepted && soundAccepted && (id3Seen || !reader->fast)) break;
        if (offset > INT_MAX - 8) break;
        unsigned char chunk[8];
        notYet = false;
        if (!reader->readStrictCopy(chunk, int(offset), 8, &notYet, &error)) {
            if (notYet) *buffering = true;
            break;
        }
        const int64_t size = readBE32(chunk + 4);
        const int64_t contents = offset + 8;
        if (hasId(chunk, "ID3 ")) {
            *audioEndOffset = static_cast<unsigned>(contents);
            id3Seen = true;
        } else if (hasId(chunk, "SSND") && size >= SmallestSoundChunk) {
            unsigned char head[8];
            if (contents <= INT_MAX - 8 && reader->readStrictCopy(head, int(contents), 8, &error) &&
                readBE32(head + 4) == 0) {
                const int64_t start = contents + 8 + readBE32(head);
                if (start <= INT_MAX) {
                    stream.dataStart = stream.position = static_cast<int32_t>(start);
                    dataBytes = size - 8;
                    if (reader->size > 0 && contents + size > reader->size) dataBytes = reader->size - start;
                    stream.lengthKnown = reader->size > 0;
                    soundAccepted = true;
                }
            }
        } else if (hasId(chunk, "COMM") && size >= commMinimum && contents <= INT_MAX - 22) {
            unsigned char comm[8];
            if (reader->readStrictCopy(comm, int(contents), 8, &error)) {
                commSeen = true;
                const uint16_t channels = readBE16(comm);
                const uint32_t sampleFrames = readBE32(comm + 2);
                const uint16_t sampleSize = readBE16(comm + 6);
                *durationFrames = static_cast<int>(std::min<uint32_t>(sampleFrames, INT_MAX));
                stream.mono = channels == 1;
                unsigned char rate[16];
                if ((channels == 1 || channels == 2) && (sampleSize == 16 || sampleSize == 24 || sampleSize == 32) &&
                    reader->readStrictCopy(rate, int(contents) + 8, 16, &error)) {
                    const uint32_t hz = extendedToRate(rate);
                    stream.sampleType = sampleSize == 16 ? pcmInt16 : sampleSize == 24 ? pcmInt24 : pcmInt32;
                    stream.bytesPerFrame = channels * sampleSize / 8;
                    if (hz > 0) {
                        *samplerate = hz;
                        if (!aifc) {
                            commAccepted = true;
                        } else {
                            unsigned char type[4];
                            if (reader->readStrictCopy(type, int(contents) + 18, 4, &error)) {
                                const char* bigEndianInt = sampleSize == 16 ? "in16" : sampleSize == 24 ? "in24" : "in32";
                                const char* littleEndianInt = sampleSize == 16 ? "61ni" : sampleSize == 24 ? "42ni" : "23ni";
                                if (hasId(type, "NONE") || hasId(type, "twos") || hasId(type, bigEndianInt)) {
                                    stream.littleEndian = false;
                                    commAccepted = true;
                                } else if (hasId(type, "sowt") || hasId(type, littleEndianInt)) {
                                    stream.littleEndian = true;
                                    commAccepted = true;
                                }
                            }
                        }
                    }
                }
            }
        }
        offset = contents + size + (size & 1);
        if (!(reader->size <= 0 || offset < reader->size)) break;
    }

    // An AIFF or AIFC whose samples this reader refuses is nobody else's stream either.
    if (commSeen && !commAccepted && help != nullptr) help->formatHint = FormatHintStop;
    if (!commAccepted || !soundAccepted || stream.bytesPerFrame < 1) return false;
    if (dataBytes > 0) {
        const int64_t frames = dataBytes / stream.bytesPerFrame;
        if (frames < *durationFrames) *durationFrames = static_cast<int>(frames);
    }
    conversionBuffer = std::aligned_alloc(16, ConversionBufferBytes);
    return conversionBuffer != nullptr;
}

Decoder_Return aiffFile::seek(int frame, bool /*precise*/, int* newPosition) { return stream.seek(frame, newPosition); }

Decoder_Return aiffFile::decode(short* out, unsigned* frames) { return stream.decode(out, frames); }

}  // namespace Fulgor
