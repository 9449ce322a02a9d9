// Rounding for the stretcher's per-bin loops, in cycles of phase or in bins.
#pragma once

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

}  // namespace Fulgor
