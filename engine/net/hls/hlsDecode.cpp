// see net/hls/hlsReader.h: the decoding side: opening the current segment, priming after a seek,
// decoding and resampling frames, seeking and switching variants.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/audioFormatHelp.h"
#include "foundation/SampleOps.h"
#include "bytesource/DecoderStatus.h"
#include "net/hls/hlsReaderInternals.h"
#include "net/hls/hlsReader.h"

namespace Fulgor {

namespace {

constexpr int kDecodeNotYet = hlsreader::kDecodeNotYet;
constexpr int kDecodeFailures = hlsreader::kDecodeFailures;
constexpr int kMp3ReadBytes = 2048;         // more than the longest MP3 frame
constexpr int64_t kLargestAacFrame = 1 << 20;
constexpr int kPrimingFrames = 2;           // decoded before a seek target, output dropped
constexpr int kPrimingSearch = 12;          // how far back a frame that decodes is looked for
constexpr int32_t kWarmFrames = 3;          // frames since a reset after which nothing is muted
constexpr int kMp3MinimumBytes = 6;
constexpr int kAacMinimumBytes = 4;

enum class segmentOutcome { opened, notYet, ended };

// One frame read and decoded into in->pcm.
struct frameResult {
    bool decoded = false;
    bool noData = false;       // the read gave nothing
    bool endOfData = false;    // the read reached the end of the segment's audio
    int frames = 0;            // decoded frames at the codec's rate
};

int64_t frameLength(const M3U8SegmentFile& file, int32_t index) {
    return int64_t(file.frameOffsets[size_t(index) + 1]) - file.frameOffsets[size_t(index)];
}

musicFlowDecoder& frameDecoder(hlsreaderInternals* in) {
    if (in->currentCodec == static_cast<int32_t>(hlsCodec::MP3)) return in->mp3;
    return in->aac;
}

frameResult decodeFrameAt(hlsreaderInternals* in, int32_t index) {
    frameResult result;
    const M3U8SegmentFile& file = *in->segmentFile;
    const bool mp3 = file.codec == hlsCodec::MP3;
    int bytes;
    if (mp3) {
        bytes = static_cast<int>(std::min<int64_t>(kMp3ReadBytes, int64_t(file.audioBytes) - file.frameOffsets[size_t(index)]));
    } else {
        const int64_t length = frameLength(file, index);
        if (length > kLargestAacFrame) return result;
        bytes = static_cast<int>(length);
    }
    unsigned char* data = nullptr;
    int error = 0;
    const int read = bytes > 0 ? in->fileReader.readAudioBytesUnaligned(&data, file.frameOffsets[size_t(index)], &bytes, &error)
                               : audioDataProvider::ReadDataToEnd;
    result.endOfData = read == audioDataProvider::ReadDataToEnd;
    if ((read != audioDataProvider::ReadData && read != audioDataProvider::ReadDataToEnd) || data == nullptr || bytes <= 0) {
        result.noData = true;
        return result;
    }
    unsigned char* cursor = data;
    if (mp3) {
        result.decoded = bytes >= kMp3MinimumBytes &&
                         in->mp3.decodeFrame(nullptr, &cursor, bytes, in->pcm.get()) == musicFlowDecoder::FrameDecoded;
        result.frames = 1152;
    } else {
        int skipped = 0;
        result.decoded = bytes >= kAacMinimumBytes &&
                         in->aac.decodeFrame(&skipped, &cursor, bytes, in->pcm.get()) == musicFlowDecoder::FrameDecoded;
        result.frames = in->aac.lastFrameCount();
    }
    return result;
}

void closeSegment(hlsreaderInternals* in) {
    in->fileReader.close();
    in->segmentFile.reset();
    in->frameIndex = 0;
    in->segmentFrames = 0;
}

// The segment is done: the next call opens the one after it, and its file goes.
void finishSegment(hlsreaderInternals* in) {
    closeSegment(in);
    hlsReleasedFiles released;
    std::lock_guard<std::mutex> lock(in->playlistLock);
    in->playSegment++;
    hlsReleaseOutsideWindowLOCK(in, *in->current.load(std::memory_order_relaxed), &released);
}

segmentOutcome pickCurrentSegment(hlsreaderInternals* in, std::shared_ptr<const M3U8SegmentFile>* file) {
    bool refresh = false;
    M3U8* playlist = in->current.load(std::memory_order_relaxed);
    hlsReleasedFiles released;
    std::unique_lock<std::mutex> lock(in->playlistLock);
    if (in->live) {
        // Behind the live window (or waiting): catch up with it, never back.
        if (in->needSegment) {
            const int32_t start = hlsLatencyIndexLOCK(in, *playlist);
            if (start > in->playSegment) {
                in->playSegment = hlsLatencyStartLOCK(in, *playlist);
                hlsReleaseOutsideWindowLOCK(in, *playlist, &released);
            }
        }
        refresh = in->playSegment >= hlsLatencyIndexLOCK(in, *playlist);
    }
    segmentOutcome outcome = segmentOutcome::notYet;
    if (in->playSegment >= playlist->segmentCount()) {
        if (!in->live) outcome = segmentOutcome::ended;
    } else if (in->playSegment >= 0 && playlist->segments[size_t(in->playSegment)].file != nullptr) {
        *file = playlist->segments[size_t(in->playSegment)].file;
        outcome = segmentOutcome::opened;
    }
    lock.unlock();
    if (refresh) hlsRequestRefresh(in, playlist);
    return outcome;
}

segmentOutcome openCurrentSegment(hlsreaderInternals* in) {
    std::shared_ptr<const M3U8SegmentFile> file;
    const segmentOutcome picked = pickCurrentSegment(in, &file);
    if (picked == segmentOutcome::ended) {
        in->durationFrames = in->positionFrames.load(std::memory_order_relaxed);
        in->durationSeconds = double(in->durationFrames) / hlsreader::kSamplerate;
        return picked;
    }
    audioFormatHelp help{};
    if (picked != segmentOutcome::opened ||
        in->fileReader.open(file->filePath.c_str(), true, &help, file->audioStart, file->audioBytes, nullptr) != 0) {
        freeFormatHelpItems(&help);
        in->needSegment = true;
        return segmentOutcome::notYet;
    }
    freeFormatHelpItems(&help);
    if (static_cast<int32_t>(file->codec) != in->currentCodec) {
        in->mp3.reset();
        in->aac.reset();
        in->currentCodec = static_cast<int32_t>(file->codec);
    }
    in->resampler.rate.store(static_cast<float>(double(file->sampleRate) / hlsreader::kSamplerate), std::memory_order_relaxed);
    in->framesPerChunk = file->frameLengthAt48k;
    in->segmentFrames = file->frameCount;
    in->segmentFile = std::move(file);
    in->needSegment = false;
    return segmentOutcome::opened;
}

// After a seek: decodes the frames before the target (output dropped) so that the first frame
// played is decoded with its history. False when the segment has to be skipped.
bool prime(hlsreaderInternals* in) {
    in->resetPending = false;
    const int32_t target = in->frameIndex;
    if (target >= in->segmentFrames) return false;
    frameDecoder(in).reset();
    const int32_t first = std::max(target - kPrimingFrames, 0);
    const int32_t lowest = std::max(target - kPrimingSearch, 0);
    if (first >= target) return true;
    int32_t start = -1;
    for (int32_t index = first; index >= lowest; index--) {
        const frameResult result = decodeFrameAt(in, index);
        if (result.noData) return false;
        if (result.decoded) {
            start = index;
            break;
        }
        frameDecoder(in).reset();
    }
    if (start < 0) return true;
    int32_t decoded = 1;
    for (int32_t index = start + 1; index < target; index++) {
        const frameResult result = decodeFrameAt(in, index);
        if (result.noData) return false;
        if (result.decoded) decoded++;
    }
    // A decoder primed with whole frames is warm: nothing of the target is muted.
    in->framesSinceReset = decoded >= kPrimingFrames ? kWarmFrames : decoded;
    return true;
}

void skipSegment(hlsreaderInternals* in) { finishSegment(in); }

// Silences the decoder's warm-up after a reset: MP3 frame 0 and the first half of frame 1; AAC
// frames 0 and 1 and the first sixteenth of frame 2.
void muteWarmUp(hlsreaderInternals* in, short* output, int frames) {
    const int32_t since = in->framesSinceReset;
    int muted = 0;
    if (in->currentCodec == static_cast<int32_t>(hlsCodec::MP3)) {
        if (since == 0) muted = frames;
        else if (since == 1) muted = frames / 2;
    } else {
        if (since <= 1) muted = frames;
        else if (since == 2) muted = frames / 16;
    }
    if (muted > 0) std::memset(output, 0, size_t(muted) * 4);
}

// Drops what is left of an exact seek's skip from the front of the block. Returns the frames kept.
int dropSkipped(hlsreaderInternals* in, short* output, int frames) {
    if (in->skipFrames <= 0) return frames;
    if (in->skipFrames >= frames) {
        in->skipFrames -= frames;
        return 0;
    }
    const int kept = frames - in->skipFrames;
    std::memmove(output, output + size_t(in->skipFrames) * 2, size_t(kept) * 4);
    in->skipFrames = 0;
    return kept;
}

// The frames one codec frame of the segment decodes to; a frame that gives another count (SBR
// that the probe did not see) is not played, as its rate would be wrong.
int codecFrameLength(const M3U8SegmentFile& file) {
    return file.codec == hlsCodec::MP3 ? 1152 : file.codec == hlsCodec::AAC ? 1024 : 2048;
}

// The most frames one codec frame of the open segment gives at 48000 Hz.
int outputBound(const hlsreaderInternals* in) {
    const M3U8SegmentFile& file = *in->segmentFile;
    return static_cast<int>(int64_t(codecFrameLength(file)) * hlsreader::kSamplerate / file.sampleRate) + 2;
}

// Decodes the frames of the open segment into output. The frames written; stops at the end of
// the segment, when the room runs out, or when fewer than a chunk are still wanted.
int decodeFrames(hlsreaderInternals* in, short* output, int64_t wanted, int64_t room) {
    int64_t written = 0;
    do {
        if (in->segmentFrames == 0 || written + outputBound(in) > room) break;
        short* destination = output + written * 2;
        const frameResult result = decodeFrameAt(in, in->frameIndex);
        int frames;
        if (result.decoded && result.frames == codecFrameLength(*in->segmentFile)) {
            // Linear interpolation: one input frame of delay (the six-point form adds two more).
            frames = in->resampler.process16(in->pcm.get(), in->resampleScratch.get(), destination, result.frames,
                                             false, false, 0.0f);
        } else {
            if (written > 0 && (result.endOfData || in->frameIndex == in->segmentFrames - 1)) {
                finishSegment(in);
                break;
            }
            frames = in->framesPerChunk;
            std::memset(destination, 0, size_t(frames) * 4);
        }
        muteWarmUp(in, destination, frames);
        frames = dropSkipped(in, destination, frames);
        in->frameIndex++;
        in->framesSinceReset++;
        if (in->frameIndex >= in->segmentFrames) finishSegment(in);
        written += frames;
    } while (in->segmentFrames > 0 && (written == 0 || wanted - written >= in->framesPerChunk));
    return static_cast<int>(written);
}

// The loaded variant with the largest bandwidth within the estimate (the first of equals), when
// the estimate fell below the current one's.
void switchDownWhenSlow(hlsreaderInternals* in) {
    if (!in->autoSwitch.load(std::memory_order_relaxed) || in->variantPlaylists.size() < 2) return;
    const auto bandwidth = [in](size_t loaded) {
        return in->master->variants[size_t(in->variantMasterIndex[loaded])].bandwidth;
    };
    const int32_t estimate = in->bitsPerSecond.load(std::memory_order_relaxed);
    if (estimate >= bandwidth(size_t(in->currentVariant))) return;
    int best = -1;
    for (size_t i = 0; i < in->variantPlaylists.size(); i++) {
        if (bandwidth(i) <= estimate && (best < 0 || bandwidth(i) > bandwidth(size_t(best)))) best = static_cast<int>(i);
    }
    if (best >= 0 && best != in->currentVariant) hlsSwitch(in, best);
}

}  // namespace

int hlsDecode(hlsreaderInternals* in, short* output, unsigned int frames) {
    if (in->failures.load(std::memory_order_relaxed) >= in->maxFailures.load(std::memory_order_relaxed))
        return kDecodeFailures;
    if (in->live) {
        in->framesRequested += frames;
        if (in->refreshFailed.load(std::memory_order_relaxed)) return kDecodeNotYet;
        M3U8* playlist = in->current.load(std::memory_order_relaxed);
        double window;
        {
            std::lock_guard<std::mutex> lock(in->playlistLock);
            window = playlist->totalDurationSeconds;
        }
        if (double(in->framesRequested) > hlsreader::kSamplerate * window) {
            in->framesRequested = 0;
            hlsRequestRefresh(in, playlist);
        }
    }
    switchDownWhenSlow(in);
    // The room the caller gave, by the chunk length it knew before this call.
    const int64_t room = int64_t(frames) + in->framesPerChunk;
    if (in->segmentFrames == 0) {
        const segmentOutcome outcome = openCurrentSegment(in);
        if (outcome != segmentOutcome::opened) {
            hlsWake(in, false);
            return outcome == segmentOutcome::ended ? 0 : kDecodeNotYet;
        }
    }
    if (in->resetPending && !prime(in)) {
        skipSegment(in);
        return kDecodeNotYet;
    }
    const int written = decodeFrames(in, output, frames, room);
    in->positionFrames.fetch_add(written, std::memory_order_relaxed);
    hlsWake(in, false);
    // 0 means the end of the stream: a call that only finished a segment has nothing yet.
    return written > 0 ? written : kDecodeNotYet;
}

int hlsSeek(hlsreaderInternals* in, int frame, bool exact) {
    M3U8* playlist = in->current.load(std::memory_order_relaxed);
    std::shared_ptr<const M3U8SegmentFile> file;
    hlsReleasedFiles released;
    int32_t position = 0;
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        const double seconds = double(frame) / hlsreader::kSamplerate;
        int32_t found = -1;
        for (int32_t i = 0; i < playlist->segmentCount(); i++) {
            const M3U8Segment& segment = playlist->segments[size_t(i)];
            if (segment.startSeconds <= seconds && seconds < segment.endSeconds) {
                found = i;
                break;
            }
        }
        if (found < 0 || frame < 0) return hlsreader::kNoPosition;
        const M3U8Segment& segment = playlist->segments[size_t(found)];
        file = segment.file;
        const int64_t segmentStart = std::llround(segment.startSeconds * hlsreader::kSamplerate);
        const int32_t length = file != nullptr ? file->frameLengthAt48k : 0;
        int32_t codecFrame = 0;
        if (length > 0) {
            codecFrame = static_cast<int32_t>((frame - segmentStart) / length);
            // The playlist's durations may run past the audio: the last frame holds the rest.
            codecFrame = std::clamp(codecFrame, 0, std::max(file->frameCount - 1, 0));
        }
        closeSegment(in);
        in->resampler.reset();  // the stream is cut here: no history across the jump
        in->failures.store(0, std::memory_order_relaxed);
        in->frameIndex = codecFrame;
        in->downloadFrom.store(found, std::memory_order_relaxed);
        in->playSegment = found;
        position = static_cast<int32_t>(segmentStart + int64_t(codecFrame) * length);
        in->skipFrames = 0;
        if (exact && frame > position) {
            in->skipFrames = frame - position;
            position = frame;
        }
        in->framesSinceReset = 0;
        in->resetPending = true;
        in->positionFrames.store(position, std::memory_order_relaxed);
        // What lies before the target, or beyond the window from there, is skipped.
        hlsReleaseOutsideWindowLOCK(in, *playlist, &released);
        hlsUpdateBufferedLOCK(in, *playlist);
    }
    released.clear();
    hlsWake(in, true);
    if (file != nullptr && openCurrentSegment(in) != segmentOutcome::opened) return hlsreader::kNoPosition;
    return position;
}

void hlsSwitch(hlsreaderInternals* in, int index) {
    if (index < 0 || index >= static_cast<int>(in->variantPlaylists.size()) || index == in->currentVariant) return;
    in->currentVariant = index;
    M3U8* playlist = in->variantPlaylists[size_t(index)].get();
    hlsReleasedFiles released;  // the files of the variant left behind
    if (in->live) {
        closeSegment(in);
        {
            std::lock_guard<std::mutex> lock(in->playlistLock);
            hlsReleaseAllLOCK(*in->current.load(std::memory_order_relaxed), &released);
            in->current.store(playlist, std::memory_order_relaxed);
            in->playSegment = hlsLatencyStartLOCK(in, *playlist);
        }
        released.clear();
        hlsRequestRefresh(in, playlist);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        hlsReleaseAllLOCK(*in->current.load(std::memory_order_relaxed), &released);
        in->current.store(playlist, std::memory_order_relaxed);
    }
    released.clear();
    (void)hlsSeek(in, in->positionFrames.load(std::memory_order_relaxed), true);
}

}  // namespace Fulgor
