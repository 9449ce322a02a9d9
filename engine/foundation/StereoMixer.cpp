// see StereoMixer.h and MonoMixer.h
//
// IMPLEMENTATION NOTES
// Each chunk of at most 1024 frames ramps every current gain to its target: step =
// (target - current) x (1 / chunk frames), added after each frame; at the end of the chunk
// the current gain is set to the target exactly so rounding never accumulates across chunks.
// Missing inputs read the shared silence block, which holds exactly one chunk. Output sums
// are formed input by input in a fixed order: ((in0 g0 + in1 g1) + in2 g2) + in3 g3.
#include "foundation/StereoMixer.h"
#include "foundation/MonoMixer.h"

#include <cmath>

#include "foundation/FulgorZeros.h"

namespace Fulgor {
namespace {

// This is both the length of one gain ramp and the most frames that may be read from the silence
// block at once, so raising it needs a larger block: a stereo chunk reads 2048 floats.
constexpr unsigned int chunkFrames = 1024;
static_assert(chunkFrames * 2 <= zeroBufferFloats, "a missing stereo input reads one chunk of silence");

// Applied to the product of two gains, so it also catches finite gains whose product overflows. A
// NaN let through would be stored as the current gain and spoil the next chunk's ramp too.
inline float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }
inline void raisePeak(float& peak, float x) {
    const float a = x < 0.0f ? -x : x;
    if (a > peak) peak = a;  // NaN never raises a peak
}

// Each gain and peak stands alone, so no ordering between them is needed; a reader may see peaks
// of two different chunks side by side.
constexpr auto relaxed = std::memory_order_relaxed;

}  // namespace

struct stereoMixerInternals {
    const float* zeros = FulgorZeros();
    // Input gain times output gain as reached at the end of the last chunk, even indices left and
    // odd right. It outlives the call, so the next block ramps on from here without a jump.
    float gain[8] = {};
};

struct monoMixerInternals {
    const float* zeros = FulgorZeros();
    float gain[4] = {};
};

StereoMixer::StereoMixer() : internals(std::make_unique<stereoMixerInternals>()) {
    // Keeps the loads and stores in process() free of a hidden lock.
    static_assert(std::atomic<float>::is_always_lock_free);
    for (int k = 0; k < 8; k++) {
        inputGain[k].store(1.0f, relaxed);
        inputPeak[k].store(0.0f, relaxed);
    }
    for (int k = 0; k < 2; k++) {
        outputGain[k].store(1.0f, relaxed);
        outputPeak[k].store(0.0f, relaxed);
    }
}

// Defined here because unique_ptr can only delete the internals where their type is complete.
StereoMixer::~StereoMixer() = default;

// A call of 2500 frames runs as chunks of 1024, 1024 and 452, the last ramping over its 452
// frames. With 0 frames the output, gains and peaks stay untouched.
void StereoMixer::process(const float* input0, const float* input1, const float* input2, const float* input3,
                          float* output, unsigned int numberOfFrames) {
    stereoMixerInternals& s = *internals;
    while (numberOfFrames > 0) {
        const unsigned int frames = numberOfFrames < chunkFrames ? numberOfFrames : chunkFrames;
        const float* in[4] = {input0 ? input0 : s.zeros, input1 ? input1 : s.zeros, input2 ? input2 : s.zeros,
                              input3 ? input3 : s.zeros};
        const float outL = outputGain[0].load(relaxed), outR = outputGain[1].load(relaxed);
        float target[8], step[8], g[8];
        const float perFrame = 1.0f / static_cast<float>(frames);
        for (int k = 0; k < 8; k++) {
            target[k] = finiteOrZero(inputGain[k].load(relaxed) * (k % 2 ? outR : outL));
            g[k] = s.gain[k];
            // From 0 to 1 over 4 frames the step is 0.25 and the frames use 0, 0.25, 0.5 and 0.75;
            // the target itself is first used by the next chunk.
            step[k] = (target[k] - g[k]) * perFrame;
        }
        float inPeak[8] = {}, outPeak[2] = {};
        for (unsigned int i = 0; i < frames; i++) {
            float l[4], r[4];
            for (int j = 0; j < 4; j++) {
                // All inputs of a frame are read before its output is written, so the output may
                // be the same buffer as an input.
                l[j] = in[j][2 * i];
                r[j] = in[j][2 * i + 1];
                raisePeak(inPeak[2 * j], l[j]);
                raisePeak(inPeak[2 * j + 1], r[j]);
            }
            const float left = ((l[0] * g[0] + l[1] * g[2]) + l[2] * g[4]) + l[3] * g[6];
            const float right = ((r[0] * g[1] + r[1] * g[3]) + r[2] * g[5]) + r[3] * g[7];
            raisePeak(outPeak[0], left);
            raisePeak(outPeak[1], right);
            for (int k = 0; k < 8; k++) g[k] += step[k];
            output[2 * i] = left;
            output[2 * i + 1] = right;
        }
        for (int k = 0; k < 8; k++) {
            s.gain[k] = target[k];
            inputPeak[k].store(inPeak[k], relaxed);
        }
        outputPeak[0].store(outPeak[0], relaxed);
        outputPeak[1].store(outPeak[1], relaxed);

        numberOfFrames -= frames;
        const unsigned int advance = 2 * frames;
        // A null input must stay null, so that the next chunk picks the start of the silence block
        // again.
        if (input0) input0 += advance;
        if (input1) input1 += advance;
        if (input2) input2 += advance;
        if (input3) input3 += advance;
        output += advance;
    }
}

MonoMixer::MonoMixer() : outputGain(1.0f), internals(std::make_unique<monoMixerInternals>()) {
    for (auto& g : inputGain) g.store(1.0f, relaxed);
}

MonoMixer::~MonoMixer() = default;

// Same chunk scheme as the stereo mixer, with one gain per input, one float per frame and no
// peaks.
void MonoMixer::process(const float* input0, const float* input1, const float* input2, const float* input3,
                        float* output, unsigned int numberOfFrames) {
    monoMixerInternals& s = *internals;
    while (numberOfFrames > 0) {
        const unsigned int frames = numberOfFrames < chunkFrames ? numberOfFrames : chunkFrames;
        const float* in[4] = {input0 ? input0 : s.zeros, input1 ? input1 : s.zeros, input2 ? input2 : s.zeros,
                              input3 ? input3 : s.zeros};
        const float out = outputGain.load(relaxed);
        float target[4], step[4], g[4];
        const float perFrame = 1.0f / static_cast<float>(frames);
        for (int k = 0; k < 4; k++) {
            // Gains of 0.5 and 0.5 give a target of 0.25; from 0 over 1024 frames that is a step
            // of about 0.000244.
            target[k] = finiteOrZero(inputGain[k].load(relaxed) * out);
            g[k] = s.gain[k];
            step[k] = (target[k] - g[k]) * perFrame;
        }
        for (unsigned int i = 0; i < frames; i++) {
            const float mixed = ((in[0][i] * g[0] + in[1][i] * g[1]) + in[2][i] * g[2]) + in[3][i] * g[3];
            for (int k = 0; k < 4; k++) g[k] += step[k];
            output[i] = mixed;
        }
        for (int k = 0; k < 4; k++) s.gain[k] = target[k];

        numberOfFrames -= frames;
        if (input0) input0 += frames;
        if (input1) input1 += frames;
        if (input2) input2 += frames;
        if (input3) input3 += frames;
        output += frames;
    }
}

}  // namespace Fulgor
