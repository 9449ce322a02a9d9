// see Roll.h
#include "effects/Roll.h"
#include "effects/EffectClamp.h"

#include "effects/EnableSwitch.h"
#include "effects/Gate.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Fulgor {

namespace {

// Takes 4 beats at 1.5 s each, the beat length at 40 bpm, and rounds up to whole 1024-frame
// blocks. 48000 gives 288000 frames, or 281.25 blocks, so 282 * 1024 = 288768. An exact multiple
// still gains one block.
unsigned int capacityFor(unsigned int maximumSamplerate) {
    const float frames = std::ceil(static_cast<float>(maximumSamplerate) * 1.5f * 4.0f);
    return (static_cast<unsigned int>(std::floor(frames / 1024.0f)) + 1) * 1024;
}

} // namespace

struct rollInternals {
    explicit rollInternals(unsigned int maximumSamplerate)
        : capacity(capacityFor(maximumSamplerate)), recording(std::size_t(capacity) * 2, 0.0f) {}
    // Must stay declared before `recording`, whose size is computed from it; members are
    // initialised in declaration order.
    const unsigned int capacity;
    std::vector<float> recording;
    // Loop length in force. It follows the `beats` parameter only at a start or at a loop restart
    // on the beat grid.
    double activeBeats = 1;
    // -1 lies outside the clamped range, so the first block derives both gains.
    float cachedWet = -1;
    float rollGain = 1, dryGain = 0;
    unsigned int readPosition = 0, recorded = 0;
    // Frames played since the start. Loop restarts leave it running, because the beat grid is
    // measured from the start.
    std::int64_t sinceStart = 0;
    bool hasRecording = false;
    EnableSwitch enable;
};

Roll::Roll(unsigned int rate, unsigned int maximumSamplerate)
    : FX(rate), internals(std::make_unique<rollInternals>(maximumSamplerate)) {}

Roll::~Roll() = default;

// Leaves the samples in place: with `recorded` at 0 and `hasRecording` false, old audio is not
// read until new audio is recorded.
void Roll::reset() noexcept {
    rollInternals& s = *internals;
    s.readPosition = s.recorded = 0;
    s.sinceStart = 0;
    s.hasRecording = false;
    s.enable.state = EnableState::Off;
}

bool Roll::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    rollInternals& s = *internals;
    const EnableState before = s.enable.state;
    const EnableState state = s.enable.update(enabled.load());
    if (before == EnableState::Starting && state == EnableState::Off) reset();

    if (wet.load() != s.cachedWet) {
        const float w = clampOr(wet, 0.0f, 1.0f, 1.0f);
        s.cachedWet = w;
        if (w > 0.99f) {
            s.dryGain = 0;
            s.rollGain = 1;
        } else if (w < 0.01f) {
            s.dryGain = 1;
            s.rollGain = 0;
        } else {
            // Both gains are full near their own end and cross in between: wet 0.5 gives 1 - 0.45
            // / 0.95 = 0.526 dry and 0.5 / 0.95 = 0.526 roll.
            s.dryGain = w <= 0.05f ? 1.0f : 1.0f - (w - 0.05f) / 0.95f;
            s.rollGain = w < 0.95f ? w / 0.95f : 1.0f;
        }
    }
    const float newBeats = clampOr(beats, 0.015625f, 4.0f, 1.0f);
    if (!output || numberOfFrames == 0 || state == EnableState::Off) return false;

    const float perFrame = 1.0f / static_cast<float>(numberOfFrames);
    float roll = s.rollGain, dry = s.dryGain, rollStep = 0, dryStep = 0;
    if (state == EnableState::Starting) {
        s.activeBeats = newBeats;
        s.readPosition = 0;
        s.sinceStart = 0;
        rollStep = s.rollGain * perFrame;
        dryStep = -s.rollGain * perFrame; // from 1 to 1 - roll
        roll = 0;
        dry = 1;
    } else if (state == EnableState::Stopping) {
        // Brings the roll to 0 and the dry signal to 1 by the block's end, so turning off
        // afterwards causes no jump.
        rollStep = -roll * perFrame;
        dryStep = (1.0f - dry) * perFrame;
    }

    // Recording comes before any output is written, because the first pass reads the frames of
    // this very block and `output` may be the same buffer as `input`.
    if (input && s.recorded < s.capacity) {
        const unsigned int n = std::min(numberOfFrames, s.capacity - s.recorded);
        // Samples that are no audio are recorded as silence: the loop would replay them.
        CopyAudio(input, s.recording.data() + std::size_t(s.recorded) * 2, 2 * n);
        s.hasRecording = true;
    }
    // Compares with the room left instead of adding first, so the sum cannot overflow. With 256
    // frames of room, a block of 512 sets the count to the capacity.
    s.recorded = numberOfFrames > s.capacity - std::min(s.recorded, s.capacity) ? s.capacity : s.recorded + numberOfFrames;

    const float tempo = clampOr(bpm, 40.0f, 250.0f, 40.0f);
    const double beatFrames = 60.0 / double(tempo) * samplerate.load();
    // Rounded up to whole frames: 1/64 beat at 120 bpm and 44100 Hz is 344.53 frames, so the loop
    // takes 345.
    const auto loop = static_cast<std::int64_t>(std::ceil(beatFrames * s.activeBeats));
    const bool withRoll = state != EnableState::Starting && s.hasRecording;

    // One part of the block: dry input plus the recording from the read position.
    auto part = [&](unsigned int offset, unsigned int frames) {
        const unsigned int readable = std::min(s.recorded, s.capacity);
        for (unsigned int i = 0; i < frames; ++i) {
            const unsigned int at = offset + i;
            float left = 0, right = 0;
            if (input) {
                left = input[2 * at] * dry;
                right = input[2 * at + 1] * dry;
            }
            const std::uint64_t position = std::uint64_t(s.readPosition) + i;
            if (withRoll && position < readable) {
                left += s.recording[2 * position] * roll;
                right += s.recording[2 * position + 1] * roll;
            }
            output[2 * at] = left;
            output[2 * at + 1] = right;
            // Captured by reference, so the ramps carry on across both parts of a split block.
            roll += rollStep;
            dry += dryStep;
        }
        s.readPosition += frames;
        s.sinceStart += frames;
    };
    auto restart = [&] {
        s.readPosition = 0;
        // `loop` is already fixed for this block, so a new length counts from the next block on.
        if (double(newBeats) != s.activeBeats && onBeatGrid(double(s.sinceStart), beatFrames, newBeats))
            s.activeBeats = newBeats;
    };
    const std::int64_t remaining = loop - std::int64_t(s.readPosition);
    if (remaining >= std::int64_t(numberOfFrames)) {
        part(0, numberOfFrames);
    } else if (remaining <= 0) {
        restart();
        part(0, numberOfFrames);
    } else {
        // The loop ends inside the block: with 192 frames remaining of 512, 192 finish the pass
        // and 320 play from the recording's start.
        const auto first = static_cast<unsigned int>(remaining);
        part(0, first);
        restart();
        part(first, numberOfFrames - first);
    }

    if (state == EnableState::Stopping) reset();
    else s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
