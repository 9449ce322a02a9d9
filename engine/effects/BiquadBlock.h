// The biquad recurrence in the four-frames-per-step block form that Filter runs, and in double
// precision for the sets that the block form cannot hold.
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
// - Rounding the weights to float moves the poles. Near 0 Hz and near Nyquist, where the poles sit
//   within about w0^2 of +1 or -1, that is enough to put them on or outside the unit circle (the
//   output then grows without bound) or to change the gain there noticeably. A set whose pole
//   margins (BiquadStability.h) move by more than `FloatResponseTolerance` in either the one-step
//   or the four-step form runs instead frame by frame in double precision, coefficients and output
//   history alike. Everywhere else the float block form runs unchanged.
// - Every set is first made stable in double precision (`stabilised`), which leaves any set
//   that already is, with room to spare, as it was.
#pragma once

#include "effects/BiquadStability.h"

namespace Fulgor {

// The largest relative change of a pole margin that rounding to the float block form may make:
// the response near 0 Hz and Nyquist then stays within about 0.1 dB of the set's own.
inline constexpr double FloatResponseTolerance = 0.001;

struct BiquadBlock {
    enum Row { X0, X1, X2, X3, XM1, XM2, YM1, YM2, Rows };
    float weights[Rows][4];
    // The stabilised recurrence, which the double-precision path runs.
    BiquadRecurrence precise;
    bool runsPrecise;

    // Builds the block form of y = b0 x + b1 x1 + b2 x2 + f1 y1 + f2 y2 and chooses the path that
    // holds it. Any thread; no allocation.
    static BiquadBlock fromRecurrence(double b0, double b1, double b2, double f1, double f2) noexcept;

    float b0() const noexcept { return weights[X0][0]; }
    float b1() const noexcept { return weights[XM1][0]; }
    float b2() const noexcept { return weights[XM2][0]; }
    float f1() const noexcept { return weights[YM1][0]; }
    float f2() const noexcept { return weights[YM2][0]; }

    bool operator==(const BiquadBlock& other) const noexcept;
};

// One channel's recurrence history. The outputs are kept in double precision for the precise
// path; the float path stores float values in them, which round-trip exactly.
struct BiquadHistory {
    float x1 = 0, x2 = 0;
    double y1 = 0, y2 = 0;

    // Resets values that are not finite to 0 and flushes denormals, so that one bad sample or a
    // decaying tail never keeps the recurrence stuck or slow.
    void sanitize() noexcept;
};

// Audio thread, no allocation. Filters `frames` frames of `channels` interleaved channels (1 or
// 2) from in to out (the same buffer allowed) with one history per channel.
void runBiquadBlock(const BiquadBlock& set, BiquadHistory* history, unsigned int channels,
                    const float* in, float* out, unsigned int frames) noexcept;

} // namespace Fulgor
