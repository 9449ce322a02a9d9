// see Compressor2.h
#include "effects/Compressor2.h"

#include "foundation/SampleOps.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace Fulgor {

namespace {

// x^y by the float bit pattern (log2 and 2^x both linear in the bits).
inline float fastPow(float x, float y) noexcept {
    // Treats the bit pattern of x as a scaled log2, multiplies it by y and reads the sum back as a
    // float. For x = 1 and y = 0 it gives about 0.971, not 1, so even an uncompressed frame aims
    // 0.26 dB below totalGain.
    const auto bits = static_cast<float>(static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x)) - 1064866808);
    const auto result = static_cast<std::int64_t>(bits * y + 1064866816.0f);
    return std::bit_cast<float>(static_cast<std::uint32_t>(result));
}

} // namespace

// The float caches hold the clamped values last applied and start outside their ranges, so the
// first applyParameters takes each of them. gain and holdCounter carry the detector from block to
// block; smallestGain is atomic because the metering call resets it from other threads.
struct compressor2Internals {
    float cachedAttack = -1, cachedHold = -1, cachedRelease = -1, cachedRatio = -1,
          cachedThreshold = 1, cachedKnee = -1, cachedOutputGain = -1000;
    bool cachedMakeup = false;
    unsigned int cachedRate = 0;
    float attack = 0, release = 0;
    unsigned int holdLength = 0, holdCounter = 0;
    float p = 0, inverseT = 1, w = 0, kneeScale = 0, upper = 1, T = 1, totalGain = 1;
    bool hardKnee = false;
    float gain = 1;
    std::atomic<float> smallestGain{1.0f};
};

Compressor2::Compressor2(unsigned int rate)
    : FX(rate), internals(std::make_unique<compressor2Internals>()) {
    applyParameters();
}

Compressor2::~Compressor2() = default;

float Compressor2::getGainReductionDb() noexcept {
    // The stored gain includes makeup and output gain. Restarting at 1 keeps the reading at 0 or
    // below.
    return 20.0f * std::log10(internals->smallestGain.exchange(1.0f, std::memory_order_relaxed));
}

void Compressor2::applyParameters() noexcept {
    compressor2Internals& s = *internals;
    // Clamps and writes back a finite changed value; reports whether it was applied.
    auto take = [](Parameter<float>& field, float& cache, float low, float high) {
        const float seen = field.load();
        if (seen == cache || !std::isfinite(seen)) return false;
        cache = std::clamp(seen, low, high);
        field.writeBack(seen, cache);
        return true;
    };
    const unsigned int rate = samplerate.load();
    const bool rateChanged = rate != s.cachedRate;
    if (rateChanged) s.cachedRate = rate;
    const auto sr = static_cast<float>(s.cachedRate);
    // After the attack time a tenth of the distance to the target remains: 0.05 s at 48 kHz is
    // 2400 frames, a step of about 0.00096 per frame. take must stand before rateChanged, or a
    // rate change would skip it and use the stale cache.
    if (take(attackSec, s.cachedAttack, 0.00001f, 10.0f) || rateChanged)
        s.attack = 1.0f - std::pow(0.1f, 1.0f / (sr * s.cachedAttack));
    if (take(releaseSec, s.cachedRelease, 0.00001f, 10.0f) || rateChanged)
        s.release = 1.0f - std::pow(0.1f, 1.0f / (sr * s.cachedRelease));
    if (take(holdSec, s.cachedHold, 0.0f, 1.0f) || rateChanged)
        s.holdLength = static_cast<unsigned int>(sr * s.cachedHold);

    bool curve = rateChanged;
    // The |= runs each take even when curve is already true; || would skip the later ones.
    curve |= take(thresholdDb, s.cachedThreshold, -60.0f, 0.0f);
    curve |= take(ratio, s.cachedRatio, 1.0f, 1000.0f);
    curve |= take(kneeDb, s.cachedKnee, 0.0f, 12.0f);
    curve |= take(outputGainDb, s.cachedOutputGain, -24.0f, 24.0f);
    if (const bool makeup = automaticMakeupGain.load(); makeup != s.cachedMakeup) {
        s.cachedMakeup = makeup;
        curve = true;
    }
    if (!curve) return;
    // Half the knee as a factor: 6 dB gives 1.41, so a threshold of 0.501 has its knee from 0.355
    // to 0.708.
    const float r = std::pow(10.0f, s.cachedKnee / 40.0f);
    s.T = std::pow(10.0f, s.cachedThreshold / 20.0f);
    s.upper = r * s.T;
    const float lower = s.T / r;
    s.p = 1.0f / s.cachedRatio - 1.0f;
    s.hardKnee = s.cachedKnee == 0.0f;
    // Without a knee, upper equals lower and the division would be by zero; hardKnee selects a
    // plain comparison instead.
    s.kneeScale = s.hardKnee ? 0.0f : 1.0f / (s.upper - lower);
    s.inverseT = 1.0f / s.T;
    s.w = 1.0f / lower - s.inverseT;
    float makeup = 1.0f;
    if (s.cachedMakeup) {
        // The gain that brings a full-scale level back to 0 dB.
        const float q = s.hardKnee ? (1.0f < s.T ? 1.0f : 0.0f)
                                   : std::clamp((s.upper - 1.0f) * s.kneeScale, 0.0f, 1.0f);
        // Inverse of the curve at level 1. At -6 dB, ratio 4 and a 6 dB knee, q is 0 and the
        // makeup is 1.995^0.75 = 1.68, or 4.5 dB.
        makeup = std::pow(s.w * q * q + s.inverseT, s.p * q * q - s.p);
    }
    s.totalGain = std::pow(10.0f, s.cachedOutputGain / 20.0f) * makeup;
}

bool Compressor2::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    return processWithSidechain(input, input, output, numberOfFrames);
}

bool Compressor2::processWithSidechain(float* input, float* sidechain, float* output,
                                       unsigned int numberOfFrames) noexcept {
    if (!input || !sidechain || !output || numberOfFrames == 0) return false;
    compressor2Internals& s = *internals;
    if (!enabled.load()) {
        // At gain 1 nothing is written and false is returned; otherwise one ramp brings the gain
        // there first.
        if (s.gain == 1.0f) return false;
        Volume(input, output, s.gain, 1.0f, numberOfFrames);
        s.gain = 1.0f;
        s.smallestGain.store(1.0f, std::memory_order_relaxed);
        return true;
    }
    applyParameters();

    // Capping once per block stops the counter from growing without end through long releases, and
    // still satisfies the hold test.
    s.holdCounter = std::min(s.holdCounter, s.holdLength);
    float gain = s.gain;
    float smallest = s.smallestGain.load(std::memory_order_relaxed);
    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        // fmax skips a NaN sample; an infinite level is held at the largest float.
        float level = std::fmax(std::fabs(sidechain[2 * i]), std::fabs(sidechain[2 * i + 1]));
        if (!(level <= FLT_MAX)) level = std::isnan(level) ? 0.0f : FLT_MAX;
        const float q = s.hardKnee ? (level < s.T ? 1.0f : 0.0f)
                                   : std::clamp((s.upper - level) * s.kneeScale, 0.0f, 1.0f);
        const float q2 = q * q;
        // q runs from 1 at the knee's lower edge to 0 at its upper edge, moving the base from
        // level/lower to level/T and the exponent from 0 to p.
        const float target = fastPow((q2 * s.w + s.inverseT) * level, s.p * (1.0f - q2)) * s.totalGain;
        const float delta = target - gain;
        if (delta < 0.0f) {
            gain += delta * s.attack;
            // The attack frame counts as the first of the hold: a holdLength of 240 keeps the gain
            // still for 239 more frames before release.
            s.holdCounter = 1;
        } else {
            if (s.holdCounter >= s.holdLength) gain += delta * s.release;
            ++s.holdCounter;
        }
        smallest = std::min(smallest, gain);
        output[2 * i] = input[2 * i] * gain;
        output[2 * i + 1] = input[2 * i + 1] * gain;
    }
    // gain feeds its own next value, so a non-finite one would never recover.
    if (!std::isfinite(gain)) gain = 1.0f;
    if (!std::isfinite(smallest)) smallest = 1.0f;
    s.gain = gain;
    s.smallestGain.store(smallest, std::memory_order_relaxed);
    return true;
}

} // namespace Fulgor
