// see TimeStretching.h
//
// IMPLEMENTATION NOTES
// - advancedProcess takes the parameters, passes the element through while in pass-through, and
//   otherwise feeds it to the frequency-domain stage and runs every analysis frame that the
//   buffered input completes, step by step (StretchFrame.h): analyse every pair (pair 0 makes
//   the input slice), run the transient detector on the summed magnitudes, decide the phase
//   reset, choose the synthesis hop u from the drift, reset or propagate phases (and glide them
//   toward the analysis while stopping), remap the spectrum when the pitch moves, synthesise u
//   frames per pair into fresh pool buffers with the start or stop blend, append them to
//   outputList, and advance the input by the analysis hop (by u while a plain start outputs dry
//   input at rate 1).
// - Input that enters the frequency-domain stage has its samples that are not finite or lie beyond
//   +-kLargestAudioSample (SampleOps.h) set to 0, in place as the mid/side conversion works;
//   pass-through hands the elements on untouched.
// - With midSide the input is converted to (L + R, L - R) when it enters and converted back after
//   synthesis, or when buffered input goes out unprocessed.
// - The private state (StretchInternals.h) owns every work array, the frequency-domain stage, the
//   transient detector, the formant corrector and outputList; nothing on the processing path
//   allocates.
#include "stretch/TimeStretching.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "foundation/SampleOps.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/StretchFrame.h"
#include "stretch/StretchInternals.h"

namespace Fulgor {

namespace {

constexpr int kSmallTransformLog2 = 9;   // 512 points
constexpr int kLargeTransformLog2 = 11;  // 2048 points
constexpr float kMaximumMinimumRate = 0.75f;
constexpr float kLowestMinimumRate = 0.01f;
constexpr float kMaximumRate = 4.0f;
constexpr int kMaximumCents = 2400;
// A rate from this value on selects frequency compression, at trunc(rate) Hz.
constexpr float kCompressionRate = 1000.0f;
// The lowest rate whose ideal synthesis hop (N/32 / rate) still fits the largest hop of N/2:
// below it the output would fall ever further behind input / rate.
constexpr float kLowestProducibleRate = 1.0f / 16.0f;
// Frequency compression runs on frequencies up to this; keeps -10 x F inside int32.
constexpr int kMaximumCompressionFrequency = 1000000;
// Synthesised frames pending at once for the smallest synthesis hop any rate can take: half the
// ideal hop at rate 2 (N/4 in, N/8 out) or rate 4 (N/2 in, N/8 out) is N/16. With fewer overlap
// slots the frequency-domain stage takes over a slot whose frame is not yet fully output.
constexpr unsigned int kLargestOverlap = 16;
constexpr int kMaximumPairs = 4;
// The next synthesis hop pays back the share of the drift that 30 ms of input would, but at most
// this much: with analysis hops of more than a third of 30 ms (rates above 2, low sample rates) a
// hop would pay nearly all of it, overshoot, and the hops would swing around their ideal for good.
constexpr double kLargestDriftShare = 0.4;

// Samples beyond kLargestAudioSample count as silence here as everywhere in the engine, rather
// than clamped to it: held at the bound, a click stays 60 dB over the music, whose energy the
// level hold's 100 ms smoothing weighs long after it (1e30 held at 1000 left 100 ms windows up to
// 3 dB off the clean run in the 2 s after it); as silence, the stretcher sounds as it would have
// once the frames that held it are out.

enum SoundQuality : uint8_t { Fast = 0, Balanced = 1, Best = 2 };

// Clamped write-back: only replaces the value that was read, so a newer write survives.
template <typename T>
void writeBack(std::atomic<T>& field, T read, T clamped) {
    if (clamped != read || std::isnan(static_cast<double>(read))) field.compare_exchange_strong(read, clamped, std::memory_order_relaxed);
}

bool differs(float a, float b) { return !(a == b); }  // a NaN always differs

// Best and Balanced process mid and side, Fast left and right.
void applySoundQuality(stretchInternals& s, uint8_t quality) {
    s.appliedSoundQuality = quality;
    s.midSide = quality == Best || quality == Balanced;
}

void updateDriftScale(stretchInternals& s) {
    const double rate = s.samplerate > 0.0 ? s.samplerate : 1.0;
    s.driftScale = std::min(static_cast<double>(s.analysisHop) / (rate * 0.03), kLargestDriftShare);
}

void buildPitchMap(stretchInternals& s) {
    const PitchMapSelection selection =
        s.compressionFrequency >= 1
            ? makeCompressionMap(s.compressionFrequency, s.samplerate, s.fftSize, s.pitchMapBuffer.get())
            : makePitchShiftMap(s.appliedPitchShiftCents, s.pitchMapBuffer.get());
    s.pitchMap = selection.map;
    s.pitchMapLength = selection.length;
    s.pitchRatio = selection.ratio;
}

int inputLength(const stretchInternals& s) { return s.frequencyDomain->inputList->getLengthFrames(); }

// Converts the buffered input back from mid/side (when needed) and appends all of it to list.
void giveAllInput(stretchInternals& s, AudiopointerList& list) {
    AudiopointerList* input = s.frequencyDomain->inputList;
    if (s.midSide && input->getLengthFrames() > 0 && input->makeSlice(0, input->getLengthFrames())) {
        for (int p = 0; p < s.stereoPairs; ++p) {
            visitSlice(input, p, input->getLengthFrames(), [](float* segment, int, int frames) {
                MidSideToStereo(segment, segment, static_cast<unsigned int>(frames));
            });
        }
    }
    input->copyAllBuffersTo(&list);
}

bool atUnity(const TimeStretching& ts) {
    return ts.rate.load(std::memory_order_relaxed) == 1.0f && ts.pitchShiftCents.load(std::memory_order_relaxed) == 0;
}

void restart(const TimeStretching& ts, stretchInternals& s) {
    if (!atUnity(ts)) {
        s.state = StretchState::Starting;
        s.startFramesOutput = 0;
        s.startPending = true;
        s.inputFramesNeeded = s.fftSize;
    } else {
        s.state = StretchState::PassThrough;
        s.inputFramesNeeded = 0;
    }
    s.silentFrames = 0;
    s.previousSynthesisHop = 0;
    s.previousAdvance = s.analysisHop;
    s.audioCurve->reset();
    s.previousShare = 0.0f;
    s.heldShare = s.heldLevel = 0.0f;
    s.heldFrames = 0;
    s.resetFramesLeft = 0;
    s.transientHoldoff = 0;
    s.drift = 0.0;
    s.frequencyDomain->reset();
    forgetSoundingCentres(s);
    s.restarted = true;
}

// Clamps rate and shift (or takes up frequency compression) and writes them back.
void applyRateAndShift(TimeStretching& ts, stretchInternals& s) {
    const float rate = ts.rate.load(std::memory_order_relaxed);
    const int32_t cents = ts.pitchShiftCents.load(std::memory_order_relaxed);
    if (rate >= kCompressionRate) {  // trunc(rate) > 999
        const int frequency = rate >= static_cast<float>(kMaximumCompressionFrequency)
                                  ? kMaximumCompressionFrequency
                                  : static_cast<int>(rate);
        s.compressionFrequency = frequency;
        writeBack(ts.rate, rate, 1.0f);
        s.appliedRate = 1.0f;
        s.foldOnTransientsOnly = cents != 0;
        writeBack(ts.pitchShiftCents, cents, -10 * frequency);
        s.appliedPitchShiftCents = -10 * frequency;
        return;
    }
    s.compressionFrequency = 0;
    const int32_t clampedCents = std::clamp(cents, -kMaximumCents, kMaximumCents);
    writeBack(ts.pitchShiftCents, cents, clampedCents);
    s.appliedPitchShiftCents = clampedCents;
    const bool largeTransform = s.log2Size == kLargeTransformLog2;
    const float lowest = std::max(s.minimumRate, largeTransform ? kLowestProducibleRate : 0.0f);
    const float clampedRate = std::isnan(rate) ? 1.0f : std::clamp(rate, lowest, kMaximumRate);
    writeBack(ts.rate, rate, clampedRate);
    s.appliedRate = clampedRate;
}

// The analysis hop by rate, and the synthesis hops that follow from it. The drift stays: the
// output frames it counts are owed at the new rate as they were at the old, and a caller that
// moves the rate a little every block (a beat pull) would otherwise lose them every block.
void chooseHops(stretchInternals& s) {
    const int n = s.fftSize;
    const float r = s.appliedRate;
    if (r <= 0.25f)
        s.analysisHop = n / 32;
    else if (r <= 0.5f)
        s.analysisHop = n / 16;
    else if (r < 0.75f)
        s.analysisHop = n / 8;
    else if (r <= 2.0f)
        s.analysisHop = n / 4;
    else
        s.analysisHop = n / 2;
    updateDriftScale(s);
    s.idealSynthesisHop = static_cast<double>(s.inverseRate) * s.analysisHop;
    s.minSynthesisHop = static_cast<int32_t>(std::lrint(s.idealSynthesisHop * 0.5));
    s.maxSynthesisHop = std::min<int32_t>(n / 2, static_cast<int32_t>(std::lrint(s.idealSynthesisHop * 2.0)));
}

// New settings start a stretch, or send one at unity on its way back to the dry input
// (StretchFrame.h), or take a stop that has not reached it up again. A start that has output
// nothing yet goes back to pass-through; one that has runs its course first: its dry frames and
// its analysis have moved through the input at different paces, and the dry input could not go
// on from both.
void moveStateForSettings(stretchInternals& s) {
    const int n = s.fftSize;
    const bool unity = s.appliedRate == 1.0f && s.appliedPitchShiftCents == 0;
    switch (s.state) {
        case StretchState::PassThrough:
            s.state = StretchState::Starting;
            s.startFramesOutput = 0;
            s.startPending = true;
            forgetSoundingCentres(s);
            s.inputFramesNeeded = std::max(0, n - inputLength(s));
            break;
        case StretchState::Starting:
            if (unity && s.outputFrames == 0.0) {
                s.state = StretchState::PassThrough;
                s.inputFramesNeeded = 0;
            }
            break;
        case StretchState::Stretching:
            if (unity) beginStop(s);
            break;
        case StretchState::Stopping:
            if (!unity) s.state = StretchState::Stretching;
            break;
    }
}

void applyFormantCorrection(TimeStretching& ts, stretchInternals& s) {
    const float strength = ts.formantCorrection.load(std::memory_order_relaxed);
    const float clampedStrength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
    writeBack(ts.formantCorrection, strength, clampedStrength);
    s.appliedFormantCorrection = clampedStrength;
    s.formantCorrector->adjust(s.appliedPitchShiftCents, s.appliedFormantCorrection);
}

void applyParameters(TimeStretching& ts, stretchInternals& s) {
    applyRateAndShift(ts, s);
    s.inverseRate = 1.0f / s.appliedRate;
    buildPitchMap(s);
    chooseHops(s);
    moveStateForSettings(s);
    applyFormantCorrection(ts, s);
}

// Sound quality, sample rate, then rate, shift and formant correction when any of them moved.
void takeParameters(TimeStretching& ts, stretchInternals& s) {
    const uint8_t quality = ts.soundQuality.load(std::memory_order_relaxed);
    if (quality != s.appliedSoundQuality) applySoundQuality(s, quality);

    const uint32_t rateHz = ts.samplerate.load(std::memory_order_relaxed);
    if (static_cast<double>(rateHz) != s.samplerate) {
        s.samplerate = static_cast<double>(rateHz);
        if (s.compressionFrequency >= 1) buildPitchMap(s);
        updateDriftScale(s);
    }

    if (differs(ts.rate.load(std::memory_order_relaxed), s.appliedRate) ||
        ts.pitchShiftCents.load(std::memory_order_relaxed) != s.appliedPitchShiftCents ||
        differs(ts.formantCorrection.load(std::memory_order_relaxed), s.appliedFormantCorrection))
        applyParameters(ts, s);
}

// Pass-through: buffered input (left from a stretch) goes out first, then the element itself.
void passThrough(TimeStretching& ts, stretchInternals& s, AudiopointerlistElement* input) {
    if (inputLength(s) > 0) {
        giveAllInput(s, *s.outputList);
        restart(ts, s);
    }
    s.inputFramesNeeded = 0;
    s.outputList->append(input);
    releaseBuffers(input, s.stereoPairs);
    s.drift = 0.0;
    s.previousShare = 0.0f;
    s.resetFramesLeft = s.transientHoldoff = 0;
    s.previousSynthesisHop = s.analysisHop;
}

// Samples that are no audio count as silence as they enter (then mid/side): every analysis,
// phase, detector level and energy the stretcher keeps is made of finite, bounded samples.
void enterFrequencyDomain(stretchInternals& s, AudiopointerlistElement* input) {
    const int frames = input->lastFrame - input->firstFrame;
    for (int p = 0; p < s.stereoPairs && frames > 0; ++p) {
        float* data = static_cast<float*>(input->buffers[p]);
        if (data == nullptr) continue;
        float* first = data + 2 * input->firstFrame;
        ZeroBeyond(first, first, kLargestAudioSample, 2 * static_cast<unsigned int>(frames));
        if (s.midSide) StereoToMidSide(first, first, static_cast<unsigned int>(frames));
    }
    s.frequencyDomain->addAudiopointerlistElement(input);
}

// The stop crossfade ended: the input the frame did not consume goes out dry, and the stretcher
// starts afresh in pass-through.
void finishStop(TimeStretching& ts, stretchInternals& s, int hop) {
    s.state = StretchState::PassThrough;
    s.frequencyDomain->inputList->removeFromStart(hop);
    giveAllInput(s, *s.outputList);
    restart(ts, s);
}

// Output elements that processing can hold at once: two of the largest blocks (the one a caller
// has yet to take and the one this call produces) in frames of the smallest synthesis hop, N/16
// (half the ideal hop at rate 4), and on a return to pass-through every element of the input,
// which goes out at once (one per frame when blocks are single frames). Reserved at construction
// so that appending never reallocates on the processing thread.
unsigned int outputListElements(int log2Size) {
    const int smallestHop = (1 << log2Size) / 16;
    return static_cast<unsigned int>(2 * TimeStretching::MaximumBlockFrames / smallestHop) +
           FrequencyDomain::inputListElements(static_cast<unsigned int>(log2Size));
}

void setNeededInput(stretchInternals& s) { s.inputFramesNeeded = std::max(0, s.fftSize - inputLength(s)); }

}  // namespace

timeStretchingBuffers::timeStretchingBuffers(int fftSize) : regionsLeft(fftSize / 2), regionsRight(fftSize / 2) {
    const size_t n = static_cast<size_t>(fftSize);
    const size_t state = n + 128;  // 128 floats of slack for the vector loops
    const size_t spectrum = n + 128;
    previousPhaseLeft = detail::alignedZeroed<float>(state);
    synthesisPhaseLeft = detail::alignedZeroed<float>(state);
    previousPhaseRight = detail::alignedZeroed<float>(state);
    synthesisPhaseRight = detail::alignedZeroed<float>(state);
    outMagnitudeLeft = detail::alignedZeroed<float>(spectrum);
    outMagnitudeRight = detail::alignedZeroed<float>(spectrum);
    outPhaseLeft = detail::alignedZeroed<float>(spectrum);
    outPhaseRight = detail::alignedZeroed<float>(spectrum);
    inMagnitudeLeft = detail::alignedZeroed<float>(spectrum);
    inMagnitudeRight = detail::alignedZeroed<float>(spectrum);
    inPhaseLeft = detail::alignedZeroed<float>(spectrum);
    inPhaseRight = detail::alignedZeroed<float>(spectrum);
    startFrames = detail::alignedZeroed<float>(2 * n + 128);
    previousBinLevels = detail::alignedZeroed<float>(n / 2 + 128);
    transientBins = detail::alignedZeroed<uint8_t>(n / 2 + 128);
}

TimeStretching::TimeStretching(unsigned int samplerateHz, float minimumRate)
    : rate(1.0f),
      pitchShiftCents(0),
      samplerate(samplerateHz),
      soundQuality(Balanced),
      formantCorrection(0.0f),
      alignedStart(true),
      outputList(nullptr),
      internals(std::make_unique<stretchInternals>()) {
    stretchInternals& s = *internals;
    if (minimumRate == SmallTransformMinimumRate) {
        s.log2Size = kSmallTransformLog2;
        s.minimumRate = kMaximumMinimumRate;
    } else {
        s.log2Size = kLargeTransformLog2;
        s.minimumRate = std::isnan(minimumRate) ? kMaximumMinimumRate
                                                : std::clamp(minimumRate, kLowestMinimumRate, kMaximumMinimumRate);
    }
    s.fftSize = 1 << s.log2Size;
    AudiobufferPool::initialize();
    s.outputList = std::make_unique<AudiopointerList>(8, outputListElements(s.log2Size));
    outputList = s.outputList.get();
    s.formantCorrector = std::make_unique<formantCorrector>(s.fftSize);
    applySoundQuality(s, soundQuality.load(std::memory_order_relaxed));
    s.inverseRate = 1.0f;
    s.samplerate = static_cast<double>(samplerateHz);
    s.pitchMapBuffer = detail::alignedZeroed<int16_t>(pitchMapBins);

    const float m = s.minimumRate;
    const unsigned int overlapByMinimumRate = m <= 0.25f ? 32 : m <= 0.5f ? 16 : m < 0.75f ? 8 : 4;
    const unsigned int maxOverlap = std::max(overlapByMinimumRate, kLargestOverlap);
    s.frequencyDomain = std::make_unique<FrequencyDomain>(static_cast<unsigned int>(s.log2Size), maxOverlap);
    s.audioCurve = std::make_unique<FulgorTimeStretchingAudioCurve>(static_cast<unsigned int>(s.fftSize));
    s.detectorSumLeft = detail::alignedZeroed<float>(static_cast<size_t>(s.fftSize / 4) + 128);
    s.detectorSumRight = detail::alignedZeroed<float>(static_cast<size_t>(s.fftSize / 4) + 128);
    s.binLevels = detail::alignedZeroed<float>(static_cast<size_t>(s.fftSize / 2) + 128);
    s.phaseLocking = std::make_unique<PhaseLocking>(s.fftSize / 2);
    s.onsetBlocks = detail::alignedZeroed<float>(static_cast<size_t>(s.fftSize / kOnsetBlockFrames));
    s.pairBuffers.reserve(kMaximumPairs);

    s.restarted = true;
    applyParameters(*this, s);
    s.previousAdvance = s.analysisHop;
    s.state = StretchState::PassThrough;
    s.inputFramesNeeded = 0;
    setStereoPairs(1, false);
}

TimeStretching::~TimeStretching() = default;

void TimeStretching::setStereoPairs(unsigned int numPairs, bool dontShrink) {
    stretchInternals& s = *internals;
    const int pairs = static_cast<int>(std::clamp(numPairs, 1u, static_cast<unsigned int>(kMaximumPairs)));
    if (pairs == s.stereoPairs) return;
    s.stereoPairs = pairs;
    const bool keep = dontShrink && static_cast<size_t>(pairs) < s.pairBuffers.size();
    if (!keep) {
        s.pairBuffers.erase(s.pairBuffers.begin() + std::min<ptrdiff_t>(pairs, ptrdiff_t(s.pairBuffers.size())),
                            s.pairBuffers.end());
        while (s.pairBuffers.size() < static_cast<size_t>(pairs)) s.pairBuffers.emplace_back(s.fftSize);
    }
    s.frequencyDomain->setStereoPairs(static_cast<unsigned int>(pairs), keep);
}

void TimeStretching::reset() {
    restart(*this, *internals);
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
    copySliceFrames(outputList, 0, output, numberOfFrames);
    outputList->removeFromStart(numberOfFrames);
    return true;
}

int TimeStretching::getOutputLengthFrames() const { return std::max(0, outputList->getLengthFrames()); }
int TimeStretching::getNumberOfInputFramesNeeded() const { return internals->inputFramesNeeded; }

void TimeStretching::removeFramesFromInputBuffersEnd(unsigned int numberOfFrames) {
    internals->frequencyDomain->inputList->removeFromEnd(static_cast<int>(std::min(numberOfFrames, unsigned(INT_MAX))));
}

void TimeStretching::advancedProcess(AudiopointerlistElement* input) {
    stretchInternals& s = *internals;
    takeParameters(*this, s);
    if (s.state == StretchState::PassThrough) {
        passThrough(*this, s, input);
        return;
    }
    enterFrequencyDomain(s, input);

    // Read once: the field may change while this call runs.
    const bool aligned = alignedStart.load(std::memory_order_relaxed);
    if (aligned && s.state == StretchState::Starting && s.startPending && inputLength(s) >= s.fftSize) alignStart(s);

    const bool shifting = s.appliedPitchShiftCents != 0;
    // The loop ends when the input runs short: each pass consumes at least one frame.
    while (analyseFrame(s, shifting)) {
        const Detection detection = detectTransient(s, shifting);
        const PhaseReset reset = decidePhaseReset(s, detection);
        const int hop = chooseSynthesisHop(s);
        s.silentFrames = detection.silent ? std::min(s.silentFrames + 1, INT_MAX - 1) : 0;
        updatePhases(s, reset, hop, shifting);
        if (s.state == StretchState::Stopping) glideTowardsInput(s, hop);
        if (shifting) remapPitch(s, detection.transient);
        const FrameOutput frame = synthesiseFrame(s, *s.outputList, hop, aligned);
        if (frame.stopCompleted) {
            finishStop(*this, s, hop);
            return;
        }
        s.restarted = false;
        s.previousSynthesisHop = hop;
        s.previousAdvance = frame.consumed;
        s.frequencyDomain->advance(frame.consumed);
    }
    setNeededInput(s);
}

}  // namespace Fulgor
