// Gain ramps over stereo and mono blocks. see SampleOps.h
//
// A ramp's gain for frame i is built by adding the step i times in single precision, never as
// start + i x step: blocks that continue one another then agree with a single long block, and
// the end gain is first used by the next block. The recurrence is serial, so only the
// constant-gain case (step 0) has a vector body; it gives the same bits as the loop.
#include <cmath>

#include "foundation/Float4.h"
#include "foundation/SampleOps.h"

namespace Fulgor {
namespace {

using detail::F4;

inline float finiteOr(float x, float fallback) { return std::isfinite(x) ? x : fallback; }

// (end - start) / frames, 0 when start equals end or the result is not finite.
inline float dividedStep(float start, float end, unsigned int frames) {
    if (start == end) return 0.0f;
    return finiteOr((end - start) / static_cast<float>(frames), 0.0f);
}

// (end - start) x (1 / frames), 0 when not finite.
inline float reciprocalStep(float start, float end, unsigned int frames) {
    return finiteOr((end - start) * (1.0f / static_cast<float>(frames)), 0.0f);
}

// True when a vector body may process the stereo blocks: disjoint, or exactly in place.
inline bool vectorSafe(const float* input, const float* output, unsigned int frames) {
    const size_t bytes = size_t(frames) * 2 * sizeof(float);
    return input == output || !detail::rangesOverlap(input, bytes, output, bytes);
}

// output (+)= input x ramp over stereo frames.
template <bool add>
void rampStereo(const float* input, float* output, float gain, float step, unsigned int frames) {
    unsigned int i = 0;
    if (step == 0.0f && vectorSafe(input, output, frames)) {
        const F4 g = detail::splat(gain);
        const unsigned int n = frames * 2;
        for (; i + 4 <= n; i += 4) {
            F4 v = detail::load(input + i) * g;
            if constexpr (add) v = detail::load(output + i) + v;
            detail::store(output + i, v);
        }
        for (; i < n; i++) output[i] = add ? output[i] + input[i] * gain : input[i] * gain;
        return;
    }
    for (; i < frames; i++) {
        const float l = input[2 * i] * gain, r = input[2 * i + 1] * gain;
        if constexpr (add) {
            output[2 * i] = output[2 * i] + l;
            output[2 * i + 1] = output[2 * i + 1] + r;
        } else {
            output[2 * i] = l;
            output[2 * i + 1] = r;
        }
        gain += step;
    }
}

}  // namespace

void Volume(const float* input, float* output, float volumeStart, float volumeEnd, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    rampStereo<false>(input, output, volumeStart, dividedStep(volumeStart, volumeEnd, numberOfFrames),
                      numberOfFrames);
}

void VolumeAdd(const float* input, float* output, float volumeStart, float volumeEnd,
               unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    rampStereo<true>(input, output, volumeStart, dividedStep(volumeStart, volumeEnd, numberOfFrames),
                     numberOfFrames);
}

void ChangeVolume(const float* input, float* output, float volumeStart, float volumeChange,
                  unsigned int numberOfFrames) {
    rampStereo<false>(input, output, finiteOr(volumeStart, 1.0f), finiteOr(volumeChange, 0.0f), numberOfFrames);
}

void ChangeVolumeAdd(const float* input, float* output, float volumeStart, float volumeChange,
                     unsigned int numberOfFrames) {
    rampStereo<true>(input, output, finiteOr(volumeStart, 1.0f), finiteOr(volumeChange, 0.0f), numberOfFrames);
}

void StereoToMono(const float* input, float* output, float leftGainStart, float leftGainEnd,
                  float rightGainStart, float rightGainEnd, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    const float leftStep = reciprocalStep(leftGainStart, leftGainEnd, numberOfFrames);
    const float rightStep = reciprocalStep(rightGainStart, rightGainEnd, numberOfFrames);
    float gl = leftGainStart, gr = rightGainStart;
    for (unsigned int i = 0; i < numberOfFrames; i++) {
        const float l = input[2 * i] * gl, r = input[2 * i + 1] * gr;
        output[i] = l + r;
        gl += leftStep;
        gr += rightStep;
    }
}

void CrossMono(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
               float gainBStart, float gainBEnd, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    const float stepA = reciprocalStep(gainAStart, gainAEnd, numberOfFrames);
    const float stepB = reciprocalStep(gainBStart, gainBEnd, numberOfFrames);
    float ga = gainAStart, gb = gainBStart;
    for (unsigned int i = 0; i < numberOfFrames; i++) {
        const float a = inputA[i] * ga, b = inputB[i] * gb;
        output[i] = a + b;
        ga += stepA;
        gb += stepB;
    }
}

void CrossStereo(const float* inputA, const float* inputB, float* output, float gainAStart, float gainAEnd,
                 float gainBStart, float gainBEnd, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    const float stepA = reciprocalStep(gainAStart, gainAEnd, numberOfFrames);
    const float stepB = reciprocalStep(gainBStart, gainBEnd, numberOfFrames);
    float ga = gainAStart, gb = gainBStart;
    for (unsigned int i = 0; i < numberOfFrames; i++) {
        const float al = inputA[2 * i] * ga, bl = inputB[2 * i] * gb;
        const float ar = inputA[2 * i + 1] * ga, br = inputB[2 * i + 1] * gb;
        output[2 * i] = al + bl;
        output[2 * i + 1] = ar + br;
        ga += stepA;
        gb += stepB;
    }
}

}  // namespace Fulgor
