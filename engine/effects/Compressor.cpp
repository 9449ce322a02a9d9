// see Compressor.h
#include "effects/Compressor.h"
#include "effects/EnableSwitch.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Fulgor {

namespace {

// Lies outside the range of each cached setting and of the sample rate, so the first processed
// block computes everything.
constexpr float Unset = -10000.0f;

// Clamps a parameter, replacing a non-finite value, writes it back and returns it.
float clampParameter(Parameter<float>& field, float seen, float low, float high,
                     float nonFinite) noexcept {
    // The finite test comes first because clamp would let a NaN through.
    const float v = std::isfinite(seen) ? std::clamp(seen, low, high) : nonFinite;
    field.writeBack(seen, v);
    return v;
}

} // namespace

// The result indexes both ratioTable and thresholdTable, so it must stay within 0 to 5. A ratio
// between two limits takes the higher step: 1.6 gives step 1.
int compressorRatioStep(float ratio) noexcept {
    if (ratio <= 1.5f) return 0;
    if (ratio <= 2.0f) return 1;
    if (ratio <= 3.0f) return 2;
    if (ratio <= 4.0f) return 3;
    if (ratio <= 5.0f) return 4;
    return 5; // above 5, and NaN
}

struct compressorInternals {
    float cachedRate = Unset;
    float cachedInputGain = Unset, cachedOutputGain = Unset, cachedWet = Unset,
          cachedAttack = Unset, cachedRelease = Unset, cachedThreshold = Unset,
          cachedCutOff = Unset;
    bool highPassOn = false;
    float a = 0, b = 0;
    float s1[2] = {}, s2[2] = {};
    // envelope is the detector level left by the previous frame, and reduction is the smoothed
    // gain reduction, where 1/32 stands for a halving of the gain.
    float envelope = 0, reduction = 0;
    float K1 = 0, K2 = 0, K3 = 0;
    float dry = 0, wetGain = 1, detectorGain = 1.0f / 128.0f;
    float attack = 0, release = 0;
    // Lowest gain since the last reading; process lowers it and getGainReductionDb takes it and
    // starts over, hence the atomic.
    std::atomic<float> smallestGain{1.0f};
    EnableSwitch enable;
};

Compressor::Compressor(unsigned int rate)
    : FX(rate), internals(std::make_unique<compressorInternals>()) {}

Compressor::~Compressor() = default;

// The exchange reads and restarts the measurement in one step, so each call covers the time since
// the previous one. A smallest gain of 0.5 reads as about -6 dB, and 1 as 0 dB.
float Compressor::getGainReductionDb() noexcept {
    const float smallest = internals->smallestGain.exchange(1.0f, std::memory_order_relaxed);
    return 20.0f * std::log10(smallest);
}

bool Compressor::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    compressorInternals& s = *internals;
    const EnableState state = s.enable.update(enabled.load());
    if (!input || !output || numberOfFrames == 0 || state == EnableState::Off) return false;
    // Samples that are no audio enter as silence (scrubbed into the output, which the loop then
    // runs in place): the detector keeps none.
    if (!IsAudio(input, 2 * numberOfFrames)) {
        ZeroBeyond(input, output, kLargestAudioSample, 2 * numberOfFrames);
        input = output;
    }

    const unsigned int rate = samplerate.load();
    const float rateF = static_cast<float>(rate);
    auto updateHighPass = [&] {
        const float seen = hpCutOffHz.load();
        s.cachedCutOff = clampParameter(hpCutOffHz, seen, 1.0f, 10000.0f, 5000.5f);
        s.highPassOn = s.cachedCutOff > 20.0f;
        if (s.highPassOn) {
            const double w = 2.0 * std::numbers::pi * double(s.cachedCutOff) / rate;
            // x is the decay of the filter and nears 1 as the cutoff falls: 100 Hz at 48 kHz gives
            // w = 0.0131 and x = 0.935.
            const double x = 1.0 - w / (1.0 / (w + 1.0) + w - 0.8);
            s.b = static_cast<float>(x * x);
            s.a = static_cast<float>(1.0 + x * x - 2.0 * x * std::cos(w));
        }
    };
    auto updateAttack = [&] {
        s.cachedAttack = clampParameter(attackSec, attackSec.load(), 0.0001f, 1.0f, 0.50005f);
        // Per-frame smoothing factor. exp(-0.22314353) is 0.8, so against a constant target M
        // covers 20 percent of the distance in attackSec.
        s.attack = static_cast<float>(1.0 - std::exp(-0.22314353 / (double(s.cachedAttack) * rate)));
    };
    auto updateRelease = [&] {
        s.cachedRelease = clampParameter(releaseSec, releaseSec.load(), 0.1f, 4.0f, 2.05f);
        // Dividing the frame count by 16 makes this 16 times faster than the attack formula for
        // the same time: after releaseSec 0.8^16, about 3 percent, of the distance remains.
        s.release =
            static_cast<float>(1.0 - std::exp(-0.22314353 / (double(s.cachedRelease) * rate / 16.0)));
    };
    // A new rate recomputes all three, since each depends on it. Otherwise one changed setting is
    // handled per block; another that differs from its cache is found by a later block.
    if (static_cast<long long>(s.cachedRate) != static_cast<long long>(rate)) {
        s.cachedRate = rateF;
        updateHighPass();
        updateAttack();
        updateRelease();
    } else if (hpCutOffHz.load() != s.cachedCutOff) {
        updateHighPass();
    } else if (attackSec.load() != s.cachedAttack) {
        updateAttack();
    } else if (releaseSec.load() != s.cachedRelease) {
        updateRelease();
    }

    if (const float t = thresholdDb.load(); t != s.cachedThreshold)
        s.cachedThreshold = clampParameter(thresholdDb, t, -40.0f, 0.0f, -20.0f);

    const int step = compressorRatioStep(ratio.load());
    const float k = 1.0f - ratioTable[step];
    // Levels here are in units of log2 / 32, in which one dB is about 0.00519; a threshold of -20
    // dB contributes -0.104.
    const float t = 0.00519f * s.cachedThreshold + thresholdTable[step];
    s.K1 = 3.7252903e-9f * k; // 2^-28
    // With these constants v in the loop is about k * (log2(e) / 32 - t), because 126.94 / 32 is
    // the 3.9669592 in K2. K3 is the value of the same line at log2(e) = -24.
    s.K2 = (3.9669592f + t) * k;
    s.K3 = (-0.75f - t) * k;

    bool gainsChanged = false;
    if (const float v = inputGainDb.load(); v != s.cachedInputGain) {
        s.cachedInputGain = clampParameter(inputGainDb, v, -24.0f, 24.0f, 0.0f);
        gainsChanged = true;
    }
    if (const float v = outputGainDb.load(); v != s.cachedOutputGain) {
        s.cachedOutputGain = clampParameter(outputGainDb, v, -24.0f, 24.0f, 0.0f);
        gainsChanged = true;
    }
    if (const float v = wet.load(); v != s.cachedWet) {
        s.cachedWet = clampParameter(wet, v, 0.0f, 1.0f, 0.5f);
        gainsChanged = true;
    }
    const float gi = std::pow(10.0f, s.cachedInputGain / 20.0f);
    const float go = std::pow(10.0f, s.cachedOutputGain / 20.0f);
    float targetDry = (1.0f - s.cachedWet) * go;
    float targetWet = gi * go * s.cachedWet * 1.310017f;
    float targetDetector = gi / 128.0f;
    bool ramp = gainsChanged;
    // Starts from no dry signal and a wet gain of 1, which without reduction is nearly the plain
    // input (g is 0.971), and ramps to the set gains over the block.
    if (state == EnableState::Starting) {
        s.dry = 0.0f;
        s.wetGain = 1.0f;
        s.detectorGain = 1.0f / 128.0f;
        ramp = true;
    } else if (state == EnableState::Stopping) {
        // Ramps back to the same gains that a start begins from.
        targetDry = 0.0f;
        targetWet = 1.0f;
        targetDetector = 1.0f / 128.0f;
        ramp = true;
    }
    // Ramps last exactly one block, whatever its length, so the number of frames must not be zero
    // here.
    const float perFrame = 1.0f / static_cast<float>(numberOfFrames);
    const float dryStep = ramp ? (targetDry - s.dry) * perFrame : 0.0f;
    const float wetStep = ramp ? (targetWet - s.wetGain) * perFrame : 0.0f;
    const float detectorStep = ramp ? (targetDetector - s.detectorGain) * perFrame : 0.0f;

    float e = s.envelope, M = s.reduction;
    float dry = s.dry, wetGain = s.wetGain, detectorGain = s.detectorGain;
    float smallest = s.smallestGain.load(std::memory_order_relaxed);
    const float K1 = s.K1, K2 = s.K2, K3 = s.K3, a = s.a, b = s.b;
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        // log2 by the float's bit pattern: bits x 2^-23 ~ log2(e) + 126.94
        const float v = K1 * static_cast<float>(std::bit_cast<std::uint32_t>(e)) - K2;
        const float sMin = std::min(K3, v);
        // Limits the target reduction to 0 to 1: sMin of 0.2 gives 0, -0.3 gives 0.3 and -1.5
        // gives 1.
        const float r = sMin > 0.0f ? 0.0f : std::min(-sMin, 1.0f);
        // A target above the current reduction uses the attack speed, otherwise the release speed.
        M += (r - M) * (r > M ? s.attack : s.release);
        // 2^(-32 M) by building the bit pattern; 0.9713478 at M = 0
        const float exponent = (std::min(0.0f, -32.0f * M) + 126.94269562f) * 8388608.0f;
        // The upper limit is the bit pattern of infinity, so the cast sees only patterns of finite
        // positive floats; anything else, NaN included, gives gain 0. For M = 1/32 the result is
        // 0.4857, half of the value at M = 0.
        const float g = exponent > 0.0f && exponent < 2139095040.0f
                            ? std::bit_cast<float>(static_cast<std::uint32_t>(exponent))
                            : 0.0f;
        float left = input[2 * i], right = input[2 * i + 1];
        float hpLeft = left, hpRight = right;
        if (s.highPassOn) {
            // s2 follows the low frequencies and s1 carries its decaying movement; subtracting s2
            // leaves the highs. Only the detector hears this, the output is made from the
            // unfiltered samples.
            float u = s.s1[0] + a * (left - s.s2[0]);
            s.s2[0] += u;
            s.s1[0] = b * u;
            hpLeft = left - s.s2[0];
            u = s.s1[1] + a * (right - s.s2[1]);
            s.s2[1] += u;
            s.s1[1] = b * u;
            hpRight = right - s.s2[1];
        }
        // The louder channel sets one gain for both, which keeps the stereo balance.
        const float d = std::max(std::fabs(hpLeft), std::fabs(hpRight));
        // The level is measured after the gain g, so the detector follows the compressed signal.
        e = std::min(1.0f, d * detectorGain * g);
        const float gain = dry + wetGain * g;
        output[2 * i] = left * gain;
        output[2 * i + 1] = right * gain;
        dry += dryStep;
        wetGain += wetStep;
        detectorGain += detectorStep;
        smallest = std::min(smallest, g);
    }
    // Adding the steps gathers rounding errors; setting the targets exactly keeps them from
    // carrying into the next block.
    if (ramp) {
        dry = targetDry;
        wetGain = targetWet;
        detectorGain = targetDetector;
    }
    s.dry = dry;
    s.wetGain = wetGain;
    s.detectorGain = detectorGain;

    // A non-finite sample must not keep the detector stuck: start it over.
    auto finiteOrZero = [](float& x) { if (!std::isfinite(x)) x = 0.0f; };
    finiteOrZero(e);
    finiteOrZero(M);
    for (int c = 0; c < 2; ++c) {
        finiteOrZero(s.s1[c]);
        finiteOrZero(s.s2[c]);
    }
    if (!std::isfinite(smallest)) smallest = 1.0f;
    s.envelope = e;
    s.reduction = M;
    // Clears the detector and filter so that the next start begins without reduction, and resets
    // the meter to 0 dB.
    if (state == EnableState::Stopping) {
        s.envelope = s.reduction = 0.0f;
        s.s1[0] = s.s1[1] = s.s2[0] = s.s2[1] = 0.0f;
        smallest = 1.0f;
    }
    s.smallestGain.store(smallest, std::memory_order_relaxed);
    s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
