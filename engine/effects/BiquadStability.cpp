// see BiquadStability.h
#include "effects/BiquadStability.h"

#include <cmath>
#include <initializer_list>

namespace Fulgor {

namespace {

BiquadRecurrence finiteOrZero(BiquadRecurrence set) noexcept {
    for (double* v : {&set.b0, &set.b1, &set.b2, &set.f1, &set.f2})
        if (!std::isfinite(*v)) *v = 0.0;
    return set;
}

BiquadRecurrence roundedToFloat(BiquadRecurrence set) noexcept {
    for (double* v : {&set.b0, &set.b1, &set.b2, &set.f1, &set.f2}) *v = double(static_cast<float>(*v));
    return set;
}

// Scaling f1 by r and f2 by r squared multiplies both poles by r and keeps their angle. A double
// pole on 1 (f1 = 2, f2 = -1) pulled by 0.5 gives f1 = 1 and f2 = -0.25, a double pole at 0.5.
BiquadRecurrence pulled(const BiquadRecurrence& set, double factor, bool inFloat) noexcept {
    BiquadRecurrence out = set;
    out.f1 = set.f1 * factor;
    out.f2 = set.f2 * factor * factor;
    return inFloat ? roundedToFloat(out) : out;
}

} // namespace

PoleMargins poleMargins(double trace, double det) noexcept {
    return {1.0 + det - std::fabs(trace), 1.0 - det};
}

BiquadRecurrence stabilised(BiquadRecurrence set, double margin, bool inFloat) noexcept {
    set = finiteOrZero(set);
    // Tested after any rounding to float, because that is the set the caller will run.
    if (pulled(set, 1.0, inFloat).margins().atLeast(margin)) return pulled(set, 1.0, inFloat);
    // Factor 0 removes the feedback and always passes; bisect towards the largest passing one.
    double good = 0.0, bad = 1.0;
    // `good` is a factor that passed and `bad` one that failed. With no feedback both margins are
    // 1, so `margin` must not exceed 1.
    for (int i = 0; i < 60; ++i) {
        const double middle = 0.5 * (good + bad);
        if (pulled(set, middle, inFloat).margins().atLeast(margin)) good = middle;
        else bad = middle;
    }
    // Returns the last factor that passed, not the last midpoint tried.
    return pulled(set, good, inFloat);
}

} // namespace Fulgor
