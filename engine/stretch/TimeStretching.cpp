// see TimeStretching.h
//
// IMPLEMENTATION NOTES
// - One frame: analyse every pair (pair 0 makes the input slice), run the transient detector on
//   the summed magnitudes, decide the synthesis hop u from the drift, reset or propagate phases,
//   remap the spectrum when the pitch moves, synthesise u frames per pair into fresh pool
//   buffers, apply the start or stop blend, append to outputList, advance the input by the
//   analysis hop (by u while a plain start outputs dry input at rate 1).
// - Phases are in cycles (the frequency-domain stage runs with valueOfPi 0.5, polar form). The
//   accumulated synthesis phases are kept to their fractional part: whole cycles change nothing,
//   and an ever-growing float would lose the fraction after a few minutes.
// - Drift: the sum over frames of (u - ideal hop). The next hop is pulled back by drift x
//   driftScale, so the output stays within a few frames of input / rate.
// - With midSide the input is converted to (L + R, L - R) when it enters and converted back after
//   synthesis; the frequency-domain input and the captured start frames hold mid/side.
#include "stretch/TimeStretching.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/SampleOps.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/AlignedMemory.h"
#include "stretch/FormantCorrector.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretchingAudioCurve.h"

namespace Fulgor {

namespace {

constexpr float kValueOfPi = 0.5f;  // phases in cycles
constexpr float kMaximumRate = 4.0f;
constexpr int kMaximumCents = 2400;
// The lowest rate whose ideal synthesis hop (N/32 / rate) still fits the largest hop of N/2:
// below it the output would fall ever further behind input / rate.
constexpr float kLowestProducibleRate = 1.0f / 16.0f;
// Frequency compression runs on frequencies up to this; keeps -10 x F inside int32.
constexpr int kMaximumCompressionFrequency = 1000000;
// Synthesised frames pending at once for the smallest synthesis hop any rate can take: half the
// ideal hop at rate 2 (N/4 in, N/8 out) or rate 4 (N/2 in, N/8 out) is N/16. With fewer overlap
// slots the frequency-domain stage takes over a slot whose frame is not yet fully output.
constexpr unsigned int kLargestOverlap = 16;
constexpr double kAlignmentFrames = 6879.6;  // start alignment: trunc(6879.6 x r x (r - 1)^2)
constexpr int kCounterFloor = -1000000;      // idle counters stop here instead of overflowing
constexpr int kMarkFirstElement = -1995;

// Clamped write-back: only replaces the value that was read, so a newer write survives.
template <typename T>
void writeBack(std::atomic<T>& field, T read, T clamped) {
    if (clamped != read || std::isnan(static_cast<double>(read))) field.compare_exchange_strong(read, clamped, std::memory_order_relaxed);
}

bool differs(float a, float b) { return !(a == b); }  // a NaN always differs

float wrapCycles(float phase) { return phase - std::nearbyint(phase); }

void releaseBuffers(AudiopointerlistElement* element, int pairs) {
    for (int p = 0; p < pairs; ++p) AudiobufferPool::releaseBuffer(element->buffers[p]);
}

void freeBuffers(timeStretchingBuffers* b) {
    float** arrays[] = {&b->previousPhaseLeft, &b->synthesisPhaseLeft, &b->previousPhaseRight,
                        &b->synthesisPhaseRight, &b->outMagnitudeLeft, &b->outMagnitudeRight,
                        &b->outPhaseLeft, &b->outPhaseRight, &b->inMagnitudeLeft, &b->inMagnitudeRight,
                        &b->inPhaseLeft, &b->inPhaseRight, &b->startFrames, &b->sourceFrequencyLeft,
                        &b->sourceFrequencyRight};
    for (float** a : arrays) {
        std::free(*a);
        *a = nullptr;
    }
}

void allocateBuffers(timeStretchingBuffers* b, int n) {
    const size_t state = static_cast<size_t>(n) + 128;  // 128 floats of slack for the vector loops
    const size_t spectrum = static_cast<size_t>(n) + 128;
    b->previousPhaseLeft = detail::alignedZeroedFloats(128, state);
    b->synthesisPhaseLeft = detail::alignedZeroedFloats(128, state);
    b->previousPhaseRight = detail::alignedZeroedFloats(128, state);
    b->synthesisPhaseRight = detail::alignedZeroedFloats(128, state);
    b->outMagnitudeLeft = detail::alignedZeroedFloats(128, spectrum);
    b->outMagnitudeRight = detail::alignedZeroedFloats(128, spectrum);
    b->outPhaseLeft = detail::alignedZeroedFloats(128, spectrum);
    b->outPhaseRight = detail::alignedZeroedFloats(128, spectrum);
    b->inMagnitudeLeft = detail::alignedZeroedFloats(128, spectrum);
    b->inMagnitudeRight = detail::alignedZeroedFloats(128, spectrum);
    b->inPhaseLeft = detail::alignedZeroedFloats(128, spectrum);
    b->inPhaseRight = detail::alignedZeroedFloats(128, spectrum);
    b->startFrames = detail::alignedZeroedFloats(128, 2 * static_cast<size_t>(n) + 128);
    b->sourceFrequencyLeft = detail::alignedZeroedFloats(128, spectrum);
    b->sourceFrequencyRight = detail::alignedZeroedFloats(128, spectrum);
}

void applySoundQuality(stretchInternals* s, uint8_t quality) {
    s->appliedSoundQuality = quality;
    const int n = s->fftSize;
    switch (quality) {
        case 2:
            s->midSide = true;
            s->adaptiveBins = false;
            s->individualBins = n / 2 - 64;
            break;
        case 1:
            s->midSide = true;
            s->adaptiveBins = true;
            s->individualBins = 64;
            break;
        default:
            s->midSide = false;
            s->adaptiveBins = false;
            s->individualBins = 64;
            break;
    }
}

void updateDriftScale(stretchInternals* s) {
    const double rate = s->samplerate > 0.0 ? s->samplerate : 1.0;
    s->driftScale = static_cast<double>(s->analysisHop) / (rate * 0.03);
}

void buildPitchMap(stretchInternals* s) {
    const PitchMapSelection selection =
        s->compressionFrequency >= 1
            ? makeCompressionMap(s->compressionFrequency, s->samplerate, s->fftSize, s->pitchMapBuffer)
            : makePitchShiftMap(s->appliedPitchShiftCents, s->pitchMapBuffer);
    s->pitchMap = selection.map;
    s->pitchMapLength = selection.length;
    s->pitchRatio = selection.ratio;
}

PitchMapSelection currentMap(const stretchInternals* s) { return {s->pitchMap, s->pitchMapLength, s->pitchRatio}; }

int inputLength(const stretchInternals* s) { return s->frequencyDomain->inputList->getLengthFrames(); }

// Converts the buffered input back from mid/side (when needed) and appends all of it to list.
void giveAllInput(stretchInternals* s, AudiopointerList* list) {
    AudiopointerList* input = s->frequencyDomain->inputList;
    if (s->midSide && input->getLengthFrames() > 0 && input->makeSlice(0, input->getLengthFrames())) {
        for (int p = 0; p < s->stereoPairs; ++p) {
            input->rewindSlice();
            for (;;) {
                int frames = 0;
                float* piece = static_cast<float*>(input->nextSliceItem(&frames, nullptr, p));
                if (piece == nullptr || frames <= 0) break;
                MidSideToStereo(piece, piece, static_cast<unsigned int>(frames));
            }
        }
    }
    input->copyAllBuffersTo(list);
}

// Blends the current slice of the input (dry) into the element's output (wet), pair by pair.
void crossFade(stretchInternals* s, AudiopointerlistElement* element, float step, float dryStart, float wetStart) {
    AudiopointerList* input = s->frequencyDomain->inputList;
    const int frames = element->lastFrame - element->firstFrame;
    for (int p = 0; p < s->stereoPairs; ++p) {
        float* out = static_cast<float*>(element->buffers[p]) + 2 * element->firstFrame;
        float wet = wetStart;
        // Mid/side dry frames (M, S) stand for (M + S, M - S): half of each.
        float dryGain = s->midSide ? dryStart * 0.5f : dryStart;
        const float dryStep = s->midSide ? step * 0.5f : step;
        input->rewindSlice();
        int written = 0;
        while (written < frames) {
            int length = 0;
            const float* dry = static_cast<const float*>(input->nextSliceItem(&length, nullptr, p));
            if (dry == nullptr || length <= 0) break;
            length = std::min(length, frames - written);
            for (int f = 0; f < length; ++f, ++written) {
                float l = dry[2 * f], r = dry[2 * f + 1];
                if (s->midSide) {
                    const float m = l, sd = r;
                    l = m + sd;
                    r = m - sd;
                }
                out[2 * written] = out[2 * written] * wet + l * dryGain;
                out[2 * written + 1] = out[2 * written + 1] * wet + r * dryGain;
                wet += step;
                dryGain -= dryStep;
            }
        }
    }
}

// Copies up to `frames` stereo frames of pair p from the start of the list's current slice into
// out; returns the frames copied (fewer when the slice is shorter).
int copySliceFrames(AudiopointerList* list, int p, float* out, int frames) {
    list->rewindSlice();
    int copied = 0;
    while (copied < frames) {
        int length = 0;
        const float* piece = static_cast<const float*>(list->nextSliceItem(&length, nullptr, p));
        if (piece == nullptr || length <= 0) break;
        length = std::min(length, frames - copied);
        std::memcpy(out + 2 * copied, piece, static_cast<size_t>(length) * 8);
        copied += length;
    }
    return copied;
}

// Replaces the element's frames by the first u frames of the input slice (dry, rate 1).
void copyDrySlice(stretchInternals* s, AudiopointerlistElement* element) {
    AudiopointerList* input = s->frequencyDomain->inputList;
    const int frames = element->lastFrame - element->firstFrame;
    for (int p = 0; p < s->stereoPairs; ++p) {
        float* out = static_cast<float*>(element->buffers[p]) + 2 * element->firstFrame;
        const int written = copySliceFrames(input, p, out, frames);
        if (s->midSide) MidSideToStereo(out, out, static_cast<unsigned int>(written));
    }
}

void restart(TimeStretching* ts, stretchInternals* s) {
    const float publicRate = ts->rate.load(std::memory_order_relaxed);
    const int32_t publicCents = ts->pitchShiftCents.load(std::memory_order_relaxed);
    if (publicRate != 1.0f || publicCents != 0) {
        s->state = stretchStarting;
        s->startFramesOutput = 0;
        s->startPending = true;
        s->inputFramesNeeded = s->fftSize;
    } else {
        s->state = stretchPassThrough;
        s->inputFramesNeeded = 0;
    }
    s->silentFrames = 0;
    s->previousSynthesisHop = 0;
    s->audioCurve->reset();
    s->previousShare = 0.0f;
    s->resetFramesLeft = 0;
    s->transientHoldoff = 0;
    s->drift = 0.0;
    s->frequencyDomain->reset();
    s->restarted = true;
}

void applyParameters(TimeStretching* ts, stretchInternals* s) {
    const float rate = ts->rate.load(std::memory_order_relaxed);
    const int32_t cents = ts->pitchShiftCents.load(std::memory_order_relaxed);
    if (rate >= 1000.0f) {  // trunc(rate) > 999: frequency compression
        const int frequency = rate >= static_cast<float>(kMaximumCompressionFrequency)
                                  ? kMaximumCompressionFrequency
                                  : static_cast<int>(rate);
        s->compressionFrequency = frequency;
        writeBack(ts->rate, rate, 1.0f);
        s->appliedRate = 1.0f;
        s->foldOnTransientsOnly = cents != 0;
        writeBack(ts->pitchShiftCents, cents, -10 * frequency);
        s->appliedPitchShiftCents = -10 * frequency;
    } else {
        s->compressionFrequency = 0;
        const int32_t clampedCents = std::clamp(cents, -kMaximumCents, kMaximumCents);
        writeBack(ts->pitchShiftCents, cents, clampedCents);
        s->appliedPitchShiftCents = clampedCents;
        const float lowest = std::max(s->minimumRate, s->fftSize == 2048 ? kLowestProducibleRate : 0.0f);
        const float clampedRate = std::isnan(rate) ? 1.0f : std::clamp(rate, lowest, kMaximumRate);
        writeBack(ts->rate, rate, clampedRate);
        s->appliedRate = clampedRate;
    }
    s->inverseRate = 1.0f / s->appliedRate;
    buildPitchMap(s);

    const int n = s->fftSize;
    const float r = s->appliedRate;
    if (r <= 0.25f)
        s->analysisHop = n / 32;
    else if (r <= 0.5f)
        s->analysisHop = n / 16;
    else if (r < 0.75f)
        s->analysisHop = n / 8;
    else if (r <= 2.0f)
        s->analysisHop = n / 4;
    else
        s->analysisHop = n / 2;
    s->hopFraction = static_cast<float>(s->analysisHop) / static_cast<float>(n);
    updateDriftScale(s);
    s->drift = 0.0;
    s->idealSynthesisHop = static_cast<double>(s->inverseRate) * s->analysisHop;
    s->minSynthesisHop = static_cast<int32_t>(std::lrint(s->idealSynthesisHop * 0.5));
    s->maxSynthesisHop = std::min<int32_t>(n / 2, static_cast<int32_t>(std::lrint(s->idealSynthesisHop * 2.0)));

    const bool unity = s->appliedRate == 1.0f && s->appliedPitchShiftCents == 0;
    switch (s->state) {
        case stretchPassThrough:
            s->state = stretchStarting;
            s->startFramesOutput = 0;
            s->startPending = true;
            s->inputFramesNeeded = std::max(0, n - inputLength(s));
            break;
        case stretchStarting:
            if (unity) {
                s->state = stretchPassThrough;
                s->inputFramesNeeded = 0;
            }
            break;
        case stretchStretching:
            if (unity) {
                s->state = stretchStopping;
                s->stopFramesLeft = n / 2;
            }
            break;
        case stretchStopping:
            if (!unity) s->state = stretchStretching;
            break;
        default:
            break;
    }

    const float strength = ts->formantCorrection.load(std::memory_order_relaxed);
    const float clampedStrength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
    writeBack(ts->formantCorrection, strength, clampedStrength);
    s->appliedFormantCorrection = clampedStrength;
    s->formantCorrector->adjust(s->appliedPitchShiftCents, s->appliedFormantCorrection);
}

// Phase reset on a transient: the analysis phases go out unchanged and seed the state.
void resetPhases(stretchInternals* s, const float* phase, float* previous, float* synthesis) {
    const int half = s->fftSize / 2;
    const int individual = std::min(s->individualBins, half);
    for (int k = 0; k < individual; ++k) previous[k] = synthesis[k] = phase[k];
    for (int b = individual, j = individual; b < half; b += 4, ++j) previous[j] = synthesis[j] = phase[b];
}

// One bin's phase advance, unwrapped to the multiple of a cycle nearest the expected advance.
// Returns the unwrapped advance in cycles.
inline float propagate(float phase, float& previous, float& synthesis, float expected, float factor) {
    float d = phase - previous;
    previous = phase;
    d += std::trunc(expected - d + 0.5f);
    synthesis = wrapCycles(synthesis + factor * d);
    return d;
}

// Propagates the phases of one channel. With frequency, also stores each bin's measured frequency
// in bins (a group of four shares its first bin's, so that the group moves as one in the remap).
void vocodePhases(stretchInternals* s, float* phase, float* previous, float* synthesis, float factor,
                  float* frequency) {
    const int half = s->fftSize / 2;
    const int individual = std::min(s->individualBins, half);
    const float hopFraction = s->hopFraction;
    const float binsPerCycle = 1.0f / hopFraction;
    for (int k = 0; k < individual; ++k) {
        const float d = propagate(phase[k], previous[k], synthesis[k], hopFraction * static_cast<float>(k), factor);
        phase[k] = synthesis[k];
        if (frequency != nullptr) frequency[k] = d * binsPerCycle;
    }
    for (int b = individual, j = individual; b < half; b += 4, ++j) {
        const float before = phase[b];
        const float d = propagate(before, previous[j], synthesis[j], hopFraction * static_cast<float>(b), factor);
        const float delta = synthesis[j] - before;
        const int end = std::min(b + 4, half);
        for (int k = b; k < end; ++k) phase[k] += delta;
        if (frequency != nullptr)
            for (int k = b; k < end; ++k) frequency[k] = d * binsPerCycle;
    }
}

}  // namespace

TimeStretching::TimeStretching(unsigned int samplerateHz, float minimumRate)
    : rate(1.0f),
      pitchShiftCents(0),
      samplerate(samplerateHz),
      soundQuality(1),
      formantCorrection(0.0f),
      alignedStart(true),
      outputList(nullptr),
      internals(new stretchInternals{}) {
    stretchInternals* s = internals;
    if (minimumRate == -1.0f) {
        s->fftSize = 512;
        s->log2Size = 9;
        s->minimumRate = 0.75f;
    } else {
        s->fftSize = 2048;
        s->log2Size = 11;
        s->minimumRate = std::isnan(minimumRate) ? 0.75f : std::clamp(minimumRate, 0.01f, 0.75f);
    }
    AudiobufferPool::initialize();
    outputList = new AudiopointerList(8, 256);
    s->formantCorrector = new formantCorrector(s->fftSize);
    applySoundQuality(s, soundQuality.load(std::memory_order_relaxed));
    s->inverseRate = 1.0f;
    s->samplerate = static_cast<double>(samplerateHz);
    s->pitchMapBuffer = static_cast<int16_t*>(detail::alignedAllocOrAbort(128, pitchMapBins * sizeof(int16_t)));
    std::memset(s->pitchMapBuffer, 0, pitchMapBins * sizeof(int16_t));

    const float m = s->minimumRate;
    const unsigned int overlapByMinimumRate = m <= 0.25f ? 32 : m <= 0.5f ? 16 : m < 0.75f ? 8 : 4;
    const unsigned int maxOverlap = std::max(overlapByMinimumRate, kLargestOverlap);
    s->frequencyDomain = new FrequencyDomain(static_cast<unsigned int>(s->log2Size), maxOverlap);
    s->audioCurve = new FulgorTimeStretchingAudioCurve(static_cast<unsigned int>(s->fftSize));
    s->detectorSumLeft = detail::alignedZeroedFloats(128, static_cast<size_t>(s->fftSize / 4) + 128);
    s->detectorSumRight = detail::alignedZeroedFloats(128, static_cast<size_t>(s->fftSize / 4) + 128);

    s->restarted = true;
    applyParameters(this, s);
    s->state = stretchPassThrough;
    s->inputFramesNeeded = 0;
    setStereoPairs(1, false);
}

TimeStretching::~TimeStretching() {
    stretchInternals* s = internals;
    delete s->audioCurve;
    delete s->frequencyDomain;
    std::free(s->pitchMapBuffer);
    std::free(s->detectorSumLeft);
    std::free(s->detectorSumRight);
    for (int p = 0; p < s->allocatedPairs; ++p) freeBuffers(&s->pairBuffers[p]);
    std::free(s->pairBuffers);
    delete s->formantCorrector;
    delete s;
    delete outputList;
}

void TimeStretching::setStereoPairs(unsigned int numPairs, bool dontShrink) {
    stretchInternals* s = internals;
    const int pairs = static_cast<int>(std::clamp(numPairs, 1u, 4u));
    if (pairs == s->stereoPairs) return;
    s->stereoPairs = pairs;
    const bool keep = dontShrink && pairs < s->allocatedPairs;
    if (!keep) {
        for (int p = pairs; p < s->allocatedPairs; ++p) freeBuffers(&s->pairBuffers[p]);
        auto* resized = static_cast<timeStretchingBuffers*>(
            std::realloc(s->pairBuffers, sizeof(timeStretchingBuffers) * static_cast<size_t>(pairs)));
        if (resized == nullptr) std::abort();
        s->pairBuffers = resized;
        for (int p = s->allocatedPairs; p < pairs; ++p) allocateBuffers(&s->pairBuffers[p], s->fftSize);
        s->allocatedPairs = pairs;
    }
    s->frequencyDomain->setStereoPairs(static_cast<unsigned int>(pairs), keep);
}

void TimeStretching::reset() {
    restart(this, internals);
    outputList->clear();
}

void TimeStretching::addInput(const float* input, int numberOfFrames) {
    AudiopointerlistElement element;
    if (!copyStereoIntoPoolElement(input, numberOfFrames, element)) return;
    advancedProcess(&element);
}

bool TimeStretching::getOutput(float* output, int numberOfFrames) {
    if (numberOfFrames <= 0) return true;
    if (outputList->getLengthFrames() < numberOfFrames) return false;
    if (!outputList->makeSlice(0, numberOfFrames)) return false;
    int copied = 0;
    while (copied < numberOfFrames) {
        int frames = 0;
        const float* piece = static_cast<const float*>(outputList->nextSliceItem(&frames, nullptr, 0));
        if (piece == nullptr || frames <= 0) break;
        frames = std::min(frames, numberOfFrames - copied);
        std::memcpy(output + 2 * copied, piece, static_cast<size_t>(frames) * 8);
        copied += frames;
    }
    outputList->removeFromStart(numberOfFrames);
    return true;
}

int TimeStretching::getOutputLengthFrames() const { return std::max(0, outputList->getLengthFrames()); }
int TimeStretching::getNumberOfInputFramesNeeded() const { return internals->inputFramesNeeded; }

void TimeStretching::removeFramesFromInputBuffersEnd(unsigned int numberOfFrames) {
    internals->frequencyDomain->inputList->removeFromEnd(static_cast<int>(std::min(numberOfFrames, unsigned(INT_MAX))));
}

void TimeStretching::advancedProcess(AudiopointerlistElement* input) {
    stretchInternals* s = internals;
    FrequencyDomain* fd = s->frequencyDomain;
    AudiopointerList* fdInput = fd->inputList;
    const int n = s->fftSize;
    const int half = n / 2;

    const uint8_t quality = soundQuality.load(std::memory_order_relaxed);
    if (quality != s->appliedSoundQuality) applySoundQuality(s, quality);

    const uint32_t rateHz = samplerate.load(std::memory_order_relaxed);
    if (static_cast<double>(rateHz) != s->samplerate) {
        s->samplerate = static_cast<double>(rateHz);
        if (s->compressionFrequency >= 1) buildPitchMap(s);
        updateDriftScale(s);
    }

    if (differs(rate.load(std::memory_order_relaxed), s->appliedRate) ||
        pitchShiftCents.load(std::memory_order_relaxed) != s->appliedPitchShiftCents ||
        differs(formantCorrection.load(std::memory_order_relaxed), s->appliedFormantCorrection))
        applyParameters(this, s);

    if (s->state == stretchPassThrough) {
        if (fdInput->getLengthFrames() > 0) {
            giveAllInput(s, outputList);
            restart(this, s);
        }
        s->inputFramesNeeded = 0;
        outputList->append(input);
        releaseBuffers(input, s->stereoPairs);
        s->drift = 0.0;
        s->previousShare = 0.0f;
        s->resetFramesLeft = s->transientHoldoff = 0;
        s->previousSynthesisHop = s->analysisHop;
        return;
    }

    if (s->midSide) {
        const int frames = input->lastFrame - input->firstFrame;
        for (int p = 0; p < s->stereoPairs && frames > 0; ++p) {
            float* data = static_cast<float*>(input->buffers[p]);
            if (data != nullptr)
                StereoToMidSide(data + 2 * input->firstFrame, data + 2 * input->firstFrame, static_cast<unsigned int>(frames));
        }
    }
    fd->addAudiopointerlistElement(input);

    // Read once: the field may change while this call runs.
    const bool aligned = alignedStart.load(std::memory_order_relaxed);
    if (aligned && s->state == stretchStarting && s->startPending && fdInput->getLengthFrames() >= n) {
        s->startPending = false;
        if (fdInput->makeSlice(0, n)) {
            for (int p = 0; p < s->stereoPairs; ++p) {
                float* store = s->pairBuffers[p].startFrames;
                const int copied = copySliceFrames(fdInput, p, store, n);
                if (copied < n) std::memset(store + 2 * copied, 0, static_cast<size_t>(n - copied) * 8);
            }
        }
        // Line the stretched signal up with the dry start: drop input when speeding up, put
        // silence in front when slowing down.
        if (s->appliedRate > 1.0f) {
            const double f = static_cast<double>(s->inverseRate);
            fdInput->removeFromStart(static_cast<int>(std::trunc(kAlignmentFrames * f * (f * f - 2.0 * f + 1.0))));
        } else {
            const double r = static_cast<double>(s->appliedRate);
            const int g = static_cast<int>(std::trunc(kAlignmentFrames * r * (r * r - 2.0 * r + 1.0)));
            if (g > 0) {
                AudiopointerlistElement silence{};
                for (int p = 0; p < s->stereoPairs; ++p) {
                    void* buffer = AudiobufferPool::getBuffer(static_cast<unsigned int>(g) * 8);
                    if (buffer == nullptr) {
                        releaseBuffers(&silence, p);
                        s->inputFramesNeeded = std::max(0, n - fdInput->getLengthFrames());
                        return;
                    }
                    std::memset(buffer, 0, static_cast<size_t>(g) * 8);
                    silence.buffers[p] = buffer;
                }
                silence.firstFrame = kMarkFirstElement;
                silence.lastFrame = g;
                silence.positionFrames = fdInput->getLengthFrames() > 0 ? fdInput->getPositionFrames() : 0;
                silence.lengthSamples = 0.1f;
                fd->addAudiopointerlistElement(&silence);
            }
        }
    }

    const int pairs = s->stereoPairs;
    const bool shifting = s->appliedPitchShiftCents != 0;
    timeStretchingBuffers* buffers = s->pairBuffers;
    auto analysisMagnitudeLeft = [&](int p) { return shifting ? buffers[p].inMagnitudeLeft : buffers[p].outMagnitudeLeft; };
    auto analysisMagnitudeRight = [&](int p) { return shifting ? buffers[p].inMagnitudeRight : buffers[p].outMagnitudeRight; };
    auto analysisPhaseLeft = [&](int p) { return shifting ? buffers[p].inPhaseLeft : buffers[p].outPhaseLeft; };
    auto analysisPhaseRight = [&](int p) { return shifting ? buffers[p].inPhaseRight : buffers[p].outPhaseRight; };

    // The loop ends when the input runs short: each pass consumes at least one frame.
    while (fd->timeDomainToFrequencyDomain(analysisMagnitudeLeft(0), analysisMagnitudeRight(0), analysisPhaseLeft(0),
                                           analysisPhaseRight(0), kValueOfPi, false, 0)) {
        for (int p = 1; p < pairs; ++p)
            (void)fd->timeDomainToFrequencyDomain(analysisMagnitudeLeft(p), analysisMagnitudeRight(p),
                                                  analysisPhaseLeft(p), analysisPhaseRight(p), kValueOfPi, false, p);

        // Transient detector over the lower quarter, summed over pairs.
        const float* detectLeft = analysisMagnitudeLeft(0);
        const float* detectRight = analysisMagnitudeRight(0);
        if (pairs > 1) {
            const int quarter = n / 4;
            for (int k = 0; k < quarter; ++k) {
                float l = 0.0f, r = 0.0f;
                for (int p = 0; p < pairs; ++p) {
                    l += analysisMagnitudeLeft(p)[k];
                    r += analysisMagnitudeRight(p)[k];
                }
                s->detectorSumLeft[k] = l;
                s->detectorSumRight[k] = r;
            }
            detectLeft = s->detectorSumLeft;
            detectRight = s->detectorSumRight;
        }
        bool silent = false, transient = false;
        const float g = s->audioCurve->process(detectLeft, detectRight, &silent, &transient, nullptr);

        // Transient decision.
        const bool candidate = g > 0.35f && (transient || g > 1.1f * s->previousShare);
        s->previousShare = g;
        bool reset;
        if ((candidate && (s->resetFramesLeft >= 1 ? s->restarted : (s->transientHoldoff <= 0 || s->restarted))) ||
            (!candidate && s->restarted)) {
            s->resetFramesLeft = !s->midSide ? 1 : g > 0.8f ? 3 : g > 0.5f ? 2 : 1;
            const float hopSeconds = static_cast<float>(s->analysisHop) / static_cast<float>(std::max(s->samplerate, 1.0));
            s->transientHoldoff = static_cast<int32_t>(std::min(std::trunc(0.15f / hopSeconds), 1e6f));
            reset = true;
        } else {
            s->transientHoldoff = std::max(s->transientHoldoff - 1, kCounterFloor);
            reset = s->resetFramesLeft >= 2;
            s->resetFramesLeft = std::max(s->resetFramesLeft - 1, kCounterFloor);
        }

        // Synthesis hop from the drift, smoothed against the previous hop.
        const double target = s->idealSynthesisHop - s->drift * s->driftScale;
        int u;
        if (!(target >= static_cast<double>(s->minSynthesisHop)))
            u = s->minSynthesisHop;
        else
            u = static_cast<int>(std::min(std::trunc(target), static_cast<double>(s->maxSynthesisHop)));
        if (s->previousSynthesisHop != 0) {
            const int p = s->previousSynthesisHop;
            const int d = std::abs(p - u);
            if (d < 5)
                u = p;
            else if (d < 20)
                u = p < u ? p + 1 : p - 1;
        }
        u = std::clamp(u, 1, half);
        s->drift += static_cast<double>(u) - s->idealSynthesisHop;

        s->silentFrames = silent ? std::min(s->silentFrames + 1, INT_MAX - 1) : 0;

        // Shifts beyond an octave remap by the measured frequencies, which only propagated frames
        // have; a frame with reset phases goes through the map.
        bool followFrequencies = false;
        if (reset || s->silentFrames >= n / s->analysisHop) {
            if (s->adaptiveBins) s->individualBins = s->appliedRate >= 0.8f ? 64 : n / 4;
            for (int p = 0; p < pairs; ++p) {
                resetPhases(s, analysisPhaseLeft(p), buffers[p].previousPhaseLeft, buffers[p].synthesisPhaseLeft);
                resetPhases(s, analysisPhaseRight(p), buffers[p].previousPhaseRight, buffers[p].synthesisPhaseRight);
            }
        } else {
            float factor = static_cast<float>(s->previousSynthesisHop != 0 ? s->previousSynthesisHop : u) /
                           static_cast<float>(s->analysisHop);
            if (shifting && s->compressionFrequency == 0) {
                factor *= s->pitchRatio;
                followFrequencies = remapFollowsFrequencies(s->pitchRatio);
            }
            for (int p = 0; p < pairs; ++p) {
                timeStretchingBuffers& b = buffers[p];
                vocodePhases(s, analysisPhaseLeft(p), b.previousPhaseLeft, b.synthesisPhaseLeft, factor,
                             followFrequencies ? b.sourceFrequencyLeft : nullptr);
                vocodePhases(s, analysisPhaseRight(p), b.previousPhaseRight, b.synthesisPhaseRight, factor,
                             followFrequencies ? b.sourceFrequencyRight : nullptr);
            }
        }

        if (shifting) {
            const PitchMapSelection map = currentMap(s);
            for (int p = 0; p < pairs; ++p) {
                timeStretchingBuffers& b = buffers[p];
                if (s->compressionFrequency == 0) {
                    s->formantCorrector->correct(b.inMagnitudeLeft, b.inMagnitudeRight);
                    const SourceFrequencies frequencies{b.sourceFrequencyLeft, b.sourceFrequencyRight};
                    remapSpectrum(map, half, b.inMagnitudeLeft, b.inMagnitudeRight, b.inPhaseLeft, b.inPhaseRight,
                                  b.outMagnitudeLeft, b.outMagnitudeRight, b.outPhaseLeft, b.outPhaseRight,
                                  followFrequencies ? &frequencies : nullptr);
                } else {
                    foldSpectrum(map, half, !s->foldOnTransientsOnly || transient, b.inMagnitudeLeft,
                                 b.inMagnitudeRight, b.inPhaseLeft, b.inPhaseRight, b.outMagnitudeLeft,
                                 b.outMagnitudeRight, b.outPhaseLeft, b.outPhaseRight);
                }
            }
        }

        // Synthesis into fresh pool buffers, one per pair.
        AudiopointerlistElement element{};
        bool haveOutput = true;
        for (int p = 0; p < pairs; ++p) {
            element.buffers[p] = AudiobufferPool::getBuffer(static_cast<unsigned int>(u) * 8 + 512);
            if (element.buffers[p] == nullptr) {
                releaseBuffers(&element, p);
                haveOutput = false;
                break;
            }
        }
        const bool startingPlain = s->state == stretchStarting && !aligned;
        int consumed = s->analysisHop;
        bool stopCompleted = false;
        if (haveOutput) {
            element.firstFrame = 0;
            element.lastFrame = u;
            element.positionFrames = fdInput->getPositionFrames();
            element.lengthSamples = 0.0f;
            for (int p = 0; p < pairs; ++p) {
                timeStretchingBuffers& b = buffers[p];
                float* out = static_cast<float*>(element.buffers[p]);
                fd->frequencyDomainToTimeDomain(b.outMagnitudeLeft, b.outMagnitudeRight, b.outPhaseLeft, b.outPhaseRight,
                                                out, kValueOfPi, u, false, p);
                if (s->midSide) MidSideToStereo(out, out, static_cast<unsigned int>(u));
            }

            if (s->state == stretchStopping) {
                s->stopFramesLeft -= u;
                if (s->stopFramesLeft <= 0 && fdInput->makeSlice(0, u)) {
                    crossFade(s, &element, -1.0f / static_cast<float>(u), 0.0f, 1.0f);
                    stopCompleted = true;
                }
            } else if (s->state == stretchStarting && aligned && !s->startPending) {
                const int e = s->startFramesOutput;
                if (e + u >= n) {
                    s->state = stretchStretching;
                    const int m = n - e;
                    for (int p = 0; p < pairs; ++p) {
                        float* out = static_cast<float*>(element.buffers[p]);
                        const float* dry = buffers[p].startFrames + 2 * e;
                        const float step = 1.0f / static_cast<float>(m);
                        float a = s->midSide ? 0.5f : 1.0f;
                        const float aStep = s->midSide ? 0.5f * step : step;
                        float b = 0.0f;
                        for (int f = 0; f < m; ++f) {
                            float l = dry[2 * f], r = dry[2 * f + 1];
                            if (s->midSide) {
                                const float mid = l, side = r;
                                l = mid + side;
                                r = mid - side;
                            }
                            out[2 * f] = l * a + out[2 * f] * b;
                            out[2 * f + 1] = r * a + out[2 * f + 1] * b;
                            b += step;
                            a -= aStep;
                        }
                    }
                } else {
                    for (int p = 0; p < pairs; ++p) {
                        float* out = static_cast<float*>(element.buffers[p]);
                        std::memcpy(out, buffers[p].startFrames + 2 * e, static_cast<size_t>(u) * 8);
                        if (s->midSide) MidSideToStereo(out, out, static_cast<unsigned int>(u));
                    }
                    s->startFramesOutput = e + u;
                }
            } else if (s->state == stretchStarting) {
                // A plain start (or an aligned one whose capture never happened) outputs dry
                // input at rate 1 until N/2 frames are out, then crossfades into the stretch.
                const int e = s->startFramesOutput;
                if (fdInput->makeSlice(0, u)) {
                    if (e + u >= half) {
                        s->state = stretchStretching;
                        crossFade(s, &element, 1.0f / static_cast<float>(u), 1.0f, 0.0f);
                    } else {
                        s->startFramesOutput = e + u;
                        copyDrySlice(s, &element);
                    }
                }
                consumed = u;
            }
            if (startingPlain) consumed = u;

            // Source length this output stands for: the shares of the consumed input frames.
            float lengthSamples = 0.0f;
            if (fdInput->makeSlice(0, consumed)) {
                for (;;) {
                    int frames = 0;
                    float share = 0.0f;
                    if (fdInput->nextSliceItem(&frames, &share, 0) == nullptr || frames <= 0) break;
                    lengthSamples += share;
                }
            }
            element.lengthSamples = lengthSamples;
            outputList->append(&element);
            releaseBuffers(&element, pairs);

            if (stopCompleted) {
                s->state = stretchPassThrough;
                fdInput->removeFromStart(u);
                giveAllInput(s, outputList);
                restart(this, s);
                return;
            }
        }
        s->restarted = false;
        s->previousSynthesisHop = u;
        fd->advance(consumed);
    }
    s->inputFramesNeeded = std::max(0, n - fdInput->getLengthFrames());
}

}  // namespace Fulgor
