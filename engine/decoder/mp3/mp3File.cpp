// see mp3File.h
#include "decoder/mp3/mp3File.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "foundation/ByteOrder.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"
#include "decoder/mp3/mp3Decoder.h"
#include "decoder/mp3/mp3FrameHeader.h"

namespace Fulgor {

namespace {

// The index grows by this many entries at a time. One slot is kept free behind the last entry for
// a closing zero, so a fresh table takes 4095 frames before it is enlarged.
constexpr int TableStep = 4096;
constexpr int QuickSearchBytes = 262144;
// Each search window is 64 bytes longer than the step to the next, so a header that starts on the
// last position of a step still has its following bytes in the same window.
constexpr int QuickWindowBytes = 1088;
constexpr int QuickWindowStep = 1024;
constexpr int FullSkipCheckBytes = 1048576;
constexpr int GrowingReach = 65536;
constexpr int GrowingOpenFrames = 5;
constexpr int EstimateFrames = 20;
constexpr int MinimumFrames = 3;
constexpr int ProbeBytes = 6;
// The stereo case needs most: the tag starts at byte 36 and its frame count ends at byte 48.
constexpr int GrowingProbeBytes = 64;  // room for a Xing/Info header behind the side information
constexpr int FrameReadBytes = 2048;
constexpr int ReadChunkBytes = 16384;
constexpr int PrerollFrames = 10;
constexpr int FailuresPerCall = 8;
constexpr int StartupFrames = 576;  // the first granule of the stream is the filter bank's start-up
// Both codes are negative, so a test such as "fewer than ProbeBytes" catches them along with a
// short read. Callers that must tell waiting from failing compare with FetchNotYet first.
constexpr int FetchNotYet = -1;
constexpr int FetchFailed = -2;

struct SampleRateVote {
    int votes[3] = {0, 0, 0};  // 44100, 48000, 32000 Hz
    // The index is the two-bit rate field of the third header byte: 0x94 gives 1, a vote for 48000
    // Hz. The value 3 is reserved in the standard and lies outside the array, so a vote is cast
    // only after mp3AcceptHeader took the header.
    void add(const unsigned char* header) { ++votes[(header[2] >> 2) & 3]; }
    // Strictly the most votes wins; 44100 Hz wins every tie.
    unsigned winner() const {
        // A tie between the other two rates also falls through to 44100: votes of 0, 5 and 5
        // answer 44100.
        if (votes[1] > votes[0] && votes[1] > votes[2]) return 48000;
        if (votes[2] > votes[0] && votes[2] > votes[1]) return 32000;
        return 44100;
    }
};

}  // namespace

// State of one walk over the stream: every accepted header hops by its frame length, anything
// else advances one byte.
struct mp3File::Walk {
    int position = 0;
    int frames = 0;
    int64_t frameBytes = 0;
    int64_t skipped = 0;
    // End of the last accepted frame. The gap from here to the next accepted header is what gets
    // added to `skipped`, so bytes behind the last frame are not counted.
    int previousEnd = 0;
    int lastFrame = -1;
    bool notYet = false;
    bool reachedEnd = false;
    SampleRateVote vote;
};

mp3File::mp3File() : decoder(new mp3Decoder()) {}

mp3File::~mp3File() {
    // The table may have been taken over from the format help in open, so that one has to come
    // from malloc too. The window is not freed, because it points into memory handed out by the
    // reader.
    std::free(frameTable);
    delete decoder;
}

// Points *data at `offset` and returns how many bytes can be read there, or a negative fetch code.
// The count may exceed `need` or, near the end of the data, fall short of it, so each caller
// checks it. The pointer is good only until the next read through the reader.
int mp3File::fetch(int offset, int need, const unsigned char** data) {
    // With a window of 16384 bytes at 1000, a request for 2048 bytes at 17000 would end 18048
    // bytes into it and is read anew. With a table adopted from the format help, the offsets are
    // no byte positions, so distances between them mean nothing and the window is not reused.
    if (window != nullptr && !offsetsAreFrames && offset >= windowOffset && offset - windowOffset + need <= windowBytes) {
        *data = window + (offset - windowOffset);
        return windowBytes - (offset - windowOffset);
    }
    // Dropped before the read, so a failure cannot leave a stale window behind.
    window = nullptr;
    if (offset < 0) return FetchFailed;
    unsigned char* bytes = nullptr;
    // Asking for a large chunk lets the header walks, which probe six bytes at a time and may
    // advance by one, run mostly inside the window.
    int length = std::max(need, ReadChunkBytes);
    int error = 0;
    const int result = reader->readAudioBytesUnaligned(&bytes, offset, &length, &error);
    if (result == audioDataProvider::ReadNotYet) return FetchNotYet;
    if (result < 0 || bytes == nullptr || length < 0) return FetchFailed;
    window = bytes;
    windowOffset = offset;
    windowBytes = length;
    *data = bytes;
    return length;
}

// Adds one frame offset and keeps the entry behind the last one zero. When the table cannot grow,
// false is returned and the old table, with its count, stays valid and owned.
bool mp3File::appendFrame(int offset) {
    if (count + 1 >= capacity) {
        const int grown = capacity + TableStep;
        auto* table = static_cast<int32_t*>(std::realloc(frameTable, sizeof(int32_t) * static_cast<size_t>(grown)));
        if (table == nullptr) return false;
        frameTable = table;
        capacity = grown;
    }
    frameTable[count++] = offset;
    frameTable[count] = 0;
    return true;
}

// Returns the offset where a trailing ID3v1 tag starts, 0 when there is none, or -1 with
// *buffering set when the reader has no data there yet. A failed read counts as no tag.
int mp3File::trailingTagStart(bool* buffering) {
    const int size = reader->size;
    const unsigned char* data = nullptr;
    // The extended tag takes 227 bytes in front of the 128-byte one, hence 355. It is tried first
    // so that a stream with both is cut at the earlier start.
    for (const auto& [back, tag, length] : {std::tuple{355, "TAG+", 4}, std::tuple{128, "TAG", 3}}) {
        if (size < back) continue;
        const int got = fetch(size - back, 4, &data);
        if (got == FetchNotYet) {
            *buffering = true;
            return -1;
        }
        if (got >= 4 && std::memcmp(data, tag, static_cast<size_t>(length)) == 0) return size - back;
    }
    return 0;
}

// Averages the lengths of up to 20 frames from `firstFrame` and divides `bytes` by the result.
// With an average of 417 bytes, 4170000 bytes give 10000 frames, or 11520000 samples per channel.
// Fewer than three frames give -1.
int mp3File::estimateDuration(int firstFrame, int bytes) {
    const int end = reader->size - MP3HeaderBytes;
    int frames = 0;
    int64_t sizes = 0;
    for (int position = firstFrame; position < end && frames < EstimateFrames;) {
        const unsigned char* data = nullptr;
        if (fetch(position, ProbeBytes, &data) < ProbeBytes) break;
        if (mp3AcceptHeader(data)) {
            const int length = mp3FrameBytes(data);
            ++frames;
            sizes += length;
            position += length;
        } else {
            ++position;
        }
    }
    if (frames < MinimumFrames) return -1;
    const int average = static_cast<int>(sizes / frames);
    return bytes / average * MP3SamplesPerFrame;
}

// Finds the first header and measures the duration without building an index; ensureIndex does
// that later if the stream is played or sought. The duration comes from the Xing/Info count if it
// is used, else from an average frame length, and only an untagged stream read from offset 0 is
// walked in full.
bool mp3File::openQuick(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset, bool* buffering) {
    const int size = reader->size;
    const int start = static_cast<int>(startOffset);
    const int limit = std::min(size - MP3HeaderBytes, start + QuickSearchBytes);
    if (start >= limit) return false;

    int first = -1;
    for (int windowStart = start; first < 0 && windowStart < limit; windowStart += QuickWindowStep) {
        const unsigned char* data = nullptr;
        const int got = fetch(windowStart, QuickWindowBytes, &data);
        if (got == FetchNotYet) {
            *buffering = true;
            return false;
        }
        if (got < MP3HeaderBytes) return false;
        // Stops at the step, at the last place where a whole header fits, or at the search limit,
        // whichever comes first.
        const int positions = std::min({QuickWindowStep, got - MP3HeaderBytes + 1, limit - windowStart});
        for (int i = 0; i < positions; ++i) {
            if (mp3AcceptHeader(data + i)) {
                first = windowStart + i;
                break;
            }
        }
        // A short window means the data ended, so later windows could not hold a header either.
        if (first < 0 && got < QuickWindowBytes) return false;
    }
    if (first < 0) return false;

    const unsigned char* header = nullptr;
    if (fetch(first, ProbeBytes, &header) < ProbeBytes) return false;
    *samplerate = static_cast<unsigned>(mp3HeaderSamplerate(header));
    // The tag follows the 4-byte header and the side information, which takes 17 bytes in mono and
    // 32 in stereo.
    const int xingAt = mp3HeaderMono(header) ? 21 : 36;
    int xingFrames = 0;
    const unsigned char* xing = nullptr;
    // Bit 0 of the flags word at +4 says that the frame count at +8 is present. The count is
    // capped so that its product with the samples per frame still fits an int.
    if (fetch(first, xingAt + 12, &xing) >= xingAt + 12 &&
        (std::memcmp(xing + xingAt, "Xing", 4) == 0 || std::memcmp(xing + xingAt, "Info", 4) == 0) &&
        (readBE32(xing + xingAt + 4) & 1))
        xingFrames = static_cast<int>(std::min<uint32_t>(readBE32(xing + xingAt + 8), INT32_MAX / MP3SamplesPerFrame));

    // A stream that starts inside a larger source gets no tag search, and *audioEndOffset is left
    // as the caller set it.
    if (start > 0) {
        if (xingFrames > 0) {
            *duration = xingFrames * MP3SamplesPerFrame;
        } else {
            const int estimate = estimateDuration(first, size - start);
            if (estimate < 0) return false;
            *duration = estimate;
        }
        return true;
    }

    const int tag = trailingTagStart(buffering);
    if (tag < 0) return false;
    if (tag > 0) {
        if (xingFrames > 0) {
            *duration = xingFrames * MP3SamplesPerFrame;
        } else {
            const int estimate = estimateDuration(first, tag);
            if (estimate < 0) return false;
            *duration = estimate;
        }
        *audioEndOffset = static_cast<unsigned>(tag);
        return true;
    }

    // No tag: count every frame.
    Walk walk;
    const int end = size - MP3HeaderBytes;
    while (walk.position < end) {
        const unsigned char* data = nullptr;
        if (fetch(walk.position, ProbeBytes, &data) < ProbeBytes) break;
        if (mp3AcceptHeader(data)) {
            walk.skipped += walk.position - walk.previousEnd;
            walk.vote.add(data);
            ++walk.frames;
            walk.position += mp3FrameBytes(data);
            walk.previousEnd = walk.position;
        } else {
            ++walk.position;
        }
    }
    // Rejects data where more than half the bytes lay between accepted headers, since chance
    // matches can occur in anything.
    if (walk.skipped > end / 2 || walk.frames < MinimumFrames) return false;
    *audioEndOffset = static_cast<unsigned>(walk.previousEnd);
    *samplerate = walk.vote.winner();
    *duration = walk.frames * MP3SamplesPerFrame;
    return true;
}

// Builds the complete index in one walk with two limits. The first megabyte must yield at least
// three frames and not be mostly skipped bytes; then the same walk goes on to the end without the
// skip test, so later damage does not reject the stream.
bool mp3File::openFast(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset, bool* buffering) {
    const int size = reader->size;
    const int start = static_cast<int>(startOffset);
    const int end = size - MP3HeaderBytes;
    const int checkedLimit = std::min(end, start + FullSkipCheckBytes);
    Walk walk;
    walk.position = walk.previousEnd = start;
    bool checking = true;
    while (true) {
        const int limit = checking ? checkedLimit : end;
        bool stopped = false;
        while (walk.position < limit) {
            const unsigned char* data = nullptr;
            if (fetch(walk.position, ProbeBytes, &data) < ProbeBytes) {
                stopped = true;
                break;
            }
            if (mp3AcceptHeader(data)) {
                if (!appendFrame(walk.position)) return false;
                if (checking) walk.skipped += walk.position - walk.previousEnd;
                walk.vote.add(data);
                walk.lastFrame = walk.position;
                walk.position += mp3FrameBytes(data);
                walk.previousEnd = walk.position;
            } else {
                ++walk.position;
            }
            if (checking && walk.skipped > (checkedLimit - start) / 2) return false;  // not MP3 data
        }
        if (checking) {
            if (count < MinimumFrames) return false;
            checking = false;
            // A walk that ran out of data has nothing more to index; otherwise the loop runs again
            // with the limit moved to the end.
            if (!stopped) continue;
        }
        break;
    }
    *duration = count * MP3SamplesPerFrame;
    indexComplete = true;
    const unsigned char* last = nullptr;
    *audioEndOffset = static_cast<unsigned>(walk.previousEnd);
    if (fetch(walk.lastFrame, ProbeBytes, &last) >= ProbeBytes)
        *audioEndOffset = static_cast<unsigned>(walk.lastFrame + mp3FrameBytes(last));
    if (start == 0) {
        const int tag = trailingTagStart(buffering);
        if (tag < 0) return false;
        // The stated length of the last frame may reach into the tag, so the smaller offset wins.
        if (tag > 0) *audioEndOffset = std::min(*audioEndOffset, static_cast<unsigned>(tag));
    }
    *samplerate = walk.vote.winner();
    scanPosition = walk.position;
    return true;
}

// Opens a source that is slow or of unknown size by indexing at most five frames near the data
// already at hand. checkDuration continues the index from scanPosition as more arrives, so
// indexComplete stays unset here.
bool mp3File::openGrowing(unsigned startOffset, unsigned* samplerate, unsigned* audioEndOffset, bool* buffering) {
    *audioEndOffset = 0;
    const int start = static_cast<int>(startOffset);
    const int reach = reader->lastOffset + GrowingReach;
    if (start >= reach) return false;
    Walk walk;
    walk.position = walk.previousEnd = start;
    int xingFrames = 0;
    bool xingSeen = false;
    while (walk.position < reach && count < GrowingOpenFrames) {
        // The longer probe is needed only until a Xing/Info tag turns up. Close to the end it may
        // come back short, which is why the tag test checks `got` again.
        const int need = xingSeen ? ProbeBytes : GrowingProbeBytes;
        const unsigned char* data = nullptr;
        const int got = fetch(walk.position, need, &data);
        if (got == FetchNotYet) {
            *buffering = true;
            return false;
        }
        if (got < ProbeBytes) break;
        if (mp3AcceptHeader(data)) {
            if (!appendFrame(walk.position)) return false;
            walk.skipped += walk.position - walk.previousEnd;
            walk.vote.add(data);
            walk.frameBytes += mp3FrameBytes(data);
            const int xingAt = mp3HeaderMono(data) ? 21 : 36;
            if (!xingSeen && got >= xingAt + 12 &&
                (std::memcmp(data + xingAt, "Xing", 4) == 0 || std::memcmp(data + xingAt, "Info", 4) == 0)) {
                xingSeen = true;
                if (readBE32(data + xingAt + 4) & 1)
                    xingFrames = static_cast<int>(
                        std::min<uint32_t>(readBE32(data + xingAt + 8), INT32_MAX / MP3SamplesPerFrame));
            }
            walk.position += mp3FrameBytes(data);
            walk.previousEnd = walk.position;
        } else {
            ++walk.position;
        }
        if (walk.skipped > (reach - start) / 2) return false;
    }
    if (count < MinimumFrames) return false;
    scanPosition = walk.position;
    // In order of preference: the stated frame count, the size divided by the average frame
    // length, and the frames indexed so far.
    if (xingFrames > 0) {
        *duration = xingFrames * MP3SamplesPerFrame;
    } else if (reader->size > start) {
        const int average = static_cast<int>(walk.frameBytes / count);
        *duration = (reader->size - start) / average * MP3SamplesPerFrame;
    } else {
        *duration = count * MP3SamplesPerFrame;  // size unknown: what is indexed so far
    }
    *samplerate = walk.vote.winner();
    return true;
}

// Tries the sources of an index in order: a table supplied by the format help, a quick measurement
// without a table, a full walk for fast readers of known size, and a short walk for the rest.
bool mp3File::open(audioDataProvider* source, unsigned startOffset, audioFormatHelp* help, int* durationFrames,
                   unsigned* samplerate, unsigned* framesPerChunk, unsigned* audioEndOffset, bool quick,
                   bool* buffering) {
    *framesPerChunk = MP3SamplesPerFrame;
    reader = source;
    // The caller's variable is kept and written again by seek, decode and checkDuration, so it
    // must outlive its use by this object.
    duration = durationFrames;
    window = nullptr;
    if (reader == nullptr || decoder == nullptr || !decoder->ready()) return false;
    if (startOffset > static_cast<unsigned>(INT32_MAX)) return false;

    if (reader->size > 0 && help != nullptr && help->formatHint == FormatHintMP3 &&
        (help->samplerate == 32000 || help->samplerate == 44100 || help->samplerate == 48000) &&
        help->frameCount > 0 && help->frameTable != nullptr) {
        frameTable = help->frameTable;
        // Ownership moves here; clearing the pointer keeps the table from being freed twice.
        help->frameTable = nullptr;
        offsetsAreFrames = true;
        count = help->frameCount;
        capacity = count + 1;
        indexComplete = true;
        *duration = count * MP3SamplesPerFrame;
        *samplerate = static_cast<unsigned>(help->samplerate);
        *audioEndOffset = static_cast<unsigned>(reader->size);
        return true;
    }

    if (quick) {
        if (!openQuick(startOffset, samplerate, audioEndOffset, buffering)) return false;
        // Set only after success; a value of 0 or more tells ensureIndex that an index can still
        // be built.
        quickStart = static_cast<int>(startOffset);
        return true;
    }
    frameTable = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * TableStep));
    if (frameTable == nullptr) return false;
    capacity = TableStep;
    count = 0;
    frameTable[0] = 0;
    if (reader->fast && reader->size > 0) return openFast(startOffset, samplerate, audioEndOffset, buffering);
    return openGrowing(startOffset, samplerate, audioEndOffset, buffering);
}

// Makes sure there is a table before playing or seeking. False means that none could be allocated
// or that no open succeeded in a way that allows one.
bool mp3File::ensureIndex() {
    if (frameTable != nullptr) return true;
    if (quickStart < 0) return false;
    // A quick open measured only; index the stream now, as a full open would.
    frameTable = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * TableStep));
    if (frameTable == nullptr) return false;
    capacity = TableStep;
    count = 0;
    unsigned samplerate = 0, endOffset = 0;
    bool buffering = false;
    // openFast writes the duration before its tag search, which can still fail, so the quick
    // open's value is saved for that case.
    const int keptDuration = *duration;
    const bool indexed = openFast(static_cast<unsigned>(quickStart), &samplerate, &endOffset, &buffering);
    *duration = indexed ? *duration : keptDuration;
    if (!indexed) {
        // The empty table stays in place, so later calls do not repeat the walk and decode answers
        // end of file.
        indexComplete = true;  // nothing decodable: serve the end
        count = 0;
    }
    return true;
}

// Extends an incomplete index as far as the reader has data and hands `result` back unchanged,
// which lets seek and decode end with a call to it. The window is dropped because the reads here
// bypass fetch.
Decoder_Return mp3File::checkDuration(Decoder_Return result) {
    window = nullptr;
    if (indexComplete || frameTable == nullptr || reader == nullptr) return result;
    const int before = count;
    bool reachedEnd = false;
    while (true) {
        unsigned char* data = nullptr;
        int bytes = ProbeBytes;
        int error = 0;
        const int read = reader->readAudioBytesUnaligned(&data, scanPosition, &bytes, &error);
        if (read <= 0 || data == nullptr || bytes < ProbeBytes) {
            if (read == audioDataProvider::ReadDataToEnd) reachedEnd = true;
            break;
        }
        if (read == audioDataProvider::ReadDataToEnd) reachedEnd = true;
        if (mp3AcceptHeader(data)) {
            if (!appendFrame(scanPosition)) break;
            scanPosition += mp3FrameBytes(data);
        } else {
            ++scanPosition;
        }
        if (reachedEnd) break;
    }
    if (duration != nullptr) {
        // The duration is only ever raised here, so an estimate above the indexed frames stands
        // until decode reaches the true end.
        if (count > before) *duration = std::max(*duration, count * MP3SamplesPerFrame);
        *duration = std::max(*duration, currentFrame * MP3SamplesPerFrame);
    }
    if (reader->fast && reachedEnd) indexComplete = true;
    return result;
}

// Moves to a sample frame by choosing the MP3 frame that holds it. Frame 3000 lies in MP3 frame 2
// (3000 / 1152): a precise seek reports 3000 and has decode drop 696 samples per channel, any
// other reports 2304. Nothing is decoded here.
Decoder_Return mp3File::seek(int frame, bool precise, int* newPosition) {
    window = nullptr;
    if (reader == nullptr || !ensureIndex()) {
        *newPosition = PositionUnknown;
        return Decoder_Error;
    }
    frame = std::max(frame, 0);
    const int target = frame / MP3SamplesPerFrame;
    if (!indexComplete && target >= count) (void)checkDuration(Decoder_Success);
    if (target >= count) {
        if (!indexComplete && reader->waiting) {
            *newPosition = PositionUnknown;
            return Decoder_NotEnoughData;
        }
        *newPosition = duration != nullptr ? *duration : count * MP3SamplesPerFrame;
        return Decoder_EndOfFile;
    }
    // When the target is the frame due next, the decoder already holds the state of the frames
    // before it, and an outstanding preroll stays requested.
    if (target != currentFrame) {
        currentFrame = target;
        needsPreroll = true;
    }
    // An explicit seek overrides the jump past a damaged stretch that decode had planned.
    resumeFrame = -1;
    // A request for zero bytes at the first preroll frame finds out whether a slow reader can
    // serve the place where decoding will begin.
    if (!reader->fast) {
        unsigned char* data = nullptr;
        int bytes = 0;
        int error = 0;
        const int read =
            reader->readAudioBytesUnaligned(&data, frameTable[std::max(target - PrerollFrames, 0)], &bytes, &error);
        if (read == audioDataProvider::ReadNotYet || read < 0) {
            *newPosition = PositionUnknown;
            return checkDuration(read < 0 ? Decoder_Error : Decoder_NotEnoughData);
        }
    }
    skip = precise ? frame - target * MP3SamplesPerFrame : 0;
    *newPosition = precise ? frame : target * MP3SamplesPerFrame;
    return checkDuration(Decoder_Success);
}

// Decodes up to ten frames before currentFrame without output, to fill the bit reservoir, overlap
// and synthesis history after the reset. Frame 3 is preceded by frames 0 to 2, and frame 0 only by
// the reset. If data is missing, needsPreroll is set again and the next call starts over.
Decoder_Return mp3File::preroll() {
    needsPreroll = false;
    decoder->reset();
    for (int f = std::max(currentFrame - PrerollFrames, 0); f < currentFrame; ++f) {
        const unsigned char* data = nullptr;
        const int got = fetch(frameTable[f], FrameReadBytes, &data);
        if (got == FetchNotYet) {
            needsPreroll = true;
            return Decoder_NotEnoughData;
        }
        if (got <= 0) continue;  // a failed read is passed over
        auto* cursor = const_cast<unsigned char*>(data);
        const int result = decoder->decodeFrame(nullptr, &cursor, got, nullptr);
        // Other results are ignored: the first frames after a reset may be invalid because their
        // main data lies in frames not decoded.
        if (result == musicFlowDecoder::FrameNeedMore && reader->waiting) {
            needsPreroll = true;
            return Decoder_NotEnoughData;
        }
    }
    return Decoder_Success;
}

// Takes the wanted number of sample frames in *frames and returns the number written. Only whole
// MP3 frames are decoded: a request of 4000 runs three, and one below 1152 still runs one, so
// `out` needs room for at least 1152 stereo frames.
Decoder_Return mp3File::decode(short* out, unsigned* frames) {
    window = nullptr;
    const unsigned requested = *frames;
    *frames = 0;
    if (reader == nullptr || !ensureIndex()) return Decoder_Error;
    if (resumeFrame >= 0) {
        // The last call gave up on a damaged stretch: resume after it.
        currentFrame = resumeFrame;
        resumeFrame = -1;
        skip = 0;
        needsPreroll = true;
    }
    if (currentFrame < 0) {
        currentFrame = 0;
        needsPreroll = true;
    }
    if (currentFrame >= count) {
        if (indexComplete) return Decoder_EndOfFile;
        (void)checkDuration(Decoder_Success);
        if (currentFrame >= count) return reader->waiting ? Decoder_NotEnoughData : Decoder_EndOfFile;
    }
    if (needsPreroll) {
        const Decoder_Return result = preroll();
        if (result != Decoder_Success) return checkDuration(result);
    }

    // Kept so that a call that gives up can return to where it began.
    const int startFrame = currentFrame;
    const int startSkip = skip;
    int wanted = std::max(1, static_cast<int>(requested / MP3SamplesPerFrame));
    int written = 0;
    int failures = 0;
    while (true) {
        if (currentFrame >= count) {
            if (!indexComplete) break;
            // The table's end is the stream's end; an estimate that overshot is lowered to it.
            if (duration != nullptr) *duration = std::min(*duration, count * MP3SamplesPerFrame);
            *frames = static_cast<unsigned>(written);
            // End of file can come together with samples, so the caller has to use *frames before
            // stopping.
            return checkDuration(Decoder_EndOfFile);
        }
        const unsigned char* data = nullptr;
        const int got = fetch(frameTable[currentFrame], FrameReadBytes, &data);
        if (got == FetchNotYet) break;
        // A failed read keeps this value and is counted like a damaged frame.
        int result = musicFlowDecoder::FrameInvalid;
        short* frameOut = out + 2 * written;
        if (got > 0) {
            auto* cursor = const_cast<unsigned char*>(data);
            result = decoder->decodeFrame(nullptr, &cursor, got, frameOut);
            if (result == musicFlowDecoder::FrameNeedMore && reader->waiting) break;
        }
        if (result == musicFlowDecoder::FrameDecoded) {
            // Silenced before the skip is applied, so a seek to sample 100 still gets 476 silent
            // samples.
            if (currentFrame == 0) std::memset(frameOut, 0, sizeof(short) * 2 * StartupFrames);
            if (skip == 0) {
                written += MP3SamplesPerFrame;
                --wanted;
            } else if (skip <= MP3SamplesPerFrame) {
                const int kept = MP3SamplesPerFrame - skip;
                // The ranges overlap when less than half the frame is dropped, which rules out
                // memcpy. A skip of 696 moves the last 456 stereo samples to the front.
                std::memmove(frameOut, frameOut + 2 * skip, sizeof(short) * 2 * static_cast<size_t>(kept));
                written += kept;
                skip = 0;
                --wanted;
            } else {
                skip -= MP3SamplesPerFrame;
            }
            ++currentFrame;
            if (wanted <= 0) {
                *frames = static_cast<unsigned>(written);
                return checkDuration(Decoder_Success);
            }
            continue;
        }
        ++currentFrame;
        // Failures add up over the whole call, even with good frames between them. At the eighth,
        // *frames stays 0, which discards what was written, and the position returns to the start
        // while resumeFrame remembers where to go on. If frames 100 to 107 are all bad, the next
        // decode resumes at 108 after a preroll.
        if (++failures >= FailuresPerCall) {
            resumeFrame = currentFrame;
            currentFrame = startFrame;
            skip = startSkip;
            needsPreroll = true;
            return checkDuration(Decoder_Error);
        }
    }
    if (written > 0) {
        *frames = static_cast<unsigned>(written);
        return checkDuration(Decoder_Success);
    }
    // Nothing was delivered, so frames passed over as invalid in this call are tried again once
    // more data is there.
    currentFrame = startFrame;
    return checkDuration(Decoder_NotEnoughData);
}

}  // namespace Fulgor
