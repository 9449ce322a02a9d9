// The biquad's stability guard: sets with room to spare pass unchanged, sets on or outside the
// unit circle are pulled inside in the precision they run in.
#include "effects/BiquadStability.h"
#include "effects/Filter.h"

#include "support/FloatSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Fulgor::BiquadRecurrence;
using Fulgor::stabilised;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Poles outside the circle, on it (+1, -1, a pair at radius 1) and absurd values.
const BiquadRecurrence unstableSets[] = {
    {1, 0, 0, 2.2, -1.3},   // complex pair at radius 1.14
    {1, 0, 0, 0, 1.5},      // real pair at +-1.22
    {1, 0, 0, 1, 0},        // integrator: pole at +1
    {1, 0, 0, -1, 0},       // pole at -1
    {1, 0, 0, 1.9, -1},     // pair on the circle
    {0.5, 0.5, 0.5, 1e6, -1e12},
    {1, 0, 0, inf, 0.5},
};

} // namespace

TEST(BiquadStability, SetsWithRoomToSpareAreKept) {
    const BiquadRecurrence kept[] = {{0.2, 0.3, 0.1, 0.5, -0.2}, {1.0, -1.9, 0.95, 1.8, -0.85},
                                     {1e-9, 2e-9, 1e-9, 1.99998, -0.99999}};
    for (const BiquadRecurrence& set : kept) {
        const BiquadRecurrence out = stabilised(set, Fulgor::PreciseMinimumMargin);
        EXPECT_EQ(out.b0, set.b0);
        EXPECT_EQ(out.f1, set.f1);
        EXPECT_EQ(out.f2, set.f2);
    }
}

// Pulled sets meet the margin in the precision asked for, keep their feed-forward part and stay
// close to the edge (the pull is the largest that meets it, not a collapse to no feedback).
TEST(BiquadStability, UnstableSetsArePulledInside) {
    for (const bool inFloat : {false, true}) {
        const double margin = inFloat ? Fulgor::FloatMinimumMargin : Fulgor::PreciseMinimumMargin;
        for (const BiquadRecurrence& set : unstableSets) {
            SCOPED_TRACE(::testing::Message() << "f1 " << set.f1 << " f2 " << set.f2 << " float " << inFloat);
            const BiquadRecurrence out = stabilised(set, margin, inFloat);
            if (inFloat) {
                EXPECT_EQ(out.f1, double(float(out.f1)));
            }
            EXPECT_TRUE(out.margins().atLeast(margin));
            EXPECT_EQ(out.b1, inFloat ? double(float(set.b1)) : set.b1);
            if (std::isfinite(set.f1) && std::fabs(set.f1) < 10) {
                EXPECT_LT(std::min(out.margins().edge, out.margins().radius), 100 * margin + 1e-6);
            }
        }
    }
}

// A custom-coefficient filter given such a set still gives bounded output for full-scale input.
TEST(BiquadStability, CustomCoefficientsOutsideTheCircleStayBounded) {
    const auto input = fulgortest::noiseAndSquares(2.0, 44100);
    for (const BiquadRecurrence& set : unstableSets) {
        Fulgor::Filter f(Fulgor::Filter::CustomCoefficients, 44100);
        f.setCustomCoefficients(float(set.b0), float(set.b1), float(set.b2), float(set.f1), float(set.f2));
        f.enabled = true;
        std::vector<float> out = input;
        for (size_t at = 0; at < out.size() / 2; at += 512)
            f.process(out.data() + 2 * at, out.data() + 2 * at,
                      static_cast<unsigned int>(std::min<size_t>(512, out.size() / 2 - at)));
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << "f1 " << set.f1 << " f2 " << set.f2 << " sample " << i;
    }
}
