#pragma once
// Rendering one block on the player's audio thread: decoded audio from the read list through the
// resamplers and the time stretcher, loops and the end of the source, the output with its volume
// ramps, the new position, and the fades that keep starts, stops and jumps free of clicks.
//
// IMPLEMENTATION NOTES
// A rendering step slices at most 4096 source frames of the read list, resamples them into pool
// buffers (one per stereo pair) and hands them to the stretcher as one element that records
// where in the source it came from; steps repeat until the stretcher holds the block. The
// position that sounds is then read back from the stretcher's output elements.
// The fades apply to the player's own contribution, so they work the same whether the block
// replaces the output or is added to it.
#include <array>
#include <cstddef>
#include <cstdint>

#include "player/playerState.h"

namespace Fulgor {

inline constexpr int32_t clickFadeFrames = 64;
inline constexpr int32_t largestStepFrames = 4096;

namespace rampDetail {
// cos(x) for |x| <= pi by its Taylor series, so that the fade tables are built at compile time.
constexpr double cosine(double x) {
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 24; n++) {
        term *= -x * x / double((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}
constexpr std::array<float, clickFadeFrames> fade(bool in) {
    std::array<float, clickFadeFrames> table{};
    for (int k = 0; k < clickFadeFrames; k++) {
        const double c = cosine(3.14159265358979323846 * k / clickFadeFrames);
        table[size_t(k)] = static_cast<float>(in ? 0.5 * (1.0 - c) : 0.5 * (1.0 + c));
    }
    if (!in) table[clickFadeFrames - 1] = 0.0f;
    return table;
}
}  // namespace rampDetail

// Raised-cosine fades over 64 frames: in from 0, out to 0 (its last value is exactly 0).
inline constexpr std::array<float, clickFadeFrames> rampIn64 = rampDetail::fade(true);
inline constexpr std::array<float, clickFadeFrames> rampOut64 = rampDetail::fade(false);

// Writes 64 frames of (left, right) x rampOut64 into output (a value that is not finite counts
// as 0) and sets left and right to 0.
void backToZeroRamp64(float* left, float* right, float* output);

// The rendering part of a block: the synchronised-start wait, rendering, output, position,
// waiting loop, synchronised commands and click removal. Returns whether the outputs were written.
bool renderBlockAUTHREADLCK(processorInternals* in, float** outputs, bool mix, uint32_t frames, const float* volumes);

}  // namespace Fulgor
