// see Whoosh.h
#include "effects/Whoosh.h"

#include "effects/BiquadStability.h"
#include "effects/EnableSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Fulgor {

namespace {

// The channels share SeedB and differ in the other word, so their first noise values are equal and
// they part from the second on.
constexpr std::uint32_t SeedLeftA = 0x67452301u, SeedRightA = 0x17452301u, SeedB = 0xEFCDAB89u;

} // namespace

struct whooshInternals {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    std::uint32_t a[2] = {SeedLeftA, SeedRightA}, b[2] = {SeedB, SeedB};
    unsigned int cachedRate = 0;
    // No clamped frequency equals -1, so the first finite one computes the filter.
    float cachedWet = 0.4f, cachedFrequency = -1; // a wet that is never finite keeps 0.4
    float level = 0.3f;
    float gain = 0;
    EnableSwitch enable;
};

Whoosh::Whoosh(unsigned int rate) : FX(rate), internals(std::make_unique<whooshInternals>()) {}

Whoosh::~Whoosh() = default;

// Clears the gain, filter memory and noise words but keeps the coefficients and cached parameters,
// which still hold at the next start.
void Whoosh::reset() noexcept {
    whooshInternals& s = *internals;
    s.gain = 0;
    for (int c = 0; c < 2; ++c) s.x1[c] = s.x2[c] = s.y1[c] = s.y2[c] = 0;
    s.a[0] = SeedLeftA;
    s.a[1] = SeedRightA;
    s.b[0] = s.b[1] = SeedB;
    s.enable.state = EnableState::Off;
}

bool Whoosh::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    whooshInternals& s = *internals;
    const EnableState before = s.enable.state;
    const EnableState state = s.enable.update(enabled.load());
    if (before == EnableState::Starting && state == EnableState::Off) reset();
    // The switch has already been updated here, so calls without output or frames still count for
    // it; zero frames must not reach the division below.
    if (!output || numberOfFrames == 0) return false;

    if (const float w = wet.load(); w != s.cachedWet && std::isfinite(w)) {
        s.cachedWet = std::clamp(w, 0.0f, 1.0f);
        wet.writeBack(w, s.cachedWet);
    }
    const unsigned int rate = samplerate.load();
    // A rate change met while the frequency is not finite stays pending, because cachedRate is
    // stored only together with newly computed coefficients.
    if (const float f = frequency.load(); (rate != s.cachedRate || f != s.cachedFrequency) && std::isfinite(f)) {
        s.cachedRate = rate;
        const float fc = std::clamp(f, 20.0f, 20000.0f);
        frequency.writeBack(f, fc);
        s.cachedFrequency = fc;
        // The level falls linearly above 1000 Hz: 5750 Hz gives 0.75 * 0.3 = 0.225, and from 10500
        // Hz on the floor of 0.15 holds.
        s.level = fc <= 1000.0f ? 0.3f : std::max(0.15f, (1.0f - (fc - 1000.0f) / 19000.0f) * 0.3f);
        const double w0 = 2.0 * std::numbers::pi * double(fc) / rate, c = std::cos(w0);
        const double alpha = std::sin(w0) / 4.000000059604645, a0 = 1 + alpha;
        // A frequency above Nyquist (rates below 40 kHz) would put the poles outside the circle.
        const BiquadRecurrence set = stabilised(
            {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0},
            FloatMinimumMargin, true);
        s.b0 = s.b2 = static_cast<float>(set.b0);
        s.b1 = static_cast<float>(set.b1);
        // The feedback terms are kept with their sign already turned, so the loop adds them.
        s.a1 = static_cast<float>(set.f1);
        s.a2 = static_cast<float>(set.f2);
    }

    const float target = s.cachedWet * s.level;
    const float perFrame = 1.0f / static_cast<float>(numberOfFrames);
    float gain = s.gain, step = 0;
    switch (state) {
    case EnableState::Off: return false;
    case EnableState::Starting:
        gain = 0;
        step = target * perFrame;
        break;
    case EnableState::Stopping: step = -target * perFrame; break;
    // Going from wet 0.4 to 0.8 at 500 Hz over 4 frames moves the gain from 0.12 towards 0.24 in
    // steps of 0.03: the frames use 0.12, 0.15, 0.18 and 0.21, and the next block begins at 0.24.
    default: step = (target - gain) * perFrame; break;
    }

    for (unsigned int i = 0; i < numberOfFrames; ++i) {
        for (int c = 0; c < 2; ++c) {
            s.a[c] ^= s.b[c];
            const float noise = static_cast<float>(static_cast<std::int32_t>(s.b[c])) * 4.6566129e-10f; // 2^-31
            // The unsigned sum wraps around, which the generator relies on; the noise was taken
            // from the word before this step.
            s.b[c] += s.a[c];
            const float y = s.b0 * noise + s.b1 * s.x1[c] + s.b2 * s.x2[c] + s.a1 * s.y1[c] + s.a2 * s.y2[c];
            s.x2[c] = s.x1[c];
            s.x1[c] = noise;
            s.y2[c] = s.y1[c];
            s.y1[c] = y;
            const float x = input ? input[2 * i + c] : 0.0f;
            output[2 * i + c] = x + y * gain;
        }
        gain += step;
    }
    // A value that is not finite would otherwise circulate through the feedback for good.
    for (int c = 0; c < 2; ++c)
        for (float* v : {&s.x1[c], &s.x2[c], &s.y1[c], &s.y2[c]})
            if (!std::isfinite(*v)) *v = 0.0f;
    // Storing the target itself keeps the rounding of the summed steps out of the next block.
    s.gain = state == EnableState::Stopping ? 0.0f : target;

    if (state == EnableState::Stopping) reset();
    else s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
