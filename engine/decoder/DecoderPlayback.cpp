// see Decoder.h: decoding, seeking, silence scans and whole-file decoding.
//
// IMPLEMENTATION NOTES
// Output capacity: decodeAudio raises a request below one chunk to one chunk, and a codec
// writes whole codec frames, at least one; so a call writes at most frames + one chunk, which is
// what callers provide. Negative positions are silence written by the decoder itself before the
// codec's first frame. The end flag is set by decoding at the end and by a seek that lands there.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/AudioInMemory.h"
#include "decoder/Decoder.h"
#include "decoder/DecoderInternals.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/musicCodec.h"
#include "net/hls/hlsReader.h"

namespace Fulgor {

namespace {

constexpr int DecodeNotYet = -1;
constexpr int DecodeNetworkFailure = -2;
constexpr int DecodeError = -3;
constexpr size_t ScratchSlackBytes = 16384;

// A 16-byte aligned scratch buffer of `frames` stereo frames plus slack, freed on scope exit.
struct Scratch {
    short* samples = nullptr;
    explicit Scratch(size_t frames) {
        // A stereo frame takes 4 bytes. The size is rounded up to a multiple of 16 to suit
        // aligned_alloc: 1001 frames need 4004 + 16384 = 20388 bytes and get 20400.
        const size_t bytes = (frames * 4 + ScratchSlackBytes + 15) & ~size_t(15);
        // Stays null when memory runs out, so users of the struct test it before decoding.
        samples = static_cast<short*>(std::aligned_alloc(16, bytes));
    }
    ~Scratch() { std::free(samples); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

}  // namespace

int Decoder::decodeAudio(short* output, unsigned frames) {
    decoderInternals* d = internals;
    if (d->raw->active) return d->raw->read(output, frames);
    if (d->hls != nullptr) return d->hls->decodeAudio(output, frames);
    // The end is sticky: calls keep returning 0 until a seek that reaches the codec, or a new
    // open, clears the flag.
    if (d->ended) return 0;
    if (!d->quick && d->reconnectPending && d->reader != nullptr && !d->reader->sizeUnknown) reconnectToMediaserver();
    if (d->codec == nullptr) return DecodeError;
    if (frames < d->framesPerChunk) frames = d->framesPerChunk;

    unsigned written = 0;
    if (d->position < 0) {
        // At position -100, a request for 1152 frames writes 100 silent frames and leaves 1052 for
        // the codec. The position is widened before it is negated because the lowest int has no
        // positive counterpart.
        const unsigned silence = std::min<int64_t>(frames, -int64_t(d->position));
        std::memset(output, 0, size_t(silence) * 4);
        d->position += static_cast<int>(silence);
        written = silence;
        if (written == frames) return static_cast<int>(written);
    }
    int64_t request = int64_t(frames) - written;
    // With a known duration the request stops at the end: at position 9500 of 10000, a request for
    // 1152 becomes 500. A position beyond the duration gives 0 rather than a negative count.
    if (d->duration > 0 && int64_t(d->duration) - d->position < request)
        request = std::max<int64_t>(int64_t(d->duration) - d->position, 0);
    unsigned got = static_cast<unsigned>(request);
    // The codec received the address of the duration in its open, so a change during decode is its
    // own correction and must not be adjusted again below.
    const int durationBefore = d->duration;
    const Decoder_Return result = d->codec->decode(output + size_t(written) * 2, &got);
    // `got` goes in as the request and comes back as the result. After a failure it may still hold
    // the request, which would move the position by frames that were not delivered.
    if (result != Decoder_Success && result != Decoder_EndOfFile && result != Decoder_NotEnoughData) got = 0;
    d->position += static_cast<int>(got);
    const int count = static_cast<int>(written + got);
    switch (result) {
        case Decoder_EndOfFile:
            if (d->duration == durationBefore) {
                // An estimated duration that overshot the real end by less than four chunks.
                const int64_t overshoot = int64_t(d->duration) - d->position;
                // With chunks of 1152 the bound is 4608 frames. A duration of 100000 with the end
                // at 98000 is corrected to 98000; an end at 95000 leaves it as it was.
                if (overshoot > 0 && overshoot < 4 * int64_t(d->framesPerChunk)) d->duration = d->position;
            }
            d->ended = true;
            return std::max(count, 0);
        case Decoder_Success:
            // Success without frames also means the end, for example when the request was cut to 0
            // at the known duration.
            if (count == 0) {
                d->ended = true;
                return 0;
            }
            return count;
        case Decoder_Error:
            // A download that failed on the network is a network failure, not a bad file.
            return d->reader != nullptr && d->reader->networkFailure ? DecodeNetworkFailure : DecodeError;
        case Decoder_NotEnoughData:
            // Frames already written, silence included, are delivered first; -1 is returned only
            // when there are none.
            return count > 0 ? count : DecodeNotYet;
        case Decoder_NetworkFailure:
            return DecodeNetworkFailure;
        default:
            return DecodeError;
    }
}

// Shared by the precise and the quick seek for codec sources. On success the position may differ
// from the request, since the codec stores the frame it reached.
static bool seekCodec(Decoder* decoder, decoderInternals* d, int frame, bool precise) {
    (void)decoder;
    if (frame == d->position) return true;
    // A target at or past a known end succeeds without moving: with a duration of 1000, frame 1000
    // returns here and both position and end flag stay.
    if (d->duration > 0 && frame >= d->duration) return true;
    if (d->codec == nullptr) return false;
    Decoder_Return result = Decoder_Success;
    if (frame < 0) {
        // A negative target means silence before frame 0, so the codec has to stand at its
        // beginning. At a position of 0 or below it has not delivered anything yet and needs no
        // seek.
        if (d->position > 0) {
            int ignored = 0;
            result = d->codec->seek(0, true, &ignored);
        }
        d->position = frame;
    } else {
        result = d->codec->seek(frame, precise, &d->position);
    }
    // A seek that lands on the end counts as successful, and the next decodeAudio then returns 0.
    // Any other result clears the flag.
    d->ended = result == Decoder_EndOfFile;
    return result == Decoder_EndOfFile || result == Decoder_Success;
}

bool Decoder::setPositionPrecise(int frame) {
    if (internals->raw->active) return internals->raw->seek(frame);
    if (internals->hls != nullptr) return internals->hls->seek(frame, true) != PositionUnknown;
    return seekCodec(this, internals, frame, true);
}

bool Decoder::setPositionQuick(int frame) {
    if (internals->raw->active) return internals->raw->seek(frame);
    if (internals->hls != nullptr) return internals->hls->seek(frame, false) != PositionUnknown;
    return seekCodec(this, internals, frame, false);
}

// Decodes from the beginning until a loud frame turns up. This moves the playing position, so the
// caller has to seek afterwards. The result 0 also stands for no loud frame found.
int Decoder::getAudioStartFrame(unsigned limitFrames, int thresholdDb) {
    decoderInternals* d = internals;
    if (d->raw->active) return d->raw->getAudioStartFrame(static_cast<int>(std::min<unsigned>(limitFrames, 2147483647u)), thresholdDb);
    if (d->hls != nullptr || d->duration < 1 || d->framesPerChunk == 0) return 0;
    const unsigned chunk = d->framesPerChunk;
    // Two chunks hold a request of one chunk plus the one chunk decodeAudio may write beyond it.
    Scratch scratch(size_t(chunk) * 2);
    if (scratch.samples == nullptr) return DecodeError;
    const int threshold = silenceThreshold(thresholdDb);
    (void)setPositionQuick(0);
    const int64_t limit = (limitFrames < 1 || int64_t(limitFrames) > d->duration) ? d->duration : int64_t(limitFrames);
    while (d->position < limit) {
        const int first = d->position;
        const int got = decodeAudio(scratch.samples, chunk);
        if (got <= 0) return got < 0 ? got : 0;
        for (int i = 0; i < got; ++i)
            if (isLoudFrame(scratch.samples + 2 * i, threshold)) return first + i;
    }
    return 0;
}

// Searches backwards in windows of about five seconds, decoding forwards inside each, so a file
// with a short silent tail needs little decoding. Like the start scan, it moves the playing
// position.
int Decoder::getAudioEndFrame(unsigned limitFrames, int thresholdDb) {
    decoderInternals* d = internals;
    if (d->raw->active) return d->raw->getAudioEndFrame(static_cast<int>(std::min<unsigned>(limitFrames, 2147483647u)), thresholdDb);
    if (d->hls != nullptr || d->duration < 1 || d->framesPerChunk == 0) return 0;
    const unsigned chunk = d->framesPerChunk;
    Scratch scratch(size_t(chunk) * 2);
    if (scratch.samples == nullptr) return DecodeError;
    const int threshold = silenceThreshold(thresholdDb);
    // Copied because decodeAudio may shorten the stored duration while the scan is running.
    const int64_t duration = d->duration;
    const int64_t lower = limitFrames == 0 ? 0 : std::max<int64_t>(0, duration - int64_t(limitFrames));
    // Rounded down to whole chunks: at 44100 Hz with chunks of 1152, 220500 frames become 191
    // chunks, or 220032 frames.
    int64_t window = (int64_t(5) * d->samplerate / chunk) * chunk;
    if (window < chunk) window = chunk;
    int64_t windowEnd = duration;
    for (;;) {  // every pass moves windowEnd down by a whole window
        const int64_t start = std::max(windowEnd - window, lower);
        (void)setPositionPrecise(static_cast<int>(start));
        int64_t found = -1;
        while (d->position < windowEnd) {
            const int64_t first = d->position;
            const int got = decodeAudio(scratch.samples, chunk);
            if (got <= 0) {
                if (found >= 0) return static_cast<int>(found + 1);
                return got < 0 ? got : static_cast<int>(lower);
            }
            // The last chunk may run past the window into frames already searched. With first
            // 5000, 1152 frames decoded and the window ending at 6000, only 1000 are examined.
            const int64_t usable = std::min<int64_t>(got, windowEnd - first);
            // Going backwards makes the first hit the latest loud frame of the chunk, and a hit in
            // a later chunk replaces it.
            for (int64_t i = usable - 1; i >= 0; --i) {
                if (isLoudFrame(scratch.samples + 2 * i, threshold)) {
                    found = first + i;
                    break;
                }
            }
        }
        if (found >= 0) return static_cast<int>(found + 1);
        if (start <= lower) return static_cast<int>(lower);
        windowEnd = start;
    }
}

void* Decoder::decodeToAudioInMemory(void* data, unsigned sizeBytes) {
    auto* decoder = new Decoder();
    if (decoder->openAudioFileInMemory(data, sizeBytes, false) != DecoderStatus::OK) {
        delete decoder;  // releases the data
        return nullptr;
    }
    const unsigned chunk = decoder->getFramesPerChunk();
    {
        // Decode the last chunks first so that the codec settles the exact duration.
        Scratch scratch(size_t(chunk) * 4);
        if (scratch.samples == nullptr) {
            delete decoder;
            return nullptr;
        }
        (void)decoder->setPositionPrecise(decoder->getDurationFrames() - 3 * int(chunk));
        int result;
        // Three chunks per request plus one spare fit the four-chunk buffer. For a file shorter
        // than three chunks the seek target is negative, and decoding simply begins with silence.
        do {
            result = decoder->decodeAudio(scratch.samples, 3 * chunk);
        } while (result > 0);
        if (result != 0) {
            delete decoder;
            return nullptr;
        }
    }
    (void)decoder->setPositionPrecise(0);
    // Read only now, because reaching the end above may have shortened an estimated duration.
    const int duration = decoder->getDurationFrames();
    if (duration < 0) {
        delete decoder;
        return nullptr;
    }
    // The extra room covers a request raised to one chunk: 1000 frames with chunks of 1152 reserve
    // 4000 + 16384 bytes, while decoding may write 4608.
    const uint64_t capacity = uint64_t(duration) * 4 + std::max<uint64_t>(ScratchSlackBytes, uint64_t(chunk) * 4);
    void* block = std::malloc(sizeof(AudioInMemoryHeader) + capacity);
    if (block == nullptr) {
        delete decoder;
        return nullptr;
    }
    // The header holds atomics, so it is constructed in the block, and the failure path below
    // destroys it before freeing the memory.
    auto* header = new (block) AudioInMemoryHeader;
    header->reserved = 0;
    header->retainCount.store(0, std::memory_order_relaxed);
    header->samplerate = decoder->getSamplerate();
    header->size.store(uint64_t(duration) * 4, std::memory_order_relaxed);
    header->completed.store(1, std::memory_order_relaxed);
    header->first.store(nullptr, std::memory_order_relaxed);
    const int decoded = decoder->decodeAudio(reinterpret_cast<short*>(AudioInMemory::selfContainedData(header)),
                                             static_cast<unsigned>(duration));
    delete decoder;
    if (decoded < 0) {
        header->~AudioInMemoryHeader();
        std::free(block);
        return nullptr;
    }
    header->size.store(uint64_t(decoded), std::memory_order_release);
    // Registered only once the samples and the header are complete; until then a failure can
    // simply free the block.
    AudioInMemory::registerBlock(header, capacity);
    return header;
}

}  // namespace Fulgor
