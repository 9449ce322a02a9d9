// see playerRender.h
#include "player/playerRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/Resampler.h"
#include "foundation/SampleOps.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "player/playerReadList.h"
#include "player/playerScratch.h"
#include "player/playerTempo.h"
#include "player/playerTransport.h"
#include "stretch/TimeStretching.h"

namespace Fulgor {

namespace {

// Renders one block of a player's audio in a chain: source frames from the read list are resampled
// per stereo pair into pool buffers, handed to the stretcher, then shaped with volume ramps and
// short fades into the outputs. Two positions move separately: readPositionFrame advances as audio
// enters the stretcher, playPositionFrames as output leaves it. The silent flag and each pair's
// last samples and volume carry over from block to block, so a start, stop, jump or gap joins
// without a step. Rendering changes player state and takes over list contents, so it belongs on
// the audio thread with the open lock held.
constexpr int32_t jumpCrossfadeFrames = 8;
constexpr int32_t maximumSteps = 4096;            // bounds the rendering loop of one block
constexpr double silentResampleRate = 0.05;       // at or below it a pair is muted
// Headroom on top of the computed size of a step's buffer; 1024 bytes hold 128 stereo float
// frames.
constexpr unsigned spareStepBytes = 1024;

// The loop fields double as the playable range: stepFrames and reachEndOfRange use them whether or
// not loopActive is set.
int32_t loopStartOf(const processorInternals* in) { return in->status->loopStartFrame.load(std::memory_order_relaxed); }
int32_t loopEndOf(const processorInternals* in) { return in->status->loopEndFrame.load(std::memory_order_relaxed); }

// ---- one rendering step --------------------------------------------------------------------------

// The stretcher's settings for the step; the pending rates are taken.
void prepareStretcher(processorInternals* in) {
    TimeStretching* stretcher = in->stretcher;
    // Zero means that no rate is pending, so the stretcher keeps the rate of an earlier step. This
    // has to run before stepFrames, which reads the rate back from the stretcher.
    if (in->pendingStretchRate != 0.0) stretcher->rate.store(static_cast<float>(in->pendingStretchRate), std::memory_order_relaxed);
    stretcher->pitchShiftCents.store(in->scratchingInternal ? 0 : in->appliedCents, std::memory_order_relaxed);
    stretcher->soundQuality.store(in->player->stretchQuality.load(std::memory_order_relaxed), std::memory_order_relaxed);
    in->pendingStretchRate = in->pendingResampleRate = 0.0;
}

// Source frames for the step, or 0 when the read position stands at the end of the range.
int32_t stepFrames(processorInternals* in, int32_t missing, double rate) {
    const double stretch = in->stretcher->rate.load(std::memory_order_relaxed);
    const int32_t needed = in->stretcher->getNumberOfInputFramesNeeded();
    // Output frames still missing are converted to source frames through both rates, but never
    // fewer than the stretcher asks for.
    double n = std::max(double(missing) * rate * stretch, double(needed));
    // Caps the step at just enough source for the stretcher's request. With rate 0.5, 256 frames
    // needed and 512 missing at stretch 1, the estimate is 256 and the cap floor(128) + 1 = 129,
    // which resamples to about 258 frames.
    if (needed > 0) n = std::min(n, std::floor(rate * needed) + 1.0);
    n = std::min(n, double(largestStepFrames));
    // Reverse play consumes the frames before the position, so its room is counted down to the
    // start. The 64-bit subtraction cannot overflow.
    const int64_t room = in->reverseInternal ? int64_t(in->readPositionFrame) - loopStartOf(in)
                                             : int64_t(loopEndOf(in)) - in->readPositionFrame;
    if (room <= 0) return 0;
    n = std::min(n, double(room));
    // The room is a whole number, so rounding up cannot carry the step past the end of the range.
    return std::max(1, static_cast<int32_t>(std::ceil(n)));
}

// Whether the read list holds the step's frames; the slice is made over them.
bool sliceReadList(processorInternals* in, int32_t frames) {
    AudiopointerList* list = in->readList;
    if (list->getLengthFrames() <= 0) return false;
    // A reverse step covers the frames just before the position: at 1000 with 100 frames and a
    // list starting at 800, the offset is 100 and the slice holds frames 900 to 999.
    const int64_t from = (in->reverseInternal ? int64_t(in->readPositionFrame) - frames : int64_t(in->readPositionFrame)) -
                         list->getPositionFrames();
    // A step is all or nothing. When the list holds only part of it, the slice is refused and
    // rendering ends for this block with the read position unmoved.
    if (from < 0 || from + frames > list->getLengthFrames()) return false;
    return list->makeSlice(static_cast<int>(from), frames);
}

// Gives back only the first `pairs` buffers, which lets a failed allocation return exactly those
// already obtained.
void releaseAll(void* const* buffers, int32_t pairs) {
    for (int32_t p = 0; p < pairs; p++) AudiobufferPool::releaseBuffer(buffers[p]);
}

// Resamples the sliced frames of every pair into its buffer; returns the frames produced.
int32_t resampleSlice(processorInternals* in, void* const* buffers, int32_t frames) {
    AudiopointerList* list = in->readList;
    const bool reverse = in->reverseInternal;
    const float current = in->resamplers[0]->rate.load(std::memory_order_relaxed);
    const bool highQuality = in->scratchingInternal || current <= 0.5f;
    float change = 0.0f;
    // Spreads the rate change evenly over the source frames of this one step: from 1.0 to 1.2 over
    // 400 frames is 0.0005 per frame.
    if (in->gradualRateChange) change = static_cast<float>((in->resampleRateTarget - double(current)) / frames);
    int32_t produced = 0;
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        auto* out = static_cast<float*>(buffers[p]);
        int32_t made = 0;
        // In reverse the slice is walked from its last buffer to its first, and the resampler is
        // told to run backwards within each portion.
        if (reverse) list->forwardToLastSliceBuffer();
        else list->rewindSlice();
        int portionFrames = 0;
        for (;;) {
            const void* portion = reverse ? list->prevSliceItem(&portionFrames, nullptr, static_cast<int>(p))
                                        : list->nextSliceItem(&portionFrames, nullptr, static_cast<int>(p));
            if (portion == nullptr || portionFrames <= 0) break;
            // A slice can span several list buffers, so each portion's output is appended behind
            // the `made` frames before it, two floats per frame.
            made += in->resamplers[p]->process(static_cast<const short*>(portion), out + size_t(made) * 2, portionFrames,
                                               reverse, highQuality, change);
        }
        // The stretcher element has one length for all pairs, so the shortest result counts and no
        // pair is read past what it produced.
        produced = p == 0 ? made : std::min(produced, made);
    }
    if (in->gradualRateChange) {
        // Sets the exact target after the ramp, so rounding in the per-frame change leaves no
        // error behind and all pairs share one rate.
        for (int32_t p = 0; p < in->stereoPairs; p++)
            in->resamplers[p]->rate.store(static_cast<float>(in->resampleRateTarget), std::memory_order_relaxed);
        in->gradualRateChange = false;
    }
    return produced;
}

// After a loop wrap, the first frames blend from the last frame before it.
void crossfadeAfterWrap(processorInternals* in, void* const* buffers, int32_t produced) {
    const int32_t m = std::min(jumpCrossfadeFrames, produced);
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        auto* out = static_cast<float*>(buffers[p]);
        for (int32_t i = 0; i < m; i++) {
            // The weight stays strictly between 0 and 1: over 8 frames the new audio enters at 1/9
            // and reaches 8/9, and the frame after the blend is entirely new.
            const float w = float(i + 1) / float(m + 1);
            out[2 * i] = in->jumpLastFrame[p][0] * (1.0f - w) + out[2 * i] * w;
            out[2 * i + 1] = in->jumpLastFrame[p][1] * (1.0f - w) + out[2 * i + 1] * w;
        }
    }
}

// Saves resampled samples from before the stretcher, the same stage at which crossfadeAfterWrap
// blends them in. `produced` must be above 0, which renderStep checks.
void keepLastFrames(processorInternals* in, void* const* buffers, int32_t produced) {
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        const auto* out = static_cast<const float*>(buffers[p]);
        in->jumpLastFrame[p][0] = out[2 * (produced - 1)];
        in->jumpLastFrame[p][1] = out[2 * (produced - 1) + 1];
    }
}

// Moves the read position to a wrap target: within the read list when it holds it, else from a
// cache slot; otherwise the list empties and the reading side is asked for it.
void wrapReadPosition(processorInternals* in, int32_t frame) {
    AudiopointerList* list = in->readList;
    const int32_t start = list->getPositionFrames(), end = list->getNextPositionFrames();
    // The edges differ by direction, since reverse play reads the frames before the position. For
    // a list spanning 1000 to 2000, position 2000 is held in reverse but not forward.
    const bool held = list->getLengthFrames() > 0 &&
                      (in->reverseInternal ? start < frame && frame <= end : start <= frame && frame < end);
    in->readPositionFrame = frame;
    if (held) return;
    AudiopointerList* cached = positionBufferedAUTHREAD(in, frame);
    list->clear();
    // The list is emptied first because elements may only be added where they touch it. The second
    // test keeps the emptied list from being copied into itself.
    if (cached != nullptr && cached != list) cached->copyAllBuffersTo(list);
}

// This stop comes from rendering, not from a command, so the shared play request is cleared along
// with the internal state. Bends and waiting starts are dropped too.
void stopAtEnd(processorInternals* in) {
    setPlayingAUTHREAD(in, false);
    setFlag(in->shared->playRequested, false);
    dropBendAUTHREAD(in);
    dropWaitingStartsAUTHREAD(in);
    setFlag(in->shared->eofRecently, true);
}

// A counted loop after its last pass: the loop is left and playback goes on past its end.
void leaveLoopAfterLastPass(processorInternals* in) { resetLoopRangeAUTHREADLCK(in); }

// Reaching the end of the playable range (loop, start or end of the source) while rendering.
// False when rendering stops for this block.
bool reachEndOfRange(processorInternals* in) {
    if (in->reverseInternal) {
        if (in->readPositionFrame > loopStartOf(in)) return true;
        // Turning round takes precedence over an active loop. The position stays where it is and
        // the next step reads forward from the same frame.
        if (in->player->switchToForwardAtStart.load(std::memory_order_relaxed) && !in->scratchingInternal) {
            in->reverseInternal = false;
            setFlag(in->shared->reverse, false);
            return true;
        }
        if (in->loopActive) {
            wrapReadPosition(in, loopEndOf(in));
            in->jumped = in->playingInternal;
            return true;
        }
        // Reverse play at the start without a loop only ends this block's rendering; stopAtEnd is
        // not called, so the playing state remains.
        return false;
    }
    if (in->readPositionFrame < loopEndOf(in)) return true;
    // Scratching wraps to the start of the range even without an active loop, and so never reaches
    // the stop below.
    if (in->scratchingInternal) {
        wrapReadPosition(in, std::max(loopStartOf(in), 0));
        in->jumped = true;
        return true;
    }
    if (in->loopActive) {
        handleSyncEventAUTHREAD(in, true);
        // A count of 0 from the outset means looping without limit. A count of 3 wraps at the
        // first two ends, leaving 2 and then 1, and at the third end reaches 0 and leaves the
        // loop.
        if (in->loopPassesLeft > 0 && --in->loopPassesLeft == 0) {
            leaveLoopAfterLastPass(in);
            return true;
        }
        wrapReadPosition(in, loopStartOf(in));
        // Arms the crossfade for the next step, which blends in the frame saved by keepLastFrames;
        // this is skipped if playback is no longer on.
        in->jumped = in->playingInternal;
        return true;
    }
    if (in->player->loopOnEOF.load(std::memory_order_relaxed)) {
        setFlag(in->shared->eofRecently, false);
        wrapReadPosition(in, std::max(loopStartOf(in), 0));
        return true;
    }
    stopAtEnd(in);
    return false;
}

// One rendering step; false when rendering stops for this block.
bool renderStep(processorInternals* in, int32_t missing, bool fadeOnly) {
    prepareStretcher(in);
    // During a gradual change the lower of the two rates is used, because it yields the most
    // output and so sizes the buffers for the worst case.
    const double rate = std::min(in->resampleRateTarget, double(in->resamplers[0]->rate.load(std::memory_order_relaxed)));
    // A rate that is not positive and finite counts as 1, which keeps the division below defined.
    const double r = rate > 0.0 && std::isfinite(rate) ? rate : 1.0;
    const int32_t n = stepFrames(in, missing, r);
    if (n == 0 || !sliceReadList(in, n)) return false;

    // At r 0.5, 100 source frames give 200 + 2 output frames. At 8 bytes per stereo float frame
    // plus the spare bytes, that asks for 2640 bytes.
    const double outFrames = (r < 1.0 ? n / r : double(n)) + 2.0;
    const unsigned bytes = static_cast<unsigned>(std::min(outFrames * 8.0 + spareStepBytes, 16000000.0));
    void* buffers[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        buffers[p] = AudiobufferPool::getBuffer(bytes);
        if (buffers[p] == nullptr) {
            // The read position has not moved yet, so a later block can try the same source frames
            // again.
            releaseAll(buffers, p);
            return false;
        }
    }
    const int32_t before = in->readPositionFrame;
    const int32_t produced = resampleSlice(in, buffers, n);
    in->readPositionFrame = in->reverseInternal ? before - n : before + n;
    const bool atEnd = in->reverseInternal ? in->readPositionFrame <= loopStartOf(in) : in->readPositionFrame >= loopEndOf(in);
    if (produced > 0) {
        // The crossfade and the saving of the last frame must happen before advancedProcess, after
        // which the buffers belong to the stretcher.
        if (in->jumped) {
            crossfadeAfterWrap(in, buffers, produced);
            in->jumped = false;
        } else if (atEnd) {
            keepLastFrames(in, buffers, produced);
        }
        // Besides the samples, the element carries its source start and a signed source length,
        // negative in reverse; consumeOutput uses these to turn output back into a source
        // position.
        AudiopointerlistElement element{{buffers[0], buffers[1], buffers[2], buffers[3]},
                                        0,
                                        produced,
                                        before,
                                        static_cast<float>(in->reverseInternal ? -n : n)};
        in->stretcher->advancedProcess(&element);  // takes over the buffers
    } else {
        releaseAll(buffers, in->stereoPairs);
    }
    // A fading tail does not wrap, turn round or stop the player; it simply ends where the range
    // does.
    if (fadeOnly) return !atEnd;
    return reachEndOfRange(in);
}

// Renders until the stretcher holds `wanted` frames; returns the frames it holds (at most wanted).
int32_t render(processorInternals* in, int32_t wanted, bool fadeOnly) {
    for (int32_t step = 0; step < maximumSteps; step++) {
        const int32_t have = in->stretcher->getOutputLengthFrames();
        if (have >= wanted) break;
        if (!fadeOnly && !in->playingInternal) break;  // stopped at the end
        if (!renderStep(in, wanted - have, fadeOnly)) break;
    }
    // Output beyond `wanted` stays in the stretcher for the next block. A result below `wanted`
    // tells the caller that the block could not be filled.
    return std::min(in->stretcher->getOutputLengthFrames(), wanted);
}

// ---- output ----------------------------------------------------------------------------------------

// How one pair's contribution is shaped: a volume ramp, optionally a crossfade from the previous
// block's last frame over the first 64 frames, and optionally a 64-frame fade-out.
struct contributionShape {
    float gainStart = 1.0f;
    float gainStep = 0.0f;
    bool crossfadeHead = false;
    float lastLeft = 0.0f, lastRight = 0.0f;
    // Counted in frames from the start of the contribution; a negative value means no fade-out.
    int32_t fadeOutFrom = -1;
};

inline bool inWindow(int32_t i, int32_t from) { return from >= 0 && i >= from && i < from + clickFadeFrames; }

void shapedFrame(const float* source, float* out, int32_t i, bool mix, const contributionShape& s, float* last) {
    // The gain follows from the frame's index in the whole contribution, so the ramp continues
    // unbroken across portions.
    const float gain = s.gainStart + static_cast<float>(i) * s.gainStep;
    float left = source[0] * gain, right = source[1] * gain;
    if (s.crossfadeHead && i < clickFadeFrames) {
        left = s.lastLeft * rampOut64[size_t(i)] + left * rampIn64[size_t(i)];
        right = s.lastRight * rampOut64[size_t(i)] + right * rampIn64[size_t(i)];
    }
    if (inWindow(i, s.fadeOutFrom)) {
        left *= rampOut64[size_t(i - s.fadeOutFrom)];
        right *= rampOut64[size_t(i - s.fadeOutFrom)];
    }
    out[0] = mix ? out[0] + left : left;
    out[1] = mix ? out[1] + right : right;
    // Keeps this player's own contribution, not the mixed sum, so a later fade continues only what
    // this player added.
    last[0] = left;
    last[1] = right;
}

// Frames [i, i + count) of a portion: shaped one by one inside the fade windows, else in bulk.
void writePortion(const float* source, float* out, int32_t i, int32_t count, bool mix, const contributionShape& s, float* last) {
    const int32_t end = i + count;
    while (i < end) {
        const bool windowed = (s.crossfadeHead && i < clickFadeFrames) || inWindow(i, s.fadeOutFrom);
        if (windowed) {
            shapedFrame(source, out, i, mix, s, last);
            source += 2;
            out += 2;
            i++;
            continue;
        }
        int32_t run = end - i;
        // A bulk run stops where the fade-out begins. With 512 frames, a head crossfade and a
        // fade-out from 448, frames 0 to 63 and 448 to 511 are shaped singly and 64 to 447 go out
        // in one run.
        if (s.fadeOutFrom > i) run = std::min(run, s.fadeOutFrom - i);
        const float gain = s.gainStart + static_cast<float>(i) * s.gainStep;
        if (mix) ChangeVolumeAdd(source, out, gain, s.gainStep, static_cast<unsigned>(run));
        else ChangeVolume(source, out, gain, s.gainStep, static_cast<unsigned>(run));
        // The gain of the run's last frame is run - 1 steps after its first, so the saved samples
        // match what shapedFrame would have kept.
        const float lastGain = gain + static_cast<float>(run - 1) * s.gainStep;
        last[0] = source[2 * (run - 1)] * lastGain;
        last[1] = source[2 * (run - 1) + 1] * lastGain;
        source += size_t(run) * 2;
        out += size_t(run) * 2;
        i += run;
    }
}

// Writes `count` frames of pair p's stretcher output at `out`; returns its last frame.
void writeContribution(processorInternals* in, int32_t p, float* out, int32_t count, bool mix, const contributionShape& s) {
    AudiopointerList* list = in->stretcher->outputList;
    // Returning early leaves the pair's last samples untouched; finishUnfilledBlock relies on this
    // to fade them when nothing was taken.
    if (count <= 0 || !list->makeSlice(0, count)) return;
    float last[2] = {0.0f, 0.0f};
    int32_t i = 0;
    int portionFrames = 0;
    while (const void* portion = list->nextSliceItem(&portionFrames, nullptr, static_cast<int>(p))) {
        if (portionFrames <= 0) break;
        writePortion(static_cast<const float*>(portion), out + size_t(i) * 2, i, portionFrames, mix, s, last);
        i += portionFrames;
    }
    in->lastLeft[p] = last[0];
    in->lastRight[p] = last[1];
}

// Silence: written when replacing, nothing when mixing.
void writeSilence(float* out, int32_t frames, bool mix) {
    if (!mix && frames > 0) std::memset(out, 0, sizeof(float) * 2 * size_t(frames));
}

void fadeLastToZero(processorInternals* in, int32_t p, float* out, int32_t frames, bool mix) {
    float left = in->lastLeft[p], right = in->lastRight[p];
    const int32_t n = std::min(frames, clickFadeFrames);
    // The ramp helper overwrites and writes its full length, so it serves only when replacing and
    // when the block has room. Mixing and shorter blocks use the loop, where a short block cuts
    // the ramp off early.
    if (frames >= clickFadeFrames && !mix) {
        backToZeroRamp64(&left, &right, out);
    } else {
        for (int32_t k = 0; k < n; k++) {
            const float l = std::isfinite(left) ? left * rampOut64[size_t(k)] : 0.0f;
            const float r = std::isfinite(right) ? right * rampOut64[size_t(k)] : 0.0f;
            out[2 * k] = mix ? out[2 * k] + l : l;
            out[2 * k + 1] = mix ? out[2 * k + 1] + r : r;
        }
    }
    writeSilence(out + size_t(n) * 2, frames - n, mix);
    in->lastLeft[p] = in->lastRight[p] = 0.0f;
}

// After a jump with andStop: the last samples fade linearly to 0 across the block.
void fadeLastAcrossBlock(processorInternals* in, int32_t p, float* out, int32_t frames, bool mix) {
    const float left = std::isfinite(in->lastLeft[p]) ? in->lastLeft[p] : 0.0f;
    const float right = std::isfinite(in->lastRight[p]) ? in->lastRight[p] : 0.0f;
    for (int32_t k = 0; k < frames; k++) {
        // Starts at exactly 1, joining the last sample without a step, and ends at 1/frames, for
        // example 1/512.
        const float g = 1.0f - float(k) / float(frames);
        out[2 * k] = mix ? out[2 * k] + left * g : left * g;
        out[2 * k + 1] = mix ? out[2 * k + 1] + right * g : right * g;
    }
    in->lastLeft[p] = in->lastRight[p] = 0.0f;
}

// The source position after the first `frames` frames of the stretcher output, which then leave it.
void consumeOutput(processorInternals* in, int32_t frames, double* position) {
    AudiopointerList* list = in->stretcher->outputList;
    if (frames <= 0 || !list->makeSlice(0, frames)) return;
    // Has to be read before removeFromStart drops the frames. From 1000, portions totalling 300
    // source frames give 1300, or 700 in reverse, where lengths are negative.
    const int start = list->getSlicePositionFrames();
    double length = 0.0;
    int portionFrames = 0;
    float portionLength = 0.0f;
    while (list->nextSliceItem(&portionFrames, &portionLength, 0) != nullptr && portionFrames > 0) length += double(portionLength);
    list->removeFromStart(frames);
    // Without a known start the caller's position is left as it was, though the frames are still
    // removed.
    if (start != endlessFrame) *position = double(start) + length;
}

// Folds a position past the loop back into it; true when that moved it against the direction of play.
bool foldIntoLoop(processorInternals* in, double* position) {
    if (!in->loopActive) return false;
    const double start = loopStartOf(in), end = loopEndOf(in), length = end - start;
    if (!(length > 0.0)) return false;
    // For a loop from 1000 to 2000, position 2300 becomes 1300. The tiny addend makes a position
    // of exactly 2000 move one whole length too, to 1000.
    if (!in->reverseInternal && *position >= end) {
        *position -= length * std::ceil((*position - end + 1e-9) / length);
        *position = std::max(*position, start);
        return true;
    }
    // In reverse, 900 becomes 1900 in the same loop; a position exactly at the start stays.
    if (in->reverseInternal && *position < start) {
        *position += length * std::ceil((start - *position) / length);
        *position = std::min(*position, end);
        return true;
    }
    return false;
}

void updatePosition(processorInternals* in, int32_t consumed) {
    if (consumed <= 0) return;
    double position = in->playPositionFrames;
    consumeOutput(in, consumed, &position);
    // The read position wrapped earlier, when the source was read. This is the later moment when
    // the output itself crosses the loop's edge.
    if (foldIntoLoop(in, &position) && in->player->syncMode.load(std::memory_order_relaxed) == 2 && !in->scratchingInternal)
        in->syncStartState = 1;
    in->playPositionFrames = position;
    publishPositionAUTHREAD(in);
}

void applyLaterLoop(processorInternals* in) {
    // Waits for the play position, not the read position, so the loop is set once output has
    // reached its start.
    if (!in->laterLoopPending || in->playPositionFrames < in->laterLoopStart) return;
    in->laterLoopPending = false;
    setLoopRangeAUTHREADLCK(in, in->laterLoopStart, in->laterLoopEnd, in->laterLoopPasses, true);
}

// ---- the block -------------------------------------------------------------------------------------

struct blockPlan {
    int32_t frames = 0;      // the block
    int32_t offset = 0;      // frames of waiting silence in front (synchronised start)
    int32_t wanted = 0;      // frames after them
    bool waitingWhole = false;
    bool mix = false;
};

// The block's plan: how much of it is the waiting silence of a synchronised start, and how much
// is rendered.
blockPlan planBlock(processorInternals* in, uint32_t frames, bool mix) {
    blockPlan plan;
    plan.frames = static_cast<int32_t>(frames);
    plan.mix = mix;
    // With 700 frames to wait and blocks of 512, the first block is all silence and leaves 188;
    // the second has offset 188 and 324 wanted frames. A wait of exactly one block leaves 0, and
    // the next block starts at its first frame.
    if (in->framesUntilSyncStart >= plan.frames) {
        in->framesUntilSyncStart -= plan.frames;
        in->status->msUntilSyncStart.store(in->framesUntilSyncStart * in->outputMsPerFrame, std::memory_order_relaxed);
        plan.waitingWhole = true;
        return plan;
    }
    if (in->framesUntilSyncStart > 0) {
        plan.offset = in->framesUntilSyncStart;
        clearSyncStartCountdownAUTHREAD(in);
    }
    plan.wanted = plan.frames - plan.offset;
    return plan;
}

bool inPlayableRange(const processorInternals* in) {
    // In reverse the start itself still counts, so a player standing there can play out what the
    // stretcher holds although no step has room.
    return in->reverseInternal ? in->readPositionFrame >= loopStartOf(in) : in->readPositionFrame < loopEndOf(in);
}

float targetVolume(const processorInternals* in, int32_t p, const float* volumes) {
    if (in->motionEndedInBlock) return 0.0f;
    if (in->resamplers[p]->rate.load(std::memory_order_relaxed) <= float(silentResampleRate)) return 0.0f;
    return volumes[p];
}

// Writes the rendered frames of every pair with their volume ramps and fades.
void writeRendered(processorInternals* in, float** outputs, const blockPlan& plan, int32_t take, const float* volumes,
                   bool fadeTail) {
    const bool head = (in->silent || in->jumpedInBlock) && take >= clickFadeFrames;
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        float* out = outputs[p] + size_t(plan.offset) * 2;
        const float target = targetVolume(in, p, volumes);
        contributionShape shape;
        // After silence there is no old level to ramp from: the gain starts at the target and the
        // head crossfade from zero does the fading in.
        shape.gainStart = in->silent ? target : in->volumes[p];
        // Callers come here only when the block is not all waiting silence, so `wanted` is at
        // least 1. The ramp spans the whole wanted part even if fewer frames are taken.
        shape.gainStep = (target - shape.gainStart) / static_cast<float>(plan.wanted);
        shape.crossfadeHead = head;
        shape.lastLeft = in->silent ? 0.0f : in->lastLeft[p];
        shape.lastRight = in->silent ? 0.0f : in->lastRight[p];
        // Callers ask for the tail fade only with at least clickFadeFrames taken, so the index is
        // not negative.
        if (fadeTail) shape.fadeOutFrom = take - clickFadeFrames;
        writeContribution(in, p, out, take, plan.mix, shape);
        in->volumes[p] = target;
    }
}

// The rest of a block that could not be filled: faded out, then silence.
void finishUnfilledBlock(processorInternals* in, float** outputs, const blockPlan& plan, int32_t take) {
    for (int32_t p = 0; p < in->stereoPairs; p++) {
        float* out = outputs[p] + size_t(plan.offset) * 2;
        // With enough frames taken, their tail has already faded to zero and only silence remains
        // to write; otherwise the last samples of the previous block are faded instead.
        if (take < clickFadeFrames) fadeLastToZero(in, p, out, plan.wanted, plan.mix);
        else writeSilence(out + size_t(take) * 2, plan.wanted - take, plan.mix);
        in->lastLeft[p] = in->lastRight[p] = 0.0f;
    }
    in->silent = true;
}

void writeLeadingSilence(processorInternals* in, float** outputs, const blockPlan& plan) {
    for (int32_t p = 0; p < in->stereoPairs; p++) writeSilence(outputs[p], plan.offset, plan.mix);
}

// Rendering while playing, and writing (or mixing) what was rendered into the outputs.
bool playBlock(processorInternals* in, float** outputs, const blockPlan& plan, const float* volumes) {
    const int32_t rendered = render(in, plan.wanted, false);
    // Trimming follows rendering so that it works from the position the steps have moved to.
    trimReadListAUTHREAD(in);
    // With 512 wanted, 300 rendered frames are all taken, 236 to 299 fade out and the rest is
    // silence; 40 rendered frames are left in the stretcher.
    const bool filled = rendered == plan.wanted;
    // Fewer than 64 frames of an unfilled block are kept for the next block, which fades them in.
    int32_t take = filled || rendered >= clickFadeFrames ? rendered : 0;
    if (!filled && take > 0 && in->motionEndedInBlock) take = clickFadeFrames;
    writeLeadingSilence(in, outputs, plan);
    writeRendered(in, outputs, plan, take, volumes, !filled && take > 0);
    // Must follow the writing, since it removes the taken frames from the stretcher's output.
    updatePosition(in, take);
    if (filled) {
        in->silent = false;
        return true;
    }
    finishUnfilledBlock(in, outputs, plan, take);
    if (in->scratchingInternal && !in->playingInternal) holdScratchAUTHREAD(in);
    return true;
}

// The first block after playback stopped: 64 more frames fade out (or the last samples do).
bool stopBlock(processorInternals* in, float** outputs, const blockPlan& plan, const float* volumes) {
    if (in->fadeOutPending) {
        for (int32_t p = 0; p < in->stereoPairs; p++) fadeLastAcrossBlock(in, p, outputs[p], plan.frames, plan.mix);
    } else if (in->motionEndedInBlock || plan.waitingWhole) {
        for (int32_t p = 0; p < in->stereoPairs; p++) fadeLastToZero(in, p, outputs[p], plan.frames, plan.mix);
    } else {
        const int32_t wanted = std::min(plan.wanted, clickFadeFrames);
        int32_t take = render(in, wanted, true);
        // Too few frames cannot carry a full fade, so none are used and finishUnfilledBlock fades
        // the last samples instead.
        if (take < clickFadeFrames) take = 0;
        writeLeadingSilence(in, outputs, plan);
        writeRendered(in, outputs, plan, take, volumes, take > 0);
        updatePosition(in, take);
        finishUnfilledBlock(in, outputs, plan, take);
    }
    in->fadeOutPending = false;
    in->silent = true;
    return true;
}

}  // namespace

// Writes clickFadeFrames stereo frames over `output`, which must have room for them, and zeroes
// the caller's samples so that the same tail is not faded twice. Non-finite samples count as 0.
void backToZeroRamp64(float* left, float* right, float* output) {
    const float l = std::isfinite(*left) ? *left : 0.0f;
    const float r = std::isfinite(*right) ? *right : 0.0f;
    for (int32_t k = 0; k < clickFadeFrames; k++) {
        output[2 * k] = l * rampOut64[size_t(k)];
        output[2 * k + 1] = r * rampOut64[size_t(k)];
    }
    *left = *right = 0.0f;
}

// Returns whether the outputs were written. False means the player was already silent and the
// buffers are untouched, so the caller must not take their content as audio from this block.
bool renderBlockAUTHREADLCK(processorInternals* in, float** outputs, bool mix, uint32_t frames, const float* volumes) {
    const blockPlan plan = planBlock(in, frames, mix);
    bool wrote = false;
    const bool canPlay = !plan.waitingWhole && in->playingInternal && in->readList->getLengthFrames() > 0 &&
                         inPlayableRange(in);
    if (canPlay) {
        wrote = playBlock(in, outputs, plan, volumes);
    } else if (!in->silent) {
        wrote = stopBlock(in, outputs, plan, volumes);
    } else {
        // Already silent, so there is nothing left to fade and a pending fade-out lapses.
        in->fadeOutPending = false;
        trimReadListAUTHREAD(in);
        if (in->scratchingInternal && !in->playingInternal) holdScratchAUTHREAD(in);
    }
    // Comes after the block has moved the play position, so a waiting loop takes effect between
    // blocks and not in the middle of rendering.
    applyLaterLoop(in);
    handleSyncEventAUTHREAD(in, false);
    return wrote;
}

}  // namespace Fulgor
