// see Flanger.h
#include "effects/Flanger.h"

#include "effects/BiquadStability.h"
#include "effects/EffectClamp.h"

#include "effects/Clipper.h"
#include "effects/EnableSwitch.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Fulgor {

namespace {

constexpr unsigned int LineFrames = 8192;
constexpr float Feedback = 0.6f;

// One block's snapshot of the public fields. The comparison is by bit pattern, so 0 and -0 count
// as different, which costs no more than one extra recomputation.
struct Settings {
    float samplerate, lfoBeats, depth, wet, bpm;
    bool sameBits(const Settings& o) const noexcept {
        auto b = [](float v) { return std::bit_cast<std::uint32_t>(v); };
        return b(samplerate) == b(o.samplerate) && b(lfoBeats) == b(o.lfoBeats) &&
               b(depth) == b(o.depth) && b(wet) == b(o.wet) && b(bpm) == b(o.bpm);
    }
};

} // namespace

struct flangerInternals {
    // The rate comes from an unsigned field and cannot be -1, so the first block finds a
    // difference and computes the coefficients and gains.
    Settings working{}, cached{-1, -1, -1, -1, -1};
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    float dry = 1, wet = 0, targetDry = 1, targetWet = 0;
    // Ring of interleaved stereo frames. Positions count frames, so channel c of frame p lies at 2
    // * p + c.
    float line[2 * LineFrames] = {};
    unsigned int writePosition = 0;
    float phase = 0, phaseStep = 0;
    float depthFrames = 0;
    unsigned int offFrames = 0, barFrames = 0;
    bool unprimed = true;
    EnableSwitch enable;
    Clipper clipper;
};

Flanger::Flanger(unsigned int rate) : FX(rate), internals(std::make_unique<flangerInternals>()) {}

Flanger::~Flanger() = default;

// Ends a run: clears the high-pass histories and starts counting off time from 0. The LFO phase
// and write position stay, so that a short pause can resume the sweep. It reads working.bpm, so
// the block's settings must be clamped first.
void Flanger::reset() noexcept {
    flangerInternals& s = *internals;
    s.offFrames = 0;
    // Four beats in frames: 240 / 128 x 48000 = 90000. A result that does not fit an unsigned int
    // becomes 0, as converting it would be undefined.
    const double bar = 240.0 / double(s.working.bpm) * double(s.working.samplerate);
    s.barFrames = bar >= 0 && bar < double(UINT_MAX) ? static_cast<unsigned int>(bar) : 0;
    s.enable.state = EnableState::Off;
    s.unprimed = true;
    for (int c = 0; c < 2; ++c) s.x1[c] = s.x2[c] = s.y1[c] = s.y2[c] = 0;
}

bool Flanger::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    flangerInternals& s = *internals;
    const EnableState before = s.enable.state;
    const EnableState state = s.enable.update(enabled.load());

    s.working = {static_cast<float>(samplerate.load()), lfoBeats.load(), depth.load(), wet.load(), bpm.load()};
    if (!s.working.sameBits(s.cached)) {
        // A reference, so the clamped values also land in working, where reset() reads them.
        Settings& w = s.working;
        const float seenBpm = w.bpm, seenBeats = w.lfoBeats, seenDepth = w.depth, seenWet = w.wet;
        w.bpm = clampOr(seenBpm, 40.0f, 250.0f, 128.0f);
        w.lfoBeats = clampOr(seenBeats, 0.25f, 128.0f, 16.0f);
        w.depth = clampOr(seenDepth, 0.0f, 1.0f, 0.0f);
        w.wet = clampOr(seenWet, 0.0f, 1.0f, 0.0f);
        bpm.writeBack(seenBpm, w.bpm);
        lfoBeats.writeBack(seenBeats, w.lfoBeats);
        depth.writeBack(seenDepth, w.depth);
        wet.writeBack(seenWet, w.wet);
        // Caches the clamped values, which were also written back. A bpm of 300 becomes 250 in
        // both places, so the next block sees no change.
        s.cached = w;
        // Cycles per frame. One cycle lasts 2 x lfoBeats beats: at 128 bpm, 16 beats and 48000 Hz
        // that is 0.9375 x 16 x 48000 = 720000 frames.
        s.phaseStep = 1.0f / ((120.0f / w.bpm) * w.lfoBeats * w.samplerate);
        const double w0 = 2.0 * std::numbers::pi * 180.0 / double(w.samplerate);
        const double alpha = std::sin(w0) / 2.0000000298023224, a0 = 1 + alpha, c = std::cos(w0);
        // Rates of 360 Hz or less would put the poles of the 180 Hz high-pass outside the circle.
        const BiquadRecurrence set = stabilised(
            {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, 2 * c / a0, -(1 - alpha) / a0},
            FloatMinimumMargin, true);
        s.b0 = s.b2 = static_cast<float>(set.b0);
        s.b1 = static_cast<float>(set.b1);
        s.a1 = static_cast<float>(set.f1);
        s.a2 = static_cast<float>(set.f2);
        // Centre of the sweep, 0.3 ms at depth 0 to 8 ms at depth 1: 14.4 to 384 frames at 48000
        // Hz.
        s.depthFrames = w.samplerate * 0.001f * (w.depth * 7.7f + 0.3f);
        s.targetDry = (1 - w.wet) * 0.1f + 0.9f;
        s.targetWet = w.wet;
        s.dry = s.targetDry;
        s.wet = s.targetWet;
    }
    // Starting outlasts a call only if that call had no frames or a null buffer. Disabled at that
    // point, the effect goes off without a stopping block, so the reset happens here.
    if (before == EnableState::Starting && state == EnableState::Off) reset();

    if (state == EnableState::Off || numberOfFrames == 0 || !input || !output) {
        // The sum saturates, since a wrapped count would make a long pause look short.
        s.offFrames = numberOfFrames > UINT_MAX - s.offFrames ? UINT_MAX : s.offFrames + numberOfFrames;
        return false;
    }

    // Gains ramp only in the starting and stopping blocks, to or from dry 1 and wet 0, which
    // matches the unprocessed signal on the other side.
    float dry = s.targetDry, wetGain = s.targetWet, dryStep = 0, wetStep = 0;
    const float perFrame = 1.0f / static_cast<float>(numberOfFrames);
    if (state == EnableState::Stopping) {
        dryStep = (1.0f - dry) * perFrame;
        wetStep = -wetGain * perFrame;
    } else if (state == EnableState::Starting) {
        // The steps need the target gains, so they are computed before dry and wetGain move to
        // their starting values.
        dryStep = (dry - 1.0f) * perFrame;
        wetStep = wetGain * perFrame;
        dry = 1.0f;
        wetGain = 0.0f;
        // After more than one bar off, the sweep restarts from its beginning; after a shorter
        // pause it continues where it stopped.
        if (s.offFrames > s.barFrames) {
            s.phase = 0;
            s.writePosition = 0;
        }
    }

    const float f = (s.phase - std::floor(s.phase)) * 4.0f;
    // Phase 0, 0.25, 0.5 and 0.75 give -1, 0, 1 and 0. The value holds for the whole block, so the
    // delays change only between blocks.
    const float triangle = f < 2.0f ? f - 1.0f : 3.0f - f;
    const float lfo = triangle * s.depthFrames;
    s.phase += static_cast<float>(numberOfFrames + 1) * s.phaseStep;
    s.phase -= std::floor(s.phase);
    // A rate of 0 makes phaseStep infinite, and the wrap above then yields NaN, which would
    // otherwise persist.
    if (!std::isfinite(s.phase)) s.phase = 0;

    auto delayOf = [](float frames) {
        // At least one frame back (a delay of 0 reads the frame before the write position) and
        // never more than the line holds.
        if (!(frames >= 1.0f)) return 1u;
        return frames >= float(LineFrames - 1) ? LineFrames - 1 : static_cast<unsigned int>(frames);
    };
    const unsigned int leftDelay = delayOf(s.depthFrames + lfo);
    // In stereo the right channel sweeps against the left: at phase 0 and 384 centre frames, left
    // is 1 and right 768.
    const unsigned int rightDelay = delayOf(stereo.load() ? s.depthFrames - lfo : s.depthFrames + lfo);

    // Samples that are no audio enter as silence (scrubbed into the output, which the loop then
    // runs in place): the high-pass and the line keep none.
    const float* audio = AudioOnly(input, output, 2 * numberOfFrames);
    for (unsigned int done = 0; done < numberOfFrames;) {
        const unsigned int write = s.writePosition;
        const unsigned int readLeft = (write + LineFrames - leftDelay) % LineFrames;
        const unsigned int readRight = (write + LineFrames - rightDelay) % LineFrames;
        // Ends before the write or either read position wraps, so the inner loop needs no modulo.
        // With write 8000 and a left delay of 100, at most 192 frames run.
        const unsigned int stretch = std::min({numberOfFrames - done, LineFrames - write,
                                               LineFrames - readLeft, LineFrames - readRight});
        const float* in = audio + 2 * done;
        float* out = output + 2 * done;
        float* line = s.line;
        for (unsigned int i = 0; i < stretch; ++i) {
            // Both channels are copied first because in and out may be the same buffer.
            float x[2] = {in[2 * i], in[2 * i + 1]};
            float tap[2] = {0.0f, 0.0f};
            if (!s.unprimed) {
                tap[0] = line[2 * (readLeft + i)];
                tap[1] = line[2 * (readRight + i) + 1];
            }
            for (int c = 0; c < 2; ++c) {
                // Feedback terms are added, as a1 and a2 already carry the flipped sign. The
                // high-passed y feeds only the line; the direct path uses x unfiltered.
                const float y = s.b0 * x[c] + s.b1 * s.x1[c] + s.b2 * s.x2[c] + s.a1 * s.y1[c] + s.a2 * s.y2[c];
                s.x2[c] = s.x1[c];
                s.x1[c] = x[c];
                s.y2[c] = s.y1[c];
                s.y1[c] = y;
                out[2 * i + c] = tap[c] * wetGain + x[c] * dry;
                // A non-finite sample must not circulate in the line for good.
                const float fed = tap[c] * Feedback + y;
                line[2 * (write + i) + c] = std::isfinite(fed) ? fed : 0.0f;
            }
            dry += dryStep;
            wetGain += wetStep;
        }
        s.unprimed = false;
        // A non-finite history would feed itself through the recurrence, so it is cleared after
        // each stretch.
        for (int c = 0; c < 2; ++c)
            for (float* v : {&s.x1[c], &s.x2[c], &s.y1[c], &s.y2[c]})
                if (!std::isfinite(*v)) *v = 0.0f;
        s.writePosition = (write + stretch) % LineFrames;
        done += stretch;
    }
    s.clipper.thresholdDb = clipperThresholdDb.load();
    s.clipper.maximumDb = clipperMaximumDb.load();
    s.clipper.process(output, output, numberOfFrames);

    // reset() itself sets the state to off, so a stopping block does not need finishBlock().
    if (state == EnableState::Stopping) reset();
    else s.enable.finishBlock();
    return true;
}

} // namespace Fulgor
