// Stability of the biquad recurrence y = b0 x + b1 x1 + b2 x2 + f1 y1 + f2 y2 in the precision in
// which it runs.
//
// Implementation notes
// - The feedback of one step (and of the four-step block form) is a 2 x 2 matrix; its poles are
//   the roots of z^2 - trace z + det. By Jury's test both lie inside the unit circle exactly when
//   both margins below are positive. For one step, trace = f1 and det = -f2.
// - The edge margin 1 + det - |trace| is the product of the poles' distances from +1 (or -1): a
//   low-pass's gain at 0 Hz is its numerator over this margin. At very low (or very high)
//   frequencies it shrinks as w0^2, and rounding f1 (about 2) to float alone moves it by 1.2e-7:
//   below a few Hz at 44.1 kHz a float set has its poles on or outside the circle.
// - `stabilised` keeps a set whose margins are at least `margin` and otherwise pulls its poles
//   towards 0 by the largest factor that meets it (f1 -> r f1, f2 -> r^2 f2, found by bisection:
//   a bounded loop). Only sets that are unstable or on the edge of it in double precision change:
//   caller-supplied coefficients outside the circle, the band-pass family's bandwidth form near
//   Nyquist (alpha overflows and puts a pole on -1), sample rates in the MHz.
#pragma once

namespace Fulgor {

struct PoleMargins {
    double edge;   // 1 + det - |trace|
    double radius; // 1 - det

    bool atLeast(double margin) const noexcept { return edge >= margin && radius >= margin; }
};

PoleMargins poleMargins(double trace, double det) noexcept;

// The coefficients of y = b0 x + b1 x1 + b2 x2 + f1 y1 + f2 y2.
struct BiquadRecurrence {
    double b0, b1, b2, f1, f2;

    PoleMargins margins() const noexcept { return poleMargins(f1, -f2); }
};

// Margins that a set run in double precision keeps: rounding the margins themselves costs about
// 1e-15, and noise of one ulp of the state grows by at most 1 / margin.
inline constexpr double PreciseMinimumMargin = 1e-13;
// Margins that a set run in float keeps (Whoosh, Flanger): 8 ulps of 1.
inline constexpr double FloatMinimumMargin = 1e-6;

// Any thread. The set with its poles pulled inside the circle until both margins of the set as
// the caller will run it (rounded to float when `inFloat`) are at least `margin`. Non-finite
// coefficients are taken as 0 first.
BiquadRecurrence stabilised(BiquadRecurrence set, double margin, bool inFloat = false) noexcept;

} // namespace Fulgor
