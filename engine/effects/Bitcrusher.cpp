// see Bitcrusher.h
#include "effects/Bitcrusher.h"
#include "effects/EnableSwitch.h"

#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {

constexpr unsigned int FadeFrames = 64;

// The value a hold keeps: a sample that is not audio is held as silence, as every other state of
// the engine takes it, rather than sounding for the whole hold.
inline float quantise(float x, float scale, float inverseScale) noexcept {
    // At 8 bits (scale 256) an input of 0.3 becomes 76.8 + 0.5, truncated to 77, and comes out as
    // 77 / 256 = 0.3008. Truncation is towards zero, so -0.3 gives -76 / 256.
    return std::trunc(AudioOrSilence(x) * scale + 0.5f) * inverseScale;
}

} // namespace

namespace detail {

void crushScalar(const float* input, float* output, unsigned int frames, std::uint32_t& phase,
                 std::uint32_t step, float held[2], float scale, float inverseScale) noexcept {
    for (unsigned int i = 0; i < frames; ++i) {
        phase += step;
        // Unsigned addition wraps at 2^32, and the sum is smaller than the step exactly when it
        // wrapped. From phase 0 a step of 0x40000000 takes a sample on the fourth frame; a step of
        // 0 takes none and keeps the held value.
        if (phase < step) { // carried: a new sample
            held[0] = quantise(input[2 * i], scale, inverseScale);
            held[1] = quantise(input[2 * i + 1], scale, inverseScale);
        }
        output[2 * i] = held[0];
        output[2 * i + 1] = held[1];
    }
}

void crushFourLanes(const float* input, float* output, unsigned int frames, std::uint32_t& phase,
                    std::uint32_t step, float held[2], float scale, float inverseScale) noexcept {
    std::uint32_t lane[4];
    // Each lane holds the phase after its own frame's addition: lane 0 after one step, lane 3
    // after four.
    for (std::uint32_t j = 0; j < 4; ++j) lane[j] = phase + (j + 1) * step;
    const std::uint32_t laneStep = 4 * step;
    unsigned int i = 0;
    for (; i + 4 <= frames; i += 4) {
        bool sampled[4];
        for (int j = 0; j < 4; ++j) sampled[j] = lane[j] < step; // the frame's addition carried
        for (int j = 0; j < 4; ++j) {
            // Frames are handled in order and each is read before it is written, so the held value
            // carries across lanes and the buffers may be the same.
            if (sampled[j]) {
                held[0] = quantise(input[2 * (i + j)], scale, inverseScale);
                held[1] = quantise(input[2 * (i + j) + 1], scale, inverseScale);
            }
            output[2 * (i + j)] = held[0];
            output[2 * (i + j) + 1] = held[1];
        }
        // Must be taken before the lanes advance: lane 3 is the phase after the last frame done,
        // from which the scalar tail goes on.
        phase = lane[3];
        for (int j = 0; j < 4; ++j) lane[j] += laneStep;
    }
    // Runs the zero to three frames left over.
    crushScalar(input + 2 * i, output + 2 * i, frames - i, phase, step, held, scale, inverseScale);
}

} // namespace detail

struct bitcrusherInternals {
    std::uint32_t phase = 0, step = 0;
    float held[2] = {};
    float scale = 256, inverseScale = 1.0f / 256;
    // The zero caches differ from the default settings, so the first block computes the step and
    // scale.
    unsigned int cachedRate = 0;
    std::uint32_t cachedFrequency = 0;
    std::uint8_t cachedBits = 0;
    bool bypass = true;
    float dry[2 * FadeFrames] = {};
    EnableSwitch enable;
};

Bitcrusher::Bitcrusher(unsigned int rate) : FX(rate), internals(std::make_unique<bitcrusherInternals>()) {}

Bitcrusher::~Bitcrusher() = default;

// Clears the hold so that a later start does not sound an old sample, and sets the switch to Off
// directly.
void Bitcrusher::reset() noexcept {
    internals->phase = 0;
    internals->held[0] = internals->held[1] = 0;
    internals->enable.state = EnableState::Off;
}

bool Bitcrusher::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    bitcrusherInternals& s = *internals;
    const unsigned int rate = samplerate.load();
    const std::uint32_t f = frequency.load();
    const std::uint8_t b = bits.load();
    if (f != s.cachedFrequency || b != s.cachedBits || rate != s.cachedRate) {
        // The lower limit wins over the upper one at rates below 42 Hz, so the clamp never
        // inverts.
        const std::uint32_t maxFrequency = std::max<std::uint32_t>(20, std::min<std::uint32_t>(rate / 2 > 0 ? rate / 2 - 1 : 0, 20000));
        // At 22050 Hz the range is 20 to 11024 Hz; at 48000 Hz the upper limit is 20000.
        const std::uint32_t fc = std::clamp<std::uint32_t>(f, 20, maxFrequency);
        const auto bc = static_cast<std::uint8_t>(std::clamp<unsigned int>(b, 1, 16));
        frequency.writeBack(f, fc);
        bits.writeBack(b, bc);
        s.cachedFrequency = fc;
        s.cachedBits = bc;
        s.cachedRate = rate;
        s.bypass = bc == 16 && fc == maxFrequency;
        const double step = rate ? std::min(1.0, double(fc) / rate) : 0.0;
        // The step is the fraction of a cycle per frame times 2^32. 8000 Hz at 48000 Hz gives
        // 715827882, a new sample about every sixth frame. A full cycle would not fit in 32 bits,
        // hence the largest value instead.
        s.step = step >= 1.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(step * 4294967296.0);
        s.scale = std::ldexp(1.0f, bc);
        s.inverseScale = 1.0f / s.scale;
    }

    const EnableState before = s.enable.state;
    const EnableState state = s.enable.update(enabled.load());
    // A start that turns straight into Off has no stopping block to clear the state, so it is
    // cleared here.
    if (before == EnableState::Starting && state == EnableState::Off) reset();
    if (state == EnableState::Off || !input || !output || numberOfFrames == 0) return false;

    const unsigned int k = std::min(numberOfFrames, FadeFrames);
    if (s.bypass) {
        // Keeps the last input frame as the held value, so that leaving the bypass continues from
        // the latest sound until the phase carries again.
        s.held[0] = AudioOrSilence(input[2 * (numberOfFrames - 1)]);
        s.held[1] = AudioOrSilence(input[2 * (numberOfFrames - 1) + 1]);
        return false;
    }
    // The dry samples must be saved before crushing, which overwrites them when input and output
    // are the same buffer.
    if (state == EnableState::Starting) std::memcpy(s.dry, input, k * 2 * sizeof(float));
    if (state == EnableState::Stopping)
        std::memcpy(s.dry, input + 2 * (numberOfFrames - k), k * 2 * sizeof(float));

    detail::crushFourLanes(input, output, numberOfFrames, s.phase, s.step, s.held, s.scale, s.inverseScale);

    if (state == EnableState::Starting) {
        CrossStereo(s.dry, output, output, 1, 0, 0, 1, k);
        s.enable.finishBlock();
    } else if (state == EnableState::Stopping) {
        // The fade covers the last k frames: in a block of 512 it begins at frame 448.
        float* tail = output + 2 * (numberOfFrames - k);
        CrossStereo(tail, s.dry, tail, 1, 0, 0, 1, k);
        // Only after the fade, since it ends the Stopping state and drops the held sample.
        reset();
    }
    return true;
}

} // namespace Fulgor
