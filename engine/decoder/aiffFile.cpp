// see aiffFile.h
//
// IMPLEMENTATION NOTES
// The chunk walk is riffChunkWalker's (riffChunks.h), with big-endian sizes. As in waveFile, the
// first accepted COMM chunk and the first accepted SSND chunk are the file's and later ones are
// ignored, so a local file and a download read alike; a refused COMM leaves nothing behind but
// the fact that one was seen. AIFC's FVER chunk is not needed and is passed over like any other.
// The sample rate is the 80-bit extended value read from its exponent's low byte and the top 32
// mantissa bits; shifts of 32 or more give 0, which is refused like any zero rate.
#include "decoder/aiffFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "decoder/audioFormatHelp.h"
#include "decoder/pcmChunks.h"
#include "decoder/riffChunks.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

using detail::hasId;
using detail::readBE16;
using detail::readBE32;

namespace {

constexpr int64_t SmallestSoundChunk = 513;  // SSND of 512 bytes or fewer is ignored
constexpr int64_t SoundHeadBytes = 8;        // offset, block size
constexpr int CommHeadBytes = 8;             // channels, frames, sample size
constexpr int RateBytes = 10;                // 80-bit extended
constexpr int64_t AiffCommBytes = CommHeadBytes + RateBytes;
constexpr int64_t AifcCommBytes = AiffCommBytes + 4;  // + compression type

// 80-bit extended -> Hz. `p` points at the 10 bytes; 44100 Hz is 40 0E AC 44 00 ...
uint32_t extendedToRate(const unsigned char* p) {
    const unsigned shift = static_cast<unsigned>(30 - int(p[1])) & 0xFFu;
    const uint32_t mantissa = readBE32(p + 2);
    if (shift >= 32) return 0;
    if (shift == 0) return mantissa;
    const uint32_t lastOut = (mantissa >> (shift - 1)) & 1u;
    return (mantissa >> shift) + lastOut;
}

// The COMM fields this reader looks at.
struct aiffCommon {
    uint16_t channels = 0;
    uint32_t sampleFrames = 0;
    uint16_t sampleSize = 0;
    bool rateRead = false;  // the rate is read only for 1 or 2 channels of 16, 24 or 32 bits
    uint32_t rate = 0;
};

pcmDecodeType sampleTypeOf(uint16_t sampleSize) {
    return sampleSize == 16 ? pcmInt16 : sampleSize == 24 ? pcmInt24 : sampleSize == 32 ? pcmInt32 : pcmNone;
}

// The byte order an AIFC compression type gives samples of `sampleSize` bits: "NONE", "twos" and
// "inNN" are big-endian, "sowt" and "NNni" little-endian. False for any other type.
bool aifcByteOrder(const unsigned char* type, uint16_t sampleSize, bool* littleEndian) {
    const char* bigEndianInt = sampleSize == 16 ? "in16" : sampleSize == 24 ? "in24" : "in32";
    const char* littleEndianInt = sampleSize == 16 ? "61ni" : sampleSize == 24 ? "42ni" : "23ni";
    if (hasId(type, "NONE") || hasId(type, "twos") || hasId(type, bigEndianInt)) {
        *littleEndian = false;
        return true;
    }
    if (hasId(type, "sowt") || hasId(type, littleEndianInt)) {
        *littleEndian = true;
        return true;
    }
    return false;
}

// One open's walk over the chunks: what it found, written into the codec's stream as it goes.
class aiffChunks {
public:
    aiffChunks(audioDataProvider* source, bool aifcForm, pcmStream& codecStream, int* duration, unsigned* rate)
        : reader(source), aifc(aifcForm), stream(codecStream), durationFrames(duration), samplerate(rate) {}

    bool commSeen = false;  // a COMM chunk was read, accepted or not
    bool commAccepted = false;
    bool soundAccepted = false;
    int64_t dataBytes = 0;  // the SSND's sample bytes, or those present when the source ends first

    bool haveAudio() const { return commAccepted && soundAccepted; }

    void walk(riffChunkWalker& chunks, bool* buffering) {
        riffChunk chunk;
        while (chunks.next(haveAudio(), &chunk, buffering)) {
            if (chunk.is("SSND") && !soundAccepted) takeSound(chunk);
            else if (chunk.is("COMM") && !commAccepted) takeCommon(chunk);
        }
    }

private:
    bool readCommon(const riffChunk& chunk, aiffCommon* common) {
        unsigned char comm[AiffCommBytes];
        int error = 0;
        if (chunk.size < (aifc ? AifcCommBytes : AiffCommBytes) || chunk.contents > INT_MAX - AifcCommBytes ||
            !reader->readStrictCopy(comm, int(chunk.contents), CommHeadBytes, &error))
            return false;
        common->channels = readBE16(comm);
        common->sampleFrames = readBE32(comm + 2);
        common->sampleSize = readBE16(comm + 6);
        // Only the 10 bytes of the rate: an 18-byte COMM may be the file's last chunk.
        if ((common->channels == 1 || common->channels == 2) && sampleTypeOf(common->sampleSize) != pcmNone &&
            reader->readStrictCopy(comm + CommHeadBytes, int(chunk.contents) + CommHeadBytes, RateBytes, &error)) {
            common->rateRead = true;
            common->rate = extendedToRate(comm + CommHeadBytes);
        }
        return true;
    }

    // The byte order of the samples; false when an AIFC's compression type is unreadable or
    // is a compression.
    bool readByteOrder(const riffChunk& chunk, uint16_t sampleSize, bool* littleEndian) {
        if (!aifc) {
            *littleEndian = false;
            return true;
        }
        unsigned char type[4];
        int error = 0;
        return reader->readStrictCopy(type, int(chunk.contents) + AiffCommBytes, 4, &error) &&
               aifcByteOrder(type, sampleSize, littleEndian);
    }

    void takeCommon(const riffChunk& chunk) {
        aiffCommon common;
        if (!readCommon(chunk, &common)) return;
        commSeen = true;
        bool littleEndian = false;
        if (!common.rateRead || common.rate == 0 || !readByteOrder(chunk, common.sampleSize, &littleEndian)) return;
        *durationFrames = static_cast<int>(std::min<uint32_t>(common.sampleFrames, INT_MAX));
        *samplerate = common.rate;
        stream.mono = common.channels == 1;
        stream.sampleType = sampleTypeOf(common.sampleSize);
        stream.bytesPerFrame = common.channels * common.sampleSize / 8;
        stream.littleEndian = littleEndian;
        commAccepted = true;
    }

    void takeSound(const riffChunk& chunk) {
        unsigned char head[SoundHeadBytes];
        int error = 0;
        if (chunk.size < SmallestSoundChunk || chunk.contents > INT_MAX - SoundHeadBytes ||
            !reader->readStrictCopy(head, int(chunk.contents), SoundHeadBytes, &error) || readBE32(head + 4) != 0)
            return;  // too small, unreadable, or in blocks
        const int64_t start = chunk.contents + SoundHeadBytes + readBE32(head);
        if (start > INT_MAX) return;
        stream.dataStart = stream.position = static_cast<int32_t>(start);
        dataBytes = chunk.size - SoundHeadBytes;
        if (reader->size > 0 && chunk.contents + chunk.size > reader->size) dataBytes = reader->size - start;
        stream.lengthKnown = reader->size > 0;
        soundAccepted = true;
    }

    audioDataProvider* reader;
    bool aifc;
    pcmStream& stream;
    int* durationFrames;
    unsigned* samplerate;
};

}  // namespace

aiffFile::~aiffFile() { std::free(conversionBuffer); }

bool aiffFile::allocateConversionBuffer() {
    conversionBuffer = std::aligned_alloc(16, ConversionBufferBytes);
    return conversionBuffer != nullptr;
}

bool aiffFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                    unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool /*quick*/,
                    bool* buffering) {
    stream.begin(reader, durationFrames, false);
    *framesPerChunk = 1024;
    if (stream.takeDescription(help, FormatHintAIFF, samplerate, audioEndOffset)) {
        stream.littleEndian = help->littleEndian != 0;
        return allocateConversionBuffer();
    }

    riffChunkWalker chunks(reader, startOffset, riffByteOrder::bigEndian);
    riffForm form;
    if (!chunks.readForm(&form, buffering) || !form.is("FORM")) return false;
    const bool aifc = form.isType("AIFC");
    if (!aifc && !form.isType("AIFF")) return false;
    aiffChunks found(reader, aifc, stream, durationFrames, samplerate);
    found.walk(chunks, buffering);

    // The audio ends where trailing tags begin, else at the end of the FORM chunk.
    *audioEndOffset = static_cast<unsigned>(
        chunks.tagsStart() > 0 ? chunks.tagsStart() : std::min<int64_t>(form.contents + form.size, UINT_MAX));
    // An AIFF or AIFC whose samples this reader refuses is nobody else's stream either.
    if (found.commSeen && !found.commAccepted && help != nullptr) help->formatHint = FormatHintStop;
    if (!found.haveAudio()) return false;
    const int64_t soundFrames = found.dataBytes / stream.bytesPerFrame;
    if (found.dataBytes > 0 && soundFrames < *durationFrames) *durationFrames = static_cast<int>(soundFrames);
    return allocateConversionBuffer();
}

Decoder_Return aiffFile::seek(int frame, bool /*precise*/, int* newPosition) { return stream.seek(frame, newPosition); }

Decoder_Return aiffFile::decode(short* out, unsigned* frames) { return stream.decode(out, frames); }

}  // namespace Fulgor
