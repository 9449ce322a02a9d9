// Arithmetic of the stretcher's per-bin loops: rounding (in cycles of phase or in bins) and
// selection, written so that the loops stay free of calls and branches.
#pragma once

#include <bit>
#include <cstdint>

namespace Fulgor {

// x rounded to the nearest integer (ties to even) for |x| below 2^22, in two additions that the
// vector loops do four or eight at a time: a libm call per bin cost more than the rest of the
// phase locking. A NaN stays a NaN.
inline float nearestWhole(float x) {
    constexpr float kShift = 12582912.0f;  // 1.5 x 2^23
    return (x + kShift) - kShift;
}

// A phase in cycles, brought within half a cycle of 0.
inline float wrapCycles(float phase) { return phase - nearestWhole(phase); }

// a where `pick`, else b, by masks: a conditional the compiler keeps as a branch (it may not
// evaluate a floating-point expression that the branch would skip) stops the vector loops, and
// one on data mispredicts.
inline float choose(bool pick, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(pick);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

}  // namespace Fulgor
