// see Limiter.h
#include "effects/Limiter.h"
#include "effects/EnableSwitch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {

// Delays the signal through a 32-frame ring and divides it by an envelope that follows the
// undelayed peaks, so gain reduction begins before a peak leaves the ring. process sets up
// block-long ramps for starting, stopping and ceiling changes, refreshes the cached coefficients,
// then runs the frame loop on local copies of the state and stores them back. The smallest gain
// factor is shared with getGainReductionDb through an atomic.
constexpr unsigned int LookAheadFrames = 32;
// Lies outside each parameter range and is no possible rate, so the first active block computes
// every cached value.
constexpr float Unset = -10000.0f;

// The fallbacks that callers pass for non-finite values are the middle of each range: -20 for -40
// .. 0, and 0.5005 for 0.001 .. 1.
float clampParameter(Parameter<float>& field, float low, float high, float nonFinite) noexcept {
    const float seen = field.load();
    const float v = std::isfinite(seen) ? std::clamp(seen, low, high) : nonFinite;
    field.writeBack(seen, v);
    return v;
}

// 0 dB gives about 0.944. Threshold and ceiling both lose the half decibel, so it cancels in G /
// T.
float dbToGainLessHalf(float db) noexcept { return std::pow(10.0f, (db - 0.5f) / 20.0f); }

} // namespace

struct limiterInternals {
    float cachedRate = Unset, cachedRelease = Unset, cachedThreshold = Unset, cachedCeiling = Unset;
    float ring[2 * LookAheadFrames] = {};
    unsigned int position = 0;
    unsigned int holdCounter = 0;
    float held = 1, envelope = 1;
    std::atomic<float> smallestGain{1.0f};
    float G = 0, D = 0, ceiling = 0;
    float attack = 0, release = 0;
    float T = 1;
    EnableSwitch enable;
};

Limiter::Limiter(unsigned int rate) : FX(rate), internals(std::make_unique<limiterInternals>()) {}

Limiter::~Limiter() = default;

float Limiter::getGainReductionDb() noexcept {
    // The exchange reads and restarts the measurement in one step. A smallest factor of 0.5 gives
    // about -6 dB.
    return 20.0f * std::log10(internals->smallestGain.exchange(1.0f, std::memory_order_relaxed));
}

bool Limiter::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    limiterInternals& s = *internals;
    const EnableState state = s.enable.update(enabled.load());
    if (!input || !output || numberOfFrames == 0 || state == EnableState::Off) return false;

    const float perFrame = 1.0f / static_cast<float>(numberOfFrames);
    float gStep = 0, dStep = 0;
    bool gRamped = false;
    if (state == EnableState::Starting) {
        s.ceiling = dbToGainLessHalf(clampParameter(ceilingDb, -40.0f, 0.0f, -20.0f));
        s.G = 0;
        s.D = 1;
        gStep = s.ceiling * perFrame;
        dStep = -perFrame;
        gRamped = true;
    } else if (state == EnableState::Stopping) {
        s.ceiling = dbToGainLessHalf(clampParameter(ceilingDb, -40.0f, 0.0f, -20.0f));
        s.D = 0;
        gStep = -s.G * perFrame;
        dStep = perFrame;
        gRamped = true;
    }

    const unsigned int rate = samplerate.load();
    if (static_cast<long long>(s.cachedRate) != static_cast<long long>(rate)) {
        s.cachedRate = static_cast<float>(rate);
        s.cachedRelease = clampParameter(releaseSec, 0.001f, 1.0f, 0.5005f);
        // A time constant of 1 ms: about 0.978 per frame at 44100 Hz.
        s.attack = static_cast<float>(std::exp(-1.0 / (0.001 * rate)));
        s.release = static_cast<float>(std::exp(-1.0 / (double(s.cachedRelease) * rate)));
    } else if (releaseSec.load() != s.cachedRelease) {
        s.cachedRelease = clampParameter(releaseSec, 0.001f, 1.0f, 0.5005f);
        s.release = static_cast<float>(std::exp(-1.0 / (double(s.cachedRelease) * rate)));
    }
    if (thresholdDb.load() != s.cachedThreshold) {
        s.cachedThreshold = clampParameter(thresholdDb, -40.0f, 0.0f, -20.0f);
        s.T = dbToGainLessHalf(s.cachedThreshold);
    }
    if (ceilingDb.load() != s.cachedCeiling) {
        s.cachedCeiling = clampParameter(ceilingDb, -40.0f, 0.0f, -20.0f);
        s.ceiling = dbToGainLessHalf(s.cachedCeiling);
        // Spreads a new ceiling over the block to avoid a jump in level.
        gStep = (s.ceiling - s.G) * perFrame;
        gRamped = true;
    }

    float G = s.G, D = s.D, env = s.envelope, held = s.held;
    float smallest = s.smallestGain.load(std::memory_order_relaxed);
    unsigned int hold = s.holdCounter;
    const float T = s.T, attack = s.attack, release = s.release;
    for (unsigned int done = 0; done < numberOfFrames;) {
        const unsigned int stretch = std::min(numberOfFrames - done, LookAheadFrames - s.position);
        const float* in = input + 2 * done;
        float* out = output + 2 * done;
        float* slot = s.ring + 2 * s.position;
        for (unsigned int i = 0; i < stretch; ++i) {
            const float left = in[2 * i], right = in[2 * i + 1];
            // Starting from T keeps held and the envelope above zero, so G / env cannot divide by
            // zero.
            float level = T; // a NaN sample never wins the comparison
            if (std::fabs(left) > level) level = std::fabs(left);
            if (std::fabs(right) > level) level = std::fabs(right);
            // A peak is held for the 31 frames after it while it waits in the ring; on the 32nd
            // the current level replaces it. A higher level takes over at once and restarts the
            // count.
            if (++hold >= LookAheadFrames || level > held) {
                hold = 0;
                held = level;
            }
            // The coefficient is the share of the distance that remains: from env 1 towards held
            // 2, an attack of 0.978 gives 1.022.
            env = held + (env - held) * (held > env ? attack : release);
            const float limit = G / env;
            out[2 * i] = left * D + slot[2 * i] * limit;
            out[2 * i + 1] = right * D + slot[2 * i + 1] * limit;
            // Stored only after the slot was read, since it held the frame from 32 frames ago.
            // left and right were copied first because out may be in.
            slot[2 * i] = left;
            slot[2 * i + 1] = right;
            G += gStep;
            D += dStep;
            smallest = std::min(smallest, 1.0f / env);
        }
        done += stretch;
        s.position = (s.position + stretch) % LookAheadFrames;
    }
    // Ends the ramp exactly on the ceiling, without the rounding of many small steps. After a stop
    // the value does not matter, as a start sets G to 0.
    if (gRamped) G = s.ceiling;
    // An infinite sample makes held infinite and env NaN, and each new env is computed from the
    // last; restoring 1 stops that from lasting past this block.
    if (!std::isfinite(held)) held = 1;
    if (!std::isfinite(env)) env = 1;
    if (!std::isfinite(smallest)) smallest = 1;
    s.G = G;
    s.D = D;
    s.envelope = env;
    s.held = held;
    s.holdCounter = hold;
    if (state == EnableState::Starting) s.D = 0;
    if (state == EnableState::Stopping) {
        // Otherwise the next start would play the old frames.
        std::memset(s.ring, 0, sizeof s.ring);
        s.envelope = s.held = 1;
        smallest = 1;
        s.holdCounter = 0;
    }
    s.smallestGain.store(smallest, std::memory_order_relaxed);
    s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
