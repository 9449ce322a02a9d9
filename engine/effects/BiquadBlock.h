// The biquad recurrence in the four-frames-per-step block form that Filter runs.
//
// Implementation notes
// - A filter runs y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + f1 y[n-1] + f2 y[n-2], with the
//   feedback coefficients stored with the sign with which they are added (f = -a of the usual
//   normalised form).
// - Unrolling the recurrence four steps makes each of y[n..n+3] a fixed linear combination of the
//   eight values x[n..n+3], x[n-1], x[n-2], y[n-1], y[n-2]: `weights[row][j]` is the weight of
//   input row `row` in y[n+j]. Column 0 holds b0, b1, b2, f1, f2 in their rows, which the one to
//   three frames left over at the end of a block use frame by frame.
// - Weights are computed in double precision and stored as floats; a weight that is not finite is
//   stored as 0.
#pragma once

#include <cstring>

namespace Fulgor {

struct BiquadBlock {
    enum Row { X0, X1, X2, X3, XM1, XM2, YM1, YM2, Rows };
    float weights[Rows][4];

    // Builds the block form of y = b0 x + b1 x1 + b2 x2 + f1 y1 + f2 y2. Any thread.
    static BiquadBlock fromRecurrence(double b0, double b1, double b2, double f1, double f2) noexcept;

    float b0() const noexcept { return weights[X0][0]; }
    float b1() const noexcept { return weights[XM1][0]; }
    float b2() const noexcept { return weights[XM2][0]; }
    float f1() const noexcept { return weights[YM1][0]; }
    float f2() const noexcept { return weights[YM2][0]; }

    bool operator==(const BiquadBlock& other) const noexcept {
        return std::memcmp(weights, other.weights, sizeof weights) == 0;
    }
};

// One channel's recurrence history.
struct BiquadHistory {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Resets values that are not finite to 0 and flushes denormals, so that one bad sample or a
    // decaying tail never keeps the recurrence stuck or slow.
    void sanitize() noexcept;
};

// Audio thread, no allocation. Filters `frames` frames of `channels` interleaved channels (1 or
// 2) from in to out (the same buffer allowed) with one history per channel.
void runBiquadBlock(const BiquadBlock& set, BiquadHistory* history, unsigned int channels,
                    const float* in, float* out, unsigned int frames) noexcept;

} // namespace Fulgor
