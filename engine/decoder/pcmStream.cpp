// see pcmStream.h
#include "decoder/pcmStream.h"

#include <climits>
#include <cstddef>

#include "decoder/audioFormatHelp.h"
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

// Serves a run of PCM frames to a decoder, converting them to short samples from either byte
// order. This reset comes first, so that no position, layout or length flag of an earlier use
// carries over. The layout is then filled in, for instance by takeDescription, after which seek
// and decode share one byte position. The duration lives in the decoder and is reached through a
// pointer, so a refresh made while reading is seen on both sides.
void pcmStream::begin(audioDataProvider* source, int* durationFrames, bool sourceLittleEndian) {
    *this = pcmStream{};
    reader = source;
    duration = durationFrames;
    littleEndian = sourceLittleEndian;
}

bool pcmStream::takeDescription(const audioFormatHelp* help, int32_t formatHint, unsigned* samplerate,
                                unsigned* audioEndOffset) {
    // Every check comes before the first write, so a refusal leaves the stream and the outputs as
    // they were.
    if (help == nullptr || help->formatHint != formatHint || help->pcmType >= PcmTypeNone || help->samplerate <= 0 ||
        (help->channels != 1 && help->channels != 2) || reader->size <= 0)
        return false;
    mono = help->channels == 1;
    sampleType = static_cast<pcmDecodeType>(help->pcmType);
    bytesPerFrame = static_cast<int32_t>(pcmBytesPerFrame(sampleType, mono));
    lengthKnown = true;
    *samplerate = static_cast<unsigned>(help->samplerate);
    *audioEndOffset = static_cast<unsigned>(reader->size);
    *duration = reader->size / bytesPerFrame;
    return true;
}

int64_t pcmStream::endPosition() const {
    return int64_t(dataStart) + int64_t(*duration) * bytesPerFrame;
}

Decoder_Return pcmStream::convert(short* out, unsigned* frames) {
    return littleEndian ? pcmDecodeLittleEndian(out, frames, reader, &position, sampleType, mono, nullptr)
                        : pcmDecodeBigEndian(out, frames, reader, &position, sampleType, mono, nullptr);
}

void pcmStream::refreshDuration() {
    // Acts once, when the size is first seen to pass dataStart, and can only shorten the duration:
    // with dataStart 44, size 1044 and 4 bytes per frame, 250 frames fit, so 300 becomes 250 while
    // 200 stays.
    if (lengthKnown || reader == nullptr || bytesPerFrame <= 0 || reader->size <= dataStart) return;
    lengthKnown = true;
    const int64_t frames = (int64_t(reader->size) - dataStart) / bytesPerFrame;
    if (frames < *duration) *duration = static_cast<int>(frames);
}

Decoder_Return pcmStream::seek(int frame, int* newPosition) {
    if (frame < 0) frame = 0;
    int64_t target = int64_t(dataStart) + int64_t(frame) * bytesPerFrame;
    if (target > INT_MAX) target = INT_MAX;
    position = static_cast<int32_t>(target);
    unsigned char* data = nullptr;
    int bytes = 0, error = 0;
    // Only the status of this read matters; the bytes are not used. The position has already
    // moved, whatever the answer.
    const int result = reader->readAudioBytesUnaligned(&data, position, &bytes, &error);
    Decoder_Return answer;
    switch (result) {
        case audioDataProvider::ReadNotYet:
            *newPosition = PositionUnknown;
            answer = Decoder_NotEnoughData;
            break;
        case audioDataProvider::ReadData:
            *newPosition = frame;
            answer = Decoder_Success;
            break;
        case audioDataProvider::ReadDataToEnd:
            *newPosition = frame;
            answer = reader->waiting ? Decoder_NotEnoughData : Decoder_EndOfFile;
            break;
        default:
            *newPosition = PositionUnknown;
            return Decoder_Error;
    }
    refreshDuration();
    return answer;
}

Decoder_Return pcmStream::decode(short* out, unsigned* frames) {
    if (bytesPerFrame <= 0) {
        *frames = 0;
        return Decoder_Error;
    }
    const int64_t done = (int64_t(position) - dataStart) / bytesPerFrame;
    const int64_t left = int64_t(*duration) - done;
    unsigned request = *frames;
    // With dataStart 44, 4 bytes per frame and position 444, 100 frames are done; a duration of
    // 150 leaves 50, so a request for 1024 is cut to 50. A position past the end makes left
    // negative, which also ends the stream.
    if (int64_t(request) > left) {
        request = left > 0 ? static_cast<unsigned>(left) : 0;
        *frames = request;
        if (request == 0) return Decoder_EndOfFile;
    }
    const int32_t startPosition = position;
    Decoder_Return result;
    unsigned total = 0;
    if (request <= MaxFramesPerConversion) {
        unsigned got = request;
        result = convert(out, &got);
        refreshDuration();
        total = got;
        if (result == Decoder_NotEnoughData || result == Decoder_Error) {
            *frames = 0;
            return result;
        }
    } else {
        // Repeated conversions, appending. A call that yields nothing ends the loop, so a reader
        // that keeps answering with less than a frame cannot make it spin.
        do {
            unsigned got = request - total;
            // Each frame takes two shorts in the output, whatever the source's channel count.
            result = convert(out + std::size_t(total) * 2, &got);
            refreshDuration();
            total += got;
            if (got == 0) break;
        } while (result == Decoder_Success && total < request);
        // Frames already converted are delivered rather than dropped.
        if (result == Decoder_NotEnoughData && total > 0) result = Decoder_Success;
        if (result != Decoder_Success && result != Decoder_EndOfFile) {
            *frames = 0;
            // No frames are reported, so the position goes back and a retry converts the same ones
            // again.
            position = startPosition;
            return result;
        }
    }
    *frames = total;
    // Success stands while the call started before the end of the (possibly refreshed) duration;
    // the next call then finds nothing left and reports the end.
    const int64_t end = endPosition();
    if (result == Decoder_Success && int64_t(startPosition) < end) return Decoder_Success;
    // The end can be reported together with frames, so *frames counts here too.
    position = static_cast<int32_t>(end > INT_MAX ? INT_MAX : end);
    return Decoder_EndOfFile;
}

}  // namespace Fulgor
