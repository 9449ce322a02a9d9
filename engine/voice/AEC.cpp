// see AEC.h
//
// Implementation notes
// - One work block, sized at construction for the largest transform (N = 8192: 4096 taps, the
//   Large distance at 32 kHz and above), holds every array; reset() carves it for the current N:
//     reference ring, microphone ring   N each, written circularly at the same position
//     echo estimate, error block        N/2 each, for the newest N/2 samples
//     reference spectrum X              N/2 real + N/2 imaginary
//     scratch spectrum                  N/2 + N/2 (product spectrum, then error spectrum)
//     filter weights W                  N/2 + N/2, one complex weight per bin
//     power estimate P                  N/2 + 2 (entry 0 DC, entry N/2 Nyquist)
//   In the packed spectra (FFTReal's layout) the DC and Nyquist bins share slot 0: DC in the
//   real array, Nyquist in the imaginary one; both are handled as real numbers.
// - A block is walked in steps of J <= N/4 frames. Each step transforms the newest N reference
//   samples, forms the echo estimate for the newest N/2 samples (overlap-save: the second half
//   of the circular product), subtracts it from the microphone and, unless double talk holds the
//   filter, moves every weight by the normalised gradient conj(X) E / P. The output lags the
//   microphone by D = min(J, 32) samples, over which the old and the new estimate crossfade.
// - The error block stays between steps: its newest D samples are the next step's fade-out.
// - Inputs enter the rings finite and bounded: samples that are not finite or lie beyond
//   kLargestAudioSample (SampleOps.h) count as silence, so no spectrum can overflow and no filter
//   weight learns from a fault upstream; should the error still turn non-finite, the filter is
//   cleared rather than left poisoned.
#include "voice/AEC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/EffectClamp.h"
#include "foundation/FFT.h"
#include "foundation/SampleOps.h"

namespace Fulgor {

namespace {

constexpr int kMinLogSize = 5;
constexpr int kMaxLogSize = 13;
constexpr int kMaxFftSize = 1 << kMaxLogSize;  // 4096 taps
constexpr int kFadeFrames = 32;                // output lag for steps of 32 frames or more
constexpr int kMinStep = 16;
constexpr unsigned int kSmoothedStartSteps = 8;
constexpr float kPowerDecay = 0.9f;
constexpr float kPowerGain = (1.0f - kPowerDecay) / 4.0f;  // 0.025: X is twice the DFT
constexpr float kRegularisation = 0.001f;
constexpr float kStepScale = 0.05f;

// Floats of the work block for transform size n: 26 n + 8 bytes.
constexpr size_t workFloats(int n) { return 13 * static_cast<size_t>(n) / 2 + 2; }

int tapsFor(int distance, unsigned int samplerate) {
    const int shift = (distance >= MicToSpeakerDistanceClose && distance <= MicToSpeakerDistanceLarge) ? distance : 0;
    int taps = 128 << shift;
    if (samplerate >= 32000) taps *= 4;
    else if (samplerate >= 16000) taps *= 2;
    return taps;
}

int log2FftSizeFor(int taps) {
    int logSize = kMinLogSize;
    while ((1 << logSize) < 2 * taps) ++logSize;
    return logSize;
}

}  // namespace

struct aecInternals {
    std::vector<float> work = std::vector<float>(workFloats(kMaxFftSize));
    float* referenceRing = nullptr;
    float* microphoneRing = nullptr;
    float* echoEstimate = nullptr;
    float* error = nullptr;
    float* referenceReal = nullptr;
    float* referenceImag = nullptr;
    float* scratchReal = nullptr;
    float* scratchImag = nullptr;
    float* weightsReal = nullptr;
    float* weightsImag = nullptr;
    float* power = nullptr;

    float levelRatio = 1.0f;           // smoothed microphone-to-reference level ratio
    float doubleTalkThreshold = 0.0f;
    float holdSeconds = 0.0f;
    float sensitivitySeen = 0.0f;
    float quarterOverN = 0.0f;
    float qualitySeen = 0.1f;
    float smoothing = 0.0f;            // 1 - 0.3^(J / rate) for J = smoothingStep
    unsigned int samplerateSeen = 48000;
    unsigned int smoothedSteps = 0;
    int smoothingStep = 0;
    int logSize = 0;
    int fftSize = 0;
    int stepLength = 0;
    int holdCounter = 0;
    int writePosition = 0;
    int distanceSeen = MicToSpeakerDistanceHandheld;

    void reset();
    void carve();
    void pickUpParameters(AEC& owner);
    int stepSize() const;
    float appendAndMeasure(const float* reference, const float* microphone, int frames);
    void fadeOutPrevious(float* output, int fade) const;
    void transformReference();
    void estimateEcho();
    void formError();
    void smoothLevelRatio(float ratio, int frames);
    bool shouldAdapt(float ratio, int frames, float sensitivity);
    void adapt(float quality);
    void fadeInCurrent(float* output, int frames, int fade) const;
    void clearFilter();
};

void aecInternals::carve() {
    const int n = fftSize, half = n / 2;
    float* at = work.data();
    auto take = [&at](int count) {
        float* block = at;
        at += count;
        return block;
    };
    referenceRing = take(n);
    microphoneRing = take(n);
    echoEstimate = take(half);
    error = take(half);
    referenceReal = take(half);
    referenceImag = take(half);
    scratchReal = take(half);
    scratchImag = take(half);
    weightsReal = take(half);
    weightsImag = take(half);
    power = take(half + 2);
}

void aecInternals::reset() {
    holdCounter = 0;
    writePosition = 0;
    smoothedSteps = 0;
    smoothingStep = 0;
    levelRatio = 1.0f;
    // The step follows the transform size in force before this reset (0 after construction,
    // which leaves the choice to stepSize()).
    if (samplerateSeen < 1600) {
        stepLength = kMinStep;
    } else {
        const int perTenMs = static_cast<int>(samplerateSeen / 100);
        if (perTenMs > fftSize / 4) {
            stepLength = fftSize / 4;
        } else {
            stepLength = kMinStep;
            while (stepLength < perTenMs) stepLength *= 2;
        }
    }
    const int newLogSize = log2FftSizeFor(tapsFor(distanceSeen, samplerateSeen));
    if (newLogSize != logSize) {
        logSize = newLogSize;
        fftSize = 1 << logSize;
        quarterOverN = 0.25f / static_cast<float>(fftSize);
        carve();
    }
    std::fill_n(work.begin(), workFloats(fftSize), 0.0f);
}

void aecInternals::pickUpParameters(AEC& owner) {
    const int distance = owner.distance.load();
    const unsigned int rate = owner.samplerate.load();
    if (distance != distanceSeen || rate != samplerateSeen) {
        distanceSeen = distance;
        samplerateSeen = rate;
        reset();
    }
    if (owner.doubleTalkSensitivity.load() != sensitivitySeen) {
        sensitivitySeen = clampOr(owner.doubleTalkSensitivity, 0.0f, 1.0f, 0.5f);
        doubleTalkThreshold = 2.0f * sensitivitySeen + 1.5f;
        holdSeconds = 0.2f * sensitivitySeen + 0.01f;
    }
    if (owner.qualityVsQuickAdapt.load() != qualitySeen)
        qualitySeen = clampOr(owner.qualityVsQuickAdapt, 0.1f, 1.0f, 0.5f);
}

int aecInternals::stepSize() const {
    return (stepLength >= kMinStep && stepLength < fftSize / 4) ? stepLength : fftSize / 4;
}

// Appends one step to the rings and returns the level ratio 0.1 peakMic / (peakRef + 1/256).
float aecInternals::appendAndMeasure(const float* reference, const float* microphone, int frames) {
    const int mask = fftSize - 1;
    float peakReference = 0.0f, peakMicrophone = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float x = AudioOrSilence(reference[i]), y = AudioOrSilence(microphone[i]);
        peakReference = std::max(peakReference, std::fabs(x));
        peakMicrophone = std::max(peakMicrophone, std::fabs(y));
        referenceRing[(writePosition + i) & mask] = x;
        microphoneRing[(writePosition + i) & mask] = y;
    }
    writePosition = (writePosition + frames) & mask;
    return 0.1f * peakMicrophone / (peakReference + 1.0f / 256.0f);
}

void aecInternals::fadeOutPrevious(float* output, int fade) const {
    const float* tail = error + fftSize / 2 - fade;
    const float length = static_cast<float>(fade + 1);
    for (int i = 0; i < fade; ++i) output[i] = tail[i] * (1.0f - static_cast<float>(i + 1) / length);
}

// X = the transform of the newest N reference samples, oldest first (the write position).
void aecInternals::transformReference() {
    const int half = fftSize / 2, mask = fftSize - 1;
    for (int k = 0; k < half; ++k) {
        referenceReal[k] = referenceRing[(writePosition + 2 * k) & mask];
        referenceImag[k] = referenceRing[(writePosition + 2 * k + 1) & mask];
    }
    FFTReal(referenceReal, referenceImag, logSize, true);
}

// Echo estimate = the second half of the circular product X W, i.e. the newest N/2 samples of
// the reference convolved with the filter (unscaled here; formError scales).
void aecInternals::estimateEcho() {
    const int half = fftSize / 2, quarter = fftSize / 4;
    scratchReal[0] = referenceReal[0] * weightsReal[0];
    scratchImag[0] = referenceImag[0] * weightsImag[0];
    for (int k = 1; k < half; ++k) {
        const float xr = referenceReal[k], xi = referenceImag[k], wr = weightsReal[k], wi = weightsImag[k];
        scratchReal[k] = xr * wr - xi * wi;
        scratchImag[k] = xr * wi + xi * wr;
    }
    FFTReal(scratchReal, scratchImag, logSize, false);
    for (int k = 0; k < quarter; ++k) {
        echoEstimate[2 * k] = scratchReal[quarter + k];
        echoEstimate[2 * k + 1] = scratchImag[quarter + k];
    }
}

// Error = newest N/2 microphone samples less the estimate; 0.5/N undoes the transforms' 2 x 2N.
void aecInternals::formError() {
    const int half = fftSize / 2, mask = fftSize - 1;
    const float scale = 2.0f * quarterOverN;
    const int first = writePosition + half;
    for (int i = 0; i < half; ++i) error[i] = microphoneRing[(first + i) & mask] - echoEstimate[i] * scale;
    if (HasNonFinite(error, static_cast<unsigned int>(half))) {
        clearFilter();
        for (int i = 0; i < half; ++i) error[i] = microphoneRing[(first + i) & mask];
    }
}

void aecInternals::clearFilter() {
    const int half = fftSize / 2;
    std::fill_n(weightsReal, half, 0.0f);
    std::fill_n(weightsImag, half, 0.0f);
    std::fill_n(power, half + 2, 0.0f);
}

void aecInternals::smoothLevelRatio(float ratio, int frames) {
    if (smoothedSteps < kSmoothedStartSteps) {
        levelRatio += 0.5f * (ratio - levelRatio);
        ++smoothedSteps;
        return;
    }
    if (frames != smoothingStep) {
        smoothingStep = frames;
        const float rate = static_cast<float>(std::max(samplerateSeen, 1u));
        smoothing = 1.0f - std::pow(0.3f, static_cast<float>(frames) / rate);
    }
    levelRatio += smoothing * (ratio - levelRatio);
}

// Double talk: a step whose level ratio jumps well above its running average carries near-end
// speech; adaptation then stops for the hold time.
bool aecInternals::shouldAdapt(float ratio, int frames, float sensitivity) {
    if (sensitivity <= 0.0f) {
        holdCounter = 0;
        return true;
    }
    if (ratio / (levelRatio + 0.001f) > doubleTalkThreshold) {
        holdCounter = static_cast<int>(static_cast<float>(samplerateSeen) * holdSeconds);
        return false;
    }
    if (holdCounter >= 1) {
        holdCounter -= frames;
        return false;
    }
    return true;
}

// One normalised LMS step per bin: W += mu / (P + 0.001) conj(X) E, with E the transform of
// N/2 zeros followed by the error block. DC and Nyquist accumulate like every other bin.
void aecInternals::adapt(float quality) {
    const int half = fftSize / 2, quarter = fftSize / 4;
    std::fill_n(scratchReal, quarter, 0.0f);
    std::fill_n(scratchImag, quarter, 0.0f);
    for (int k = 0; k < quarter; ++k) {
        scratchReal[quarter + k] = error[2 * k];
        scratchImag[quarter + k] = error[2 * k + 1];
    }
    FFTReal(scratchReal, scratchImag, logSize, true);

    const float mu = kStepScale * quality;
    const float dc = referenceReal[0], nyquist = referenceImag[0];
    power[0] = kPowerDecay * power[0] + kPowerGain * dc * dc;
    power[half] = kPowerDecay * power[half] + kPowerGain * nyquist * nyquist;
    weightsReal[0] += mu / (power[0] + kRegularisation) * scratchReal[0] * dc;
    weightsImag[0] += mu / (power[half] + kRegularisation) * scratchImag[0] * nyquist;
    for (int k = 1; k < half; ++k) {
        const float xr = referenceReal[k], xi = referenceImag[k], er = scratchReal[k], ei = scratchImag[k];
        power[k] = kPowerDecay * power[k] + kPowerGain * (xr * xr + xi * xi);
        const float step = mu / (power[k] + kRegularisation);
        weightsReal[k] += step * (xr * er + xi * ei);
        weightsImag[k] += step * (xr * ei - xi * er);
    }
}

void aecInternals::fadeInCurrent(float* output, int frames, int fade) const {
    const float* current = error + fftSize / 2 - fade - frames;
    const float length = static_cast<float>(fade + 1);
    for (int i = 0; i < fade; ++i) output[i] += current[i] * (static_cast<float>(i + 1) / length);
    std::memcpy(output + fade, current + fade, static_cast<size_t>(frames - fade) * sizeof(float));
}

AEC::AEC() : internals(std::make_unique<aecInternals>()) { internals->reset(); }

AEC::~AEC() = default;

void AEC::reset() { internals->reset(); }

void AEC::process(const float* reference, const float* microphone, float* output, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    aecInternals& s = *internals;
    s.pickUpParameters(*this);
    const int stepLimit = s.stepSize();
    const float sensitivity = s.sensitivitySeen, quality = s.qualitySeen;
    // Steps of at most S frames; a remainder between S and 2S splits into two even halves.
    for (unsigned int left = numberOfFrames; left > 0;) {
        const int remaining = static_cast<int>(std::min<unsigned int>(left, 2u * static_cast<unsigned int>(stepLimit) + 1u));
        int frames = remaining;
        if (remaining > 2 * stepLimit) frames = stepLimit;
        else if (remaining > stepLimit) frames = (remaining / 2) & ~1;
        const int fade = std::min(frames, kFadeFrames);

        const float ratio = s.appendAndMeasure(reference, microphone, frames);
        s.fadeOutPrevious(output, fade);
        s.transformReference();
        s.estimateEcho();
        s.formError();
        s.smoothLevelRatio(ratio, frames);
        if (s.shouldAdapt(ratio, frames, sensitivity)) s.adapt(quality);
        s.fadeInCurrent(output, frames, fade);

        reference += frames;
        microphone += frames;
        output += frames;
        left -= static_cast<unsigned int>(frames);
    }
}

}  // namespace Fulgor
