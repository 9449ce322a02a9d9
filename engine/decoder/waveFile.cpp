// see waveFile.h
//
// IMPLEMENTATION NOTES
// The chunk walk keeps offsets in 64 bits and always moves forward by at least the 8-byte chunk
// header, so a hostile size can neither wrap an offset nor stall the walk; offsets beyond the
// 32-bit reader interface end it. Only a fast reader is walked to the end in search of an
// "ID3 " chunk (where trailing tags begin); a download stops at the first usable fmt/data pair.
#include "decoder/waveFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "io/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/pcmChunks.h"

namespace Fulgor {

using detail::hasId;
using detail::readLE16;
using detail::readLE32;

namespace {

constexpr uint16_t TagPCM = 1;
constexpr uint16_t TagFloat = 3;
constexpr uint16_t TagMP3 = 0x55;

// Sample formats only WAV carries (PCM, float, MS ADPCM, A-law, µ-law, IMA ADPCM): a file of
// one of them that this reader refuses is nobody else's stream either.
bool isWavSampleFormat(uint16_t tag) {
    return tag == TagPCM || tag == 2 || tag == TagFloat || tag == 6 || tag == 7 || tag == 0x11;
}
constexpr uint16_t TagExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_* GUIDs share this tail after their 16-bit format code:
// xxxx0000-0000-0010-8000-00aa00389b71
constexpr unsigned char SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void* allocateConversionBuffer() { return std::aligned_alloc(16, ConversionBufferBytes); }

}  // namespace

waveFile::~waveFile() { std::free(conversionBuffer); }

bool waveFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                    unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool /*quick*/,
                    bool* buffering) {
    stream = pcmStream{};
    stream.reader = reader;
    stream.duration = durationFrames;
    stream.littleEndian = true;
    *framesPerChunk = 1024;

    // Pre-described stream (a media-library reader describes the PCM itself).
    if (help != nullptr && help->formatHint == FormatHintWAV && help->pcmType < PcmTypeNone && help->samplerate > 0 &&
        (help->channels == 1 || help->channels == 2) && reader->size > 0) {
        stream.mono = help->channels == 1;
        stream.sampleType = static_cast<pcmDecodeType>(help->pcmType);
        stream.bytesPerFrame = static_cast<int32_t>(pcmBytesPerFrame(stream.sampleType, stream.mono));
        stream.lengthKnown = true;
        *samplerate = static_cast<unsigned>(help->samplerate);
        *audioEndOffset = static_cast<unsigned>(reader->size);
        *durationFrames = reader->size / stream.bytesPerFrame;
        conversionBuffer = allocateConversionBuffer();
        return conversionBuffer != nullptr;
    }

    unsigned char header[12];
    bool notYet = false;
    int error = 0;
    if (startOffset > INT_MAX - 12 || !reader->readStrictCopy(header, int(startOffset), 12, &notYet, &error)) {
        if (notYet) *buffering = true;
        return false;
    }
    if ((hasId(header, "RF64") || hasId(header, "BW64")) && hasId(header + 8, "WAVE")) {
        // A 64-bit RIFF this reader does not follow: no other codec is to take its samples
        // for a stream of its own.
        if (help != nullptr) help->formatHint = FormatHintStop;
        return false;
    }
    if (!hasId(header, "RIFF") || !hasId(header + 8, "WAVE")) return false;

    int64_t offset = int64_t(startOffset) + 12;
    *audioEndOffset = 0;
    bool formatAccepted = false, dataSeen = false, id3Seen = false;
    bool samplesRefused = false;  // a sample format of WAV's own that this reader does not decode
    int64_t dataBytes = 0;
    for (;;) {
        if (formatAccepted && dataSeen && (id3Seen || !reader->fast)) break;
        if (offset > INT_MAX - 8) break;
        unsigned char chunk[8];
        notYet = false;
        if (!reader->readStrictCopy(chunk, int(offset), 8, &notYet, &error)) {
            if (notYet) *buffering = true;
            break;
        }
        const int64_t size = readLE32(chunk + 4);
        const int64_t contents = offset + 8;
        if (hasId(chunk, "ID3 ")) {
            *audioEndOffset = static_cast<unsigned>(contents);
            id3Seen = true;
        } else if (hasId(chunk, "data")) {
            dataOffset = stream.dataStart = stream.position = static_cast<int32_t>(contents);
            if (*audioEndOffset == 0) *audioEndOffset = static_cast<unsigned>(std::min<int64_t>(contents + size, UINT_MAX));
            dataBytes = size;
            if (reader->size > 0 && contents + size > reader->size) dataBytes = reader->size - contents;
            stream.lengthKnown = reader->size > 0;
            dataSeen = true;
        } else if (hasId(chunk, "fmt ")) {
            if (size < 16) {
                unsigned char tag[2];
                if (size >= 2 && reader->readStrictCopy(tag, int(contents), 2, &error) && readLE16(tag) == TagMP3)
                    dataOffset = 0;
            } else {
                unsigned char fmt[40];
                const int want = size < 40 ? int(size) : 40;
                if (contents <= INT_MAX - want && reader->readStrictCopy(fmt, int(contents), want, &error)) {
                    uint16_t tag = readLE16(fmt);
                    const uint16_t channels = readLE16(fmt + 2);
                    const uint32_t rate = readLE32(fmt + 4);
                    const uint16_t bits = readLE16(fmt + 14);
                    if (tag == TagExtensible) {
                        // The sub-format GUID says what the samples are; without it, nothing.
                        tag = (want >= 40 && std::memcmp(fmt + 26, SubFormatTail, sizeof SubFormatTail) == 0)
                                  ? readLE16(fmt + 24)
                                  : 0;
                    }
                    const bool channelsOk = channels == 1 || channels == 2;
                    stream.mono = channels == 1;
                    if (tag == TagPCM && channelsOk && rate > 0 && (bits == 16 || bits == 24 || bits == 32)) {
                        stream.sampleType = bits == 16 ? pcmInt16 : bits == 24 ? pcmInt24 : pcmInt32;
                        stream.bytesPerFrame = channels * bits / 8;
                        *samplerate = rate;
                        formatAccepted = true;
                    } else if (tag == TagFloat && bits == 32 && channelsOk && rate > 0) {
                        stream.sampleType = pcmFloat32;
                        stream.bytesPerFrame = 4 * channels;
                        *samplerate = rate;
                        formatAccepted = true;
                    } else if (tag == TagMP3) {
                        dataOffset = 0;
                    } else {
                        samplesRefused = isWavSampleFormat(tag);
                    }
                }
            }
        }
        offset = contents + size + (size & 1);
        if (!(reader->size <= 0 || offset < reader->size)) break;
    }

    if (samplesRefused && !formatAccepted && help != nullptr) help->formatHint = FormatHintStop;
    if (stream.bytesPerFrame < 1) return false;
    if (dataBytes < 0) dataBytes = 0;
    *durationFrames = static_cast<int>(dataBytes / stream.bytesPerFrame);
    if (!dataSeen || !formatAccepted) return false;
    conversionBuffer = allocateConversionBuffer();
    return conversionBuffer != nullptr;
}

Decoder_Return waveFile::seek(int frame, bool /*precise*/, int* newPosition) { return stream.seek(frame, newPosition); }

Decoder_Return waveFile::decode(short* out, unsigned* frames) { return stream.decode(out, frames); }

}  // namespace Fulgor
