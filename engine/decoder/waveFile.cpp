// see waveFile.h
//
// IMPLEMENTATION NOTES
// The chunk walk is riffChunkWalker's (riffChunks.h). The first accepted "fmt " chunk and the
// first "data" chunk are the file's; later ones are ignored, so a file reads the same from a
// local file, which is walked to its end for tags, and from a download, which stops at the first
// usable pair. A refused "fmt " chunk leaves nothing behind but its verdict.
#include "decoder/waveFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decoder/audioFormatHelp.h"
#include "decoder/pcmChunks.h"
#include "decoder/riffChunks.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

using detail::readLE16;
using detail::readLE32;

namespace {

constexpr uint16_t TagPCM = 1;
constexpr uint16_t TagFloat = 3;
constexpr uint16_t TagMP3 = 0x55;
constexpr uint16_t TagExtensible = 0xFFFE;
constexpr int64_t PlainFormatBytes = 16;       // tag, channels, rate, byte rate, block align, bits
constexpr int64_t ExtensibleFormatBytes = 40;  // + extension size, valid bits, mask, sub-format GUID
// KSDATAFORMAT_SUBTYPE_* GUIDs share this tail after their 16-bit format code:
// xxxx0000-0000-0010-8000-00aa00389b71
constexpr unsigned char SubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Sample formats only WAV carries (PCM, float, MS ADPCM, A-law, µ-law, IMA ADPCM): a file of
// one of them that this reader refuses is nobody else's stream either.
bool isWavSampleFormat(uint16_t tag) {
    return tag == TagPCM || tag == 2 || tag == TagFloat || tag == 6 || tag == 7 || tag == 0x11;
}

// The "fmt " fields this reader looks at. A chunk shorter than 16 bytes gives only its tag;
// `whole` is false then, and when the chunk could not be read.
struct waveFormat {
    bool whole = false;
    uint16_t tag = 0;  // the sub-format's code for WAVE_FORMAT_EXTENSIBLE, 0 without one
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
};

waveFormat readFormat(audioDataProvider* reader, const riffChunk& chunk) {
    waveFormat format;
    unsigned char fmt[ExtensibleFormatBytes];
    const int want = chunk.size < PlainFormatBytes ? 2 : int(std::min(chunk.size, ExtensibleFormatBytes));
    int error = 0;
    if (chunk.size < 2 || chunk.contents > INT_MAX - want ||
        !reader->readStrictCopy(fmt, int(chunk.contents), want, &error))
        return format;
    format.tag = readLE16(fmt);
    if (chunk.size < PlainFormatBytes) return format;
    format.whole = true;
    format.channels = readLE16(fmt + 2);
    format.rate = readLE32(fmt + 4);
    format.bits = readLE16(fmt + 14);
    if (format.tag == TagExtensible) {
        // The sub-format GUID says what the samples are; without it, nothing.
        const bool subFormat = want >= ExtensibleFormatBytes &&
                               std::memcmp(fmt + 26, SubFormatTail, sizeof SubFormatTail) == 0;
        format.tag = subFormat ? readLE16(fmt + 24) : 0;
    }
    return format;
}

// The sample type of a format this reader decodes; pcmNone for any other.
pcmDecodeType sampleTypeOf(const waveFormat& format) {
    if (!format.whole || (format.channels != 1 && format.channels != 2) || format.rate == 0) return pcmNone;
    if (format.tag == TagFloat) return format.bits == 32 ? pcmFloat32 : pcmNone;
    if (format.tag != TagPCM) return pcmNone;
    return format.bits == 16 ? pcmInt16 : format.bits == 24 ? pcmInt24 : format.bits == 32 ? pcmInt32 : pcmNone;
}

// One open's walk over the chunks: what it found, written into the codec's stream as it goes.
class waveChunks {
public:
    waveChunks(audioDataProvider* source, pcmStream& codecStream, int32_t& codecDataOffset, unsigned* rate)
        : reader(source), stream(codecStream), dataOffset(codecDataOffset), samplerate(rate) {}

    bool formatAccepted = false;
    bool samplesRefused = false;  // the last refused "fmt " holds a sample format of WAV's own
    bool dataFound = false;
    int64_t dataBytes = 0;  // the data chunk's size, or the bytes present when the source ends first
    int64_t dataEnd = 0;    // where the data chunk's stated size ends

    bool haveAudio() const { return formatAccepted && dataFound; }

    void walk(riffChunkWalker& chunks, bool* buffering) {
        riffChunk chunk;
        while (chunks.next(haveAudio(), &chunk, buffering)) {
            if (chunk.is("data") && !dataFound) takeData(chunk);
            else if (chunk.is("fmt ") && !formatAccepted) takeFormat(readFormat(reader, chunk));
        }
    }

private:
    void takeFormat(const waveFormat& format) {
        if (format.tag == TagMP3) {
            dataOffset = 0;  // an MP3 stream: the decoder tries the next codecs at the data
            return;
        }
        if (!format.whole) return;
        const pcmDecodeType type = sampleTypeOf(format);
        if (type == pcmNone) {
            samplesRefused = isWavSampleFormat(format.tag);
            return;
        }
        stream.sampleType = type;
        stream.mono = format.channels == 1;
        stream.bytesPerFrame = format.channels * format.bits / 8;
        *samplerate = format.rate;
        formatAccepted = true;
    }

    void takeData(const riffChunk& chunk) {
        dataOffset = stream.dataStart = stream.position = static_cast<int32_t>(chunk.contents);
        dataEnd = chunk.contents + chunk.size;
        dataBytes = chunk.size;
        if (reader->size > 0 && dataEnd > reader->size) dataBytes = reader->size - chunk.contents;
        stream.lengthKnown = reader->size > 0;
        dataFound = true;
    }

    audioDataProvider* reader;
    pcmStream& stream;
    int32_t& dataOffset;
    unsigned* samplerate;
};

// A RIFF/WAVE form. RF64 and BW64 (64-bit RIFF) are refused, and stop the probe: no other codec
// is to take their samples for a stream of its own.
bool isWaveForm(const riffForm& form, audioFormatHelp* help) {
    if ((form.is("RF64") || form.is("BW64")) && form.isType("WAVE")) {
        if (help != nullptr) help->formatHint = FormatHintStop;
        return false;
    }
    return form.is("RIFF") && form.isType("WAVE");
}

}  // namespace

waveFile::~waveFile() { std::free(conversionBuffer); }

bool waveFile::allocateConversionBuffer() {
    conversionBuffer = std::aligned_alloc(16, ConversionBufferBytes);
    return conversionBuffer != nullptr;
}

bool waveFile::open(audioDataProvider* reader, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                    unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool /*quick*/,
                    bool* buffering) {
    stream.begin(reader, durationFrames, true);
    *framesPerChunk = 1024;
    if (stream.takeDescription(help, FormatHintWAV, samplerate, audioEndOffset)) return allocateConversionBuffer();

    riffChunkWalker chunks(reader, startOffset, riffByteOrder::littleEndian);
    riffForm form;
    if (!chunks.readForm(&form, buffering) || !isWaveForm(form, help)) return false;
    waveChunks found(reader, stream, dataOffset, samplerate);
    found.walk(chunks, buffering);

    *audioEndOffset = chunks.tagsStart() > 0 ? static_cast<unsigned>(chunks.tagsStart())
                      : found.dataFound      ? static_cast<unsigned>(std::min<int64_t>(found.dataEnd, UINT_MAX))
                                             : 0;
    if (found.samplesRefused && !found.formatAccepted && help != nullptr) help->formatHint = FormatHintStop;
    if (!found.haveAudio()) return false;
    *durationFrames = static_cast<int>(std::max<int64_t>(found.dataBytes, 0) / stream.bytesPerFrame);
    return allocateConversionBuffer();
}

Decoder_Return waveFile::seek(int frame, bool /*precise*/, int* newPosition) { return stream.seek(frame, newPosition); }

Decoder_Return waveFile::decode(short* out, unsigned* frames) { return stream.decode(out, frames); }

}  // namespace Fulgor
