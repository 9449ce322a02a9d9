/*
 * Turns filter settings into normalised second-order coefficients, then either runs a signal
 * through them or evaluates their gain at one frequency. The coefficient set is the only thing
 * passed between the steps; no state survives a call, so every run starts from silence.
 */
#pragma once
// RBJ Audio EQ Cookbook biquads in double precision, transcribed from the cookbook for the tests:
// the reference that Filter's single-precision block form is compared against.
#include <cmath>
#include <numbers>
#include <vector>

namespace fxtest {

// Feedback terms that are stored with the sign they are added with must be negated first: an added
// 0.5 becomes a1 = -0.5.
struct Biquad {
    double b0, b1, b2, a1, a2; // normalised: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
};

enum class Kind { Lowpass, Highpass, BandpassSkirt, Notch, LowShelf, HighShelf, Peaking };

// f0 must lie strictly between 0 and rate / 2, since the sine that the octave formula divides by
// vanishes at both ends.
inline Biquad cookbook(Kind kind, double f0, double rate, double q, double octaves, double slope,
                       double gainDb) {
    const double w0 = 2 * std::numbers::pi * f0 / rate;
    const double c = std::cos(w0), s = std::sin(w0);
    // The shelf and peaking gain is A squared, hence 40 and not 20: 12 dB gives A of about 1.995
    // and a centre gain of about 3.98.
    const double A = std::pow(10.0, gainDb / 40);
    double alpha = s / (2 * q);
    if (kind == Kind::BandpassSkirt || kind == Kind::Notch || kind == Kind::Peaking)
        alpha = s * std::sinh(std::log(2.0) / 2 * octaves * w0 / s);
    // A slope of 1 leaves s / 2 * sqrt(2) whatever the gain.
    if (kind == Kind::LowShelf || kind == Kind::HighShelf)
        alpha = s / 2 * std::sqrt((A + 1 / A) * (1 / slope - 1) + 2);
    const double sa = 2 * std::sqrt(A) * alpha;
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
    case Kind::Lowpass: b0 = (1 - c) / 2; b1 = 1 - c; b2 = b0; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case Kind::Highpass: b0 = (1 + c) / 2; b1 = -(1 + c); b2 = b0; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    // The gain at f0 is s / (2 * alpha), so narrower bands peak higher.
    case Kind::BandpassSkirt: b0 = s / 2; b1 = 0; b2 = -s / 2; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case Kind::Notch: b0 = 1; b1 = -2 * c; b2 = 1; a0 = 1 + alpha; a1 = -2 * c; a2 = 1 - alpha; break;
    case Kind::Peaking: b0 = 1 + alpha * A; b1 = -2 * c; b2 = 1 - alpha * A; a0 = 1 + alpha / A; a1 = -2 * c; a2 = 1 - alpha / A; break;
    case Kind::LowShelf:
        b0 = A * ((A + 1) - (A - 1) * c + sa); b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - sa); a0 = (A + 1) + (A - 1) * c + sa;
        a1 = -2 * ((A - 1) + (A + 1) * c); a2 = (A + 1) + (A - 1) * c - sa; break;
    case Kind::HighShelf:
        b0 = A * ((A + 1) + (A - 1) * c + sa); b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - sa); a0 = (A + 1) - (A - 1) * c + sa;
        a1 = 2 * ((A - 1) - (A + 1) * c); a2 = (A + 1) - (A - 1) * c - sa; break;
    }
    // Dividing by a0 makes the leading feedback coefficient 1, which filterDouble and magnitude
    // both assume.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Direct form I in double precision.
inline std::vector<double> filterDouble(const Biquad& q, const std::vector<double>& x) {
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        y[i] = q.b0 * x[i] + q.b1 * x1 + q.b2 * x2 - q.a1 * y1 - q.a2 * y2;
        // The older values must shift first, or x1 and y1 would be lost.
        x2 = x1; x1 = x[i]; y2 = y1; y1 = y[i];
    }
    return y;
}

} // namespace fxtest

namespace fxtest {

// |H(e^jw)| of a biquad at `frequency`.
inline double magnitude(const Biquad& q, double frequency, double rate) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double cr = 1 + q.a1 * std::cos(w) + q.a2 * std::cos(2 * w);
    const double ci = -q.a1 * std::sin(w) - q.a2 * std::sin(2 * w);
    const double nr = q.b0 + q.b1 * std::cos(w) + q.b2 * std::cos(2 * w);
    const double ni = -q.b1 * std::sin(w) - q.b2 * std::sin(2 * w);
    return std::sqrt((nr * nr + ni * ni) / (cr * cr + ci * ci));
}

} // namespace fxtest
