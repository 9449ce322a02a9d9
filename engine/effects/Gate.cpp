// see Gate.h
#include "effects/Gate.h"
#include "effects/EffectClamp.h"
#include "effects/EnableSwitch.h"

#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Fulgor {

// Switches a stereo signal between full gain and a closed gain, in segments counted in frames.
// process first updates the enable switch and the closed gain, then either holds the gain or flips
// the phase and ramps, depending on how much of the segment is left. A flip is also where a new
// beat length is adopted, if onBeatGrid accepts the position: for half beats, 1.52 beats leaves a
// remainder of 0.02 and passes, while 1.49 leaves 0.49 and fails. The counters and the phase
// persist between blocks in gateInternals.
bool onBeatGrid(double framesSinceStart, double beatFrames, double newBeats) noexcept {
    const double position = std::fmod(framesSinceStart, 4.0 * beatFrames) / beatFrames;
    const double grid = newBeats < 1.0 ? newBeats : newBeats == 1.0 ? 1.0 : 2.0;
    return std::fmod(position, grid) < 0.05;
}

struct gateInternals {
    double activeBeats = 1;
    // Lies outside 0 .. 1, so the first block works out closedGain.
    float cachedWet = -1;
    float closedGain = 0;
    std::int64_t inSegment = 0, sinceStart = 0;
    bool open = false;
    EnableSwitch enable;
};

Gate::Gate(unsigned int rate) : FX(rate), internals(std::make_unique<gateInternals>()) {}

Gate::~Gate() = default;

void Gate::reset() noexcept {
    internals->inSegment = internals->sinceStart = 0;
    internals->open = false;
    internals->enable.state = EnableState::Off;
}

bool Gate::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    gateInternals& s = *internals;
    const EnableState before = s.enable.state;
    const EnableState state = s.enable.update(enabled.load());
    if (before == EnableState::Starting && state == EnableState::Off) reset();

    if (wet.load() != s.cachedWet) {
        const float w = clampOr(wet, 0.0f, 1.0f, 1.0f);
        s.cachedWet = w;
        // Linear between the two end zones: a wet of 0.525 gives a closed gain of 0.5.
        s.closedGain = w > 0.99f ? 0.0f : (w < 0.01f || w <= 0.05f) ? 1.0f : 1.0f - (w - 0.05f) / 0.95f;
    }
    const float newBeats = clampOr(beats, 0.015625f, 4.0f, 1.0f);
    if (!input || !output || numberOfFrames == 0 || state == EnableState::Off) return false;

    float gain = s.open ? 1.0f : s.closedGain;
    // A start opens the gate at frame 0 and takes the requested length at once, without the grid
    // test.
    if (state == EnableState::Starting) {
        s.activeBeats = newBeats;
        s.inSegment = s.sinceStart = 0;
        s.open = true;
        gain = 1.0f;
    }
    const float tempo = clampOr(bpm, 40.0f, 250.0f, 40.0f);
    const double beatFrames = 60.0 / double(tempo) * samplerate.load();

    if (state == EnableState::Stopping) {
        // The last block ramps towards unity, then the gate is off.
        ChangeVolume(input, output, gain, (1.0f - gain) / static_cast<float>(numberOfFrames), numberOfFrames);
        // Also sets the switch to Off, so this path returns without finishBlock.
        reset();
        return true;
    }

    // Rounded up, so that a flip falls at or just after its grid point, the side onBeatGrid
    // accepts. One beat at 120 bpm and 44100 Hz is 22050 frames.
    const auto segment = static_cast<std::int64_t>(std::ceil(s.activeBeats * beatFrames));
    const std::int64_t remaining = segment - s.inSegment;
    const auto frames = static_cast<std::int64_t>(numberOfFrames);
    auto flip = [&](std::int64_t at) {
        s.open = !s.open;
        if (double(newBeats) != s.activeBeats && onBeatGrid(double(s.sinceStart + at), beatFrames, newBeats))
            s.activeBeats = newBeats;
    };
    if (remaining >= frames) {
        ChangeVolume(input, output, gain, 0.0f, numberOfFrames);
        s.inSegment += frames;
    } else if (remaining <= 0) {
        // Reached when the last block ended exactly on the segment's end, or when a faster tempo
        // made the segment shorter than the frames already counted.
        flip(0);
        const float next = s.open ? 1.0f : s.closedGain;
        ChangeVolume(input, output, gain, (next - gain) / static_cast<float>(numberOfFrames), numberOfFrames);
        s.inSegment = frames;
    } else {
        const auto first = static_cast<unsigned int>(remaining);
        ChangeVolume(input, output, gain, 0.0f, first);
        flip(remaining);
        const float next = s.open ? 1.0f : s.closedGain;
        ChangeVolume(input + 2 * first, output + 2 * first, gain,
                     (next - gain) / static_cast<float>(numberOfFrames), numberOfFrames - first);
        s.inSegment = frames - remaining;
    }
    s.sinceStart += frames;
    s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
