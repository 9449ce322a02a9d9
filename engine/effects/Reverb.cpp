// see Reverb.h
#include "effects/Reverb.h"

#include "effects/Delay.h"
#include "effects/EffectClamp.h"
#include "effects/EnableSwitch.h"
#include "effects/Filter.h"
#include "effects/RingOut.h"
#include "foundation/FulgorZeros.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {

constexpr unsigned int ChunkFrames = 1024;
static_assert(ChunkFrames * 2 <= zeroBufferFloats, "a chunk of silence comes from FulgorZeros");
constexpr float RingOutThreshold = 0.0001f;
constexpr float InputGain = 0.015f;
constexpr int CombCount = 8;
constexpr int AllPassCount = 4;
constexpr int StereoSpread = 23;
constexpr int CombLengths[CombCount] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int AllPassLengths[AllPassCount] = {556, 441, 341, 225};
// The longest path through the lines, right channel: the longest comb and every all-pass.
constexpr unsigned int LongestLinePath = 1617 + StereoSpread + (556 + 441 + 341 + 225) + 4 * StereoSpread;

// One comb or all-pass line. Until it has wrapped once after a reset it reads as silence.
struct Line {
    std::unique_ptr<float[]> buffer;
    int length = 0;
    int position = 0;
    bool primed = false;

    void allocate(int frames) {
        length = frames;
        buffer = std::make_unique<float[]>(size_t(frames));
    }
    void restart() noexcept {
        position = 0;
        primed = false;
    }
    int run(int wanted) const noexcept { return std::min(wanted, length - position); }
    void advance(int frames) noexcept {
        position += frames;
        if (position == length) {
            position = 0;
            primed = true;
        }
    }
};

struct ReverbSettings {
    float dry, wet, mix, width, damp, roomSize, predelayMs, lowCutHz;
};

} // namespace

struct reverbInternals {
    ReverbSettings working{};
    ReverbSettings cached{}; // all zero at construction, so the first block applies everything
    std::unique_ptr<Delay> predelay;
    std::unique_ptr<Filter> lowCut;
    Line combs[2][CombCount];
    Line allPasses[2][AllPassCount];
    float combStore[2][CombCount] = {};
    float damp1 = 0, damp2 = 0, feedback = 0;
    float wet1 = 0, wet2 = 0;
    float rampDry = 1.0f, rampWet1 = 0.0f, rampWet2 = 0.0f;
    float scratch[2 * ChunkFrames] = {};       // the comb sums, then the wet signals
    float mono[ChunkFrames] = {};              // the combs' common input
    unsigned int cachedSamplerate = 0;
    RingOutSwitch enable;
};

Reverb::Reverb(unsigned int rate, unsigned int maximumSamplerate)
    : FX(rate), internals(std::make_unique<reverbInternals>()) {
    reverbInternals& s = *internals;
    s.predelay = std::make_unique<Delay>(500, maximumSamplerate, 4096, rate);
    s.lowCut = std::make_unique<Filter>(Filter::LowShelf, rate);
    s.lowCut->decibel = -12.0f;
    s.lowCut->slope = 0.1f;
    s.lowCut->frequency = lowCutHz.load();
    s.lowCut->enabled = true;
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < CombCount; ++c) s.combs[side][c].allocate(CombLengths[c] + side * StereoSpread);
        for (int a = 0; a < AllPassCount; ++a) s.allPasses[side][a].allocate(AllPassLengths[a] + side * StereoSpread);
    }
    reset();
}

Reverb::~Reverb() = default;

void Reverb::reset() noexcept {
    reverbInternals& s = *internals;
    for (int side = 0; side < 2; ++side) {
        for (Line& line : s.combs[side]) line.restart();
        for (Line& line : s.allPasses[side]) line.restart();
        std::fill(std::begin(s.combStore[side]), std::end(s.combStore[side]), 0.0f);
    }
    s.rampDry = 1.0f;
    s.rampWet1 = s.rampWet2 = 0.0f;
    (void)s.predelay->process(nullptr, 0);
    float silence[16] = {};
    s.lowCut->process(silence, silence, 8);
    s.enable.state = EnableState::Off;
}

// Once per block: when any parameter differs from its cached copy, clamps and writes back all of
// them, applies the mix law, retunes the low cut and derives the gains.
void Reverb::applyParameters() noexcept {
    reverbInternals& s = *internals;
    ReverbSettings seen{dry.load(), wet.load(), mix.load(), width.load(),
                        damp.load(), roomSize.load(), predelayMs.load(), lowCutHz.load()};
    if (std::memcmp(&seen, &s.cached, sizeof seen) == 0) return;

    const unsigned int rate = samplerate.load();
    ReverbSettings& w = s.working;
    w.dry = clampOr(seen.dry, 0.0f, 1.0f, 1.0f);
    w.wet = clampOr(seen.wet, 0.0f, 1.0f, 0.0f);
    w.mix = clampOr(seen.mix, 0.0f, 1.0f, 0.4f);
    w.width = clampOr(seen.width, 0.0f, 1.0f, 1.0f);
    w.damp = clampOr(seen.damp, 0.0f, 1.0f, 0.5f);
    w.roomSize = clampOr(seen.roomSize, 0.0f, 1.0f, 0.8f);
    w.predelayMs = clampOr(seen.predelayMs, 0.0f, 500.0f, 0.0f);
    w.lowCutHz = clampOr(seen.lowCutHz, 20.0f, std::max(20.0f, float(rate / 2)), 0.0f);
    dry.writeBack(seen.dry, w.dry);
    wet.writeBack(seen.wet, w.wet);
    mix.writeBack(seen.mix, w.mix);
    width.writeBack(seen.width, w.width);
    damp.writeBack(seen.damp, w.damp);
    roomSize.writeBack(seen.roomSize, w.roomSize);
    predelayMs.writeBack(seen.predelayMs, w.predelayMs);
    lowCutHz.writeBack(seen.lowCutHz, w.lowCutHz);

    // The mix law writes the public fields only: this block keeps the dry and wet it read.
    if (w.mix != s.cached.mix) {
        float lawDry, lawWet, lawMix = w.mix;
        if (w.mix > 0.99f) {
            lawDry = 0.0f, lawWet = 1.0f, lawMix = 1.0f;
        } else if (w.mix < 0.01f) {
            lawDry = 1.0f, lawWet = 0.0f, lawMix = 0.0f;
        } else {
            lawDry = w.mix < 0.33333334f ? 1.0f : std::cos((w.mix - 0.33333334f) * 2.3561945f);
            lawWet = std::cos((1.0f - w.mix) * 1.5707964f);
        }
        dry.writeBack(w.dry, lawDry);
        wet.writeBack(w.wet, lawWet);
        mix.writeBack(w.mix, lawMix);
    }
    if (w.lowCutHz != s.cached.lowCutHz) {
        s.lowCut->slope = 0.1f;
        s.lowCut->decibel = -12.0f;
        s.lowCut->frequency = w.lowCutHz;
    }
    s.cached = w;
    s.predelay->delayMs = w.predelayMs;

    s.damp1 = w.damp * 0.4f;
    s.damp2 = 1.0f - s.damp1;
    s.wet1 = w.wet * (w.width * 0.5f + 0.5f);
    s.wet2 = w.wet * (1.0f - w.width) * 0.5f;
    const float room = std::min(w.roomSize, 0.98f);
    s.feedback = 2.0f * room - room * room;
}

namespace {

constexpr int CombsPerPass = 4;

// One comb over `n` frames from its position: a line that has not wrapped yet reads as silence
// (and adds nothing to the sums).
void runComb(Line& line, float& store, const float* in, float* sum, int n, float damp1, float damp2,
             float feedback) noexcept {
    float* buffer = line.buffer.get() + line.position;
    float s = store;
    if (line.primed) {
        for (int k = 0; k < n; ++k) {
            const float out = buffer[k];
            s = s * damp1 + out * damp2;
            buffer[k] = in[k] + s * feedback;
            sum[2 * k] += out;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            s = s * damp1;
            buffer[k] = in[k] + s * feedback;
        }
    }
    store = s;
}

// Four combs of each side over `frames` frames of `mono`, into the sides' halves of the
// interleaved `sums`. The eight lines advance together, in runs that end where the first of
// them wraps. Each comb's damping store is a recursion from frame to frame, so one comb alone
// waits on its own multiply-adds; eight side by side keep the processor busy. Each side's sum
// adds its combs' outputs in comb order, as one comb after the other would.
void runCombPass(Line* const (&lines)[2], float* const (&stores)[2], const float* mono, float* sums,
                 unsigned int frames, float damp1, float damp2, float feedback) noexcept {
    for (unsigned int done = 0; done < frames;) {
        int n = int(frames - done);
        bool primed = true;
        for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < CombsPerPass; ++c) {
                n = lines[side][c].run(n);
                primed = primed && lines[side][c].primed;
            }
        }
        const float* in = mono + done;
        float* sum = sums + 2 * size_t(done);
        if (primed) {
            float* buffer[2][CombsPerPass];
            float store[2][CombsPerPass];
            for (int side = 0; side < 2; ++side) {
                for (int c = 0; c < CombsPerPass; ++c) {
                    buffer[side][c] = lines[side][c].buffer.get() + lines[side][c].position;
                    store[side][c] = stores[side][c];
                }
            }
            for (int k = 0; k < n; ++k) {
                for (int side = 0; side < 2; ++side) {
                    float total = sum[2 * k + side];
                    for (int c = 0; c < CombsPerPass; ++c) {
                        const float out = buffer[side][c][k];
                        store[side][c] = store[side][c] * damp1 + out * damp2;
                        buffer[side][c][k] = in[k] + store[side][c] * feedback;
                        total += out;
                    }
                    sum[2 * k + side] = total;
                }
            }
            for (int side = 0; side < 2; ++side)
                for (int c = 0; c < CombsPerPass; ++c) stores[side][c] = store[side][c];
        } else {
            // A line after a reset, within its first pass: one comb after the other.
            for (int side = 0; side < 2; ++side)
                for (int c = 0; c < CombsPerPass; ++c)
                    runComb(lines[side][c], stores[side][c], in, sum + side, n, damp1, damp2, feedback);
        }
        for (int side = 0; side < 2; ++side)
            for (int c = 0; c < CombsPerPass; ++c) lines[side][c].advance(n);
        done += unsigned(n);
    }
}

// All sixteen combs over `frames` frames of `mono`: two passes of four left and four right
// combs, the first writing the interleaved sums, the second adding to them.
void runCombs(Line (&combs)[2][CombCount], float (&stores)[2][CombCount], const float* mono, float* sums,
              unsigned int frames, float damp1, float damp2, float feedback) noexcept {
    std::fill(sums, sums + 2 * size_t(frames), 0.0f);
    for (int first = 0; first < CombCount; first += CombsPerPass) {
        Line* const lines[2] = {combs[0] + first, combs[1] + first};
        float* const passStores[2] = {stores[0] + first, stores[1] + first};
        runCombPass(lines, passStores, mono, sums, frames, damp1, damp2, feedback);
    }
}

// Four all-passes of one side in series, in place on every second value of `signal`.
void runAllPasses(Line (&allPasses)[AllPassCount], float* signal, unsigned int frames) noexcept {
    for (Line& line : allPasses) {
        for (unsigned int done = 0; done < frames;) {
            const int n = line.run(int(frames - done));
            float* buffer = line.buffer.get() + line.position;
            float* x = signal + 2 * size_t(done);
            const bool primed = line.primed;
            for (int k = 0; k < n; ++k) {
                const float bufout = primed ? buffer[k] : 0.0f;
                const float input = x[2 * k];
                x[2 * k] = bufout - input;
                buffer[k] = input + 0.5f * bufout;
            }
            line.advance(n);
            done += unsigned(n);
        }
    }
}

} // namespace

bool Reverb::process(float* input, float* output, unsigned int frames) noexcept {
    reverbInternals& s = *internals;
    if (s.enable.update(enabled.load())) reset();
    if (frames == 0 || !output || s.enable.state == EnableState::Off) return false;

    const unsigned int rate = samplerate.load();
    if (rate != s.cachedSamplerate) {
        s.cachedSamplerate = rate;
        s.predelay->samplerate = rate;
        s.lowCut->samplerate = rate;
    }
    applyParameters();
    const bool useLowCut = s.cached.lowCutHz > 20.0f;
    // Ringing out ends after two passes through the predelay and the lines without any tail.
    const auto silentFramesToStop =
        2 * (static_cast<unsigned int>(s.cached.predelayMs * 0.001f * float(rate)) + LongestLinePath);

    // After a reset within the block the remaining chunks are processed as when on.
    bool resetInBlock = false;
    for (unsigned int done = 0; done < frames;) {
        const unsigned int n = std::min(ChunkFrames, frames - done);
        const EnableState state = resetInBlock ? EnableState::On : s.enable.state;
        const bool tail = state == EnableState::RingingOut || state == EnableState::Stopping;
        const bool stopping = state == EnableState::Stopping;

        const float* dryIn = input ? input + 2 * size_t(done) : FulgorZeros();
        // Only ever read. The predelay's ring (and the low cut on its way in) takes samples that are
        // no audio as silence, and the lines take only what comes out of it.
        float* reverbIn = const_cast<float*>(tail ? FulgorZeros() : dryIn);
        const float* delayed = useLowCut ? s.predelay->processWithFx(reverbIn, int(n), s.lowCut.get())
                                         : s.predelay->process(reverbIn, int(n));
        for (unsigned int i = 0; i < n; ++i) s.mono[i] = (delayed[2 * i] + delayed[2 * i + 1]) * InputGain;
        runCombs(s.combs, s.combStore, s.mono, s.scratch, n, s.damp1, s.damp2, s.feedback);
        for (int side = 0; side < 2; ++side) runAllPasses(s.allPasses[side], s.scratch + side, n);
        if (HasNonFinite(s.scratch, 2 * n)) { // the tail overflowed: start the lines afresh
            for (int side = 0; side < 2; ++side) {
                for (Line& line : s.combs[side]) line.restart();
                for (Line& line : s.allPasses[side]) line.restart();
                std::fill(std::begin(s.combStore[side]), std::end(s.combStore[side]), 0.0f);
            }
            std::memset(s.scratch, 0, sizeof s.scratch);
        }

        const float dryTarget = tail ? 1.0f : s.working.dry;
        const float wet1Target = stopping ? 0.0f : s.wet1, wet2Target = stopping ? 0.0f : s.wet2;
        const float perFrame = 1.0f / float(n);
        const float dryStep = (dryTarget - s.rampDry) * perFrame;
        const float wet1Step = (wet1Target - s.rampWet1) * perFrame;
        const float wet2Step = (wet2Target - s.rampWet2) * perFrame;
        float peakLeft = 0.0f, peakRight = 0.0f;
        float* out = output + 2 * size_t(done);
        for (unsigned int i = 0; i < n; ++i) {
            const float d = s.rampDry + dryStep * float(i);
            const float w1 = s.rampWet1 + wet1Step * float(i), w2 = s.rampWet2 + wet2Step * float(i);
            const float wL = s.scratch[2 * i], wR = s.scratch[2 * i + 1];
            const float left = wL * w1 + wR * w2, right = wR * w1 + wL * w2;
            const float dryLeft = dryIn[2 * i], dryRight = dryIn[2 * i + 1];
            out[2 * i] = dryLeft * d + left;
            out[2 * i + 1] = dryRight * d + right;
            peakLeft = std::max(peakLeft, std::fabs(left));
            peakRight = std::max(peakRight, std::fabs(right));
        }
        s.rampDry = dryTarget;
        s.rampWet1 = wet1Target;
        s.rampWet2 = wet2Target;

        if (!resetInBlock && s.enable.finishStretch(std::max(peakLeft, peakRight), RingOutThreshold, n, silentFramesToStop)) {
            reset();
            resetInBlock = true;
        }
        done += n;
    }
    return true;
}

} // namespace Fulgor
