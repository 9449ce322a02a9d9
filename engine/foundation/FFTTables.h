#pragma once
// Constant tables of the FFTs, computed at compile time (no static initialisation at load).
// Nothing outside the FFT sources may use this header.
#include <cstddef>

namespace Fulgor::detail {

// cos and sin of 2 pi k / period, reduced exactly by quadrant first so that multiples of a
// quarter turn give exact 0 and 1, then a Taylor series on at most an eighth of a turn.
struct UnitAngle {
    double c, s;
};

constexpr UnitAngle unitAngle(long k, long period) {
    k %= period;
    if (k < 0) k += period;
    const long quadrant = (4 * k) / period;
    long rest = 4 * k - quadrant * period;  // angle within the quadrant, in units of (pi/2) / period
    const bool complement = 2 * rest > period;
    if (complement) rest = period - rest;
    const double x = 1.5707963267948966192313216916398 * static_cast<double>(rest) / static_cast<double>(period);
    double s = 0, c = 0, sTerm = x, cTerm = 1;
    for (int n = 1; n <= 14; n++) {
        s += sTerm;
        c += cTerm;
        sTerm *= -x * x / static_cast<double>((2 * n) * (2 * n + 1));
        cTerm *= -x * x / static_cast<double>((2 * n - 1) * (2 * n));
    }
    if (complement) {
        const double t = s;
        s = c;
        c = t;
    }
    switch (quadrant) {
        case 0: return {c, s};
        case 1: return {-s, c};
        case 2: return {-c, -s};
        default: return {s, -c};
    }
}

// Twiddles of one radix-4 pass over spans L = 16 ... 4096: for k = 0 ... L/4 - 1 in groups of
// four, six vectors cos t, sin t, cos 2t, sin 2t, cos 3t, sin 3t with t = 2 pi k / L (1.5 L
// floats per span, the spans one after another from 16 up).
constexpr int minPassLog = 4, maxPassLog = 12;
constexpr size_t passTwiddleOffset(int logSpan) { return 3 * ((size_t(1) << logSpan) - 16) / 2; }
constexpr size_t passTwiddleFloats = passTwiddleOffset(maxPassLog + 1);  // 12264

// Split tables of the real transforms of N = 32 ... 8192: cos(2 pi k / N) for k = 1 ... N/4,
// then sin(2 pi k / N) for the same k (N/2 floats per size).
constexpr int minRealLog = 5, maxRealLog = 13;
constexpr size_t splitOffset(int logSize) { return (size_t(1) << (logSize - 1)) - 16; }
constexpr size_t splitFloats = splitOffset(maxRealLog + 1);  // 8176

// 32 zero floats of slack after each table.
struct alignas(16) PassTwiddleTable {
    float v[passTwiddleFloats + 32];
};
struct alignas(16) SplitTable {
    float v[splitFloats + 32];
};

extern const PassTwiddleTable passTwiddles;
extern const SplitTable splitTwiddles;

}  // namespace Fulgor::detail
