// see BiquadBlock.h
#include "effects/BiquadBlock.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace Fulgor {

namespace {

// y[n + j] for j = 0 .. 3 as weight vectors over the eight rows, in double precision.
using ExactWeights = double[4][BiquadBlock::Rows];

// Treats each sample as a vector of its weights over the eight block inputs. Known samples start
// as unit vectors, and running the ordinary recurrence on vectors then yields the weights of the
// new outputs. For y[n+1] this gives f1 * b0 + b1 on x[n] and f1 * f1 + f2 on y[n-1].
void unroll(const BiquadRecurrence& set, ExactWeights& weights) noexcept {
    using R = BiquadBlock::Row;
    // x[n+j] for j = -2 .. 3 and y[n+j] for j = -2 .. 3.
    double x[6][R::Rows] = {};
    double y[6][R::Rows] = {};
    x[0][R::XM2] = 1;
    x[1][R::XM1] = 1;
    // Relies on X0 to X3 being consecutive in Row.
    for (int j = 0; j < 4; ++j) x[j + 2][R::X0 + j] = 1;
    y[0][R::YM2] = 1;
    y[1][R::YM1] = 1;
    for (int j = 2; j < 6; ++j)
        for (int r = 0; r < R::Rows; ++r)
            y[j][r] = set.b0 * x[j][r] + set.b1 * x[j - 1][r] + set.b2 * x[j - 2][r] +
                      set.f1 * y[j - 1][r] + set.f2 * y[j - 2][r];
    // y[0] and y[1] are the past outputs, so the four rows for y[n] to y[n+3] start at y[2].
    std::memcpy(weights, y[2], sizeof weights);
}

// The four-step feedback maps (y[n-1], y[n-2]) to (y[n+3], y[n+2]).
template <typename Weight>
PoleMargins fourStepMargins(Weight ym1Last, Weight ym2Last, Weight ym1Third, Weight ym2Third) noexcept {
    // Trace and determinant of the matrix [ym1Last ym2Last; ym1Third ym2Third]; its poles are the
    // one-step poles to the fourth power. With f1 = 1 and f2 = -0.5 the matrix is [-0.25 0; 0
    // -0.25], so trace is -0.5, det is 0.0625 and the margins are 0.5625 and 0.9375.
    const double trace = double(ym1Last) + double(ym2Third);
    const double det = double(ym1Last) * double(ym2Third) - double(ym2Last) * double(ym1Third);
    return poleMargins(trace, det);
}

// The tolerance scales with the exact margin: an edge margin of 1e-4 may move by 1e-7, one of 1e-5
// by only 1e-8, which rounding an f1 just below 2 can already exceed. A NaN margin fails the
// comparison and so selects the double path.
bool closeTo(const PoleMargins& rounded, const PoleMargins& exact) noexcept {
    return std::fabs(rounded.edge - exact.edge) <= FloatResponseTolerance * exact.edge &&
           std::fabs(rounded.radius - exact.radius) <= FloatResponseTolerance * exact.radius;
}

// Whether the float weights keep the margins of the one-step and the four-step feedback.
bool floatFormHolds(const BiquadBlock& block, const ExactWeights& exact) noexcept {
    using R = BiquadBlock::Row;
    const PoleMargins oneStep = block.precise.margins();
    // The determinant of one step is -f2, the same sign convention as BiquadRecurrence::margins.
    const PoleMargins oneStepRounded = poleMargins(double(block.f1()), -double(block.f2()));
    const PoleMargins fourStep =
        fourStepMargins(exact[3][R::YM1], exact[3][R::YM2], exact[2][R::YM1], exact[2][R::YM2]);
    // The indices swap here: exact is [output][row], while the float weights are [row][output].
    const auto& w = block.weights;
    const PoleMargins fourStepRounded = fourStepMargins(w[R::YM1][3], w[R::YM2][3], w[R::YM1][2], w[R::YM2][2]);
    // Both forms must hold, because whole groups feed back through columns 2 and 3 while leftover
    // frames feed back through column 0.
    return closeTo(oneStepRounded, oneStep) && closeTo(fourStepRounded, fourStep);
}

// Filters one channel of an interleaved buffer, stepping by `channels`. Ten frames run as two
// groups of four and then two single frames.
void runFloatBlockForm(const BiquadBlock& set, BiquadHistory& history, unsigned int channels,
                       const float* src, float* dst, unsigned int frames) noexcept {
    const auto& w = set.weights;
    const unsigned int groups = frames / 4;
    float x1 = history.x1, x2 = history.x2;
    auto y1 = static_cast<float>(history.y1), y2 = static_cast<float>(history.y2);
    for (unsigned int g = 0; g < groups; ++g) {
        float x[4];
        // All four inputs are read before an output of the group is written, which lets src and
        // dst be the same buffer.
        for (unsigned int j = 0; j < 4; ++j) x[j] = src[j * channels];
        float y[4];
        for (unsigned int j = 0; j < 4; ++j)
            y[j] = w[BiquadBlock::X0][j] * x[0] + w[BiquadBlock::X1][j] * x[1] +
                   w[BiquadBlock::X2][j] * x[2] + w[BiquadBlock::X3][j] * x[3] +
                   w[BiquadBlock::XM1][j] * x1 + w[BiquadBlock::XM2][j] * x2 +
                   w[BiquadBlock::YM1][j] * y1 + w[BiquadBlock::YM2][j] * y2;
        for (unsigned int j = 0; j < 4; ++j) dst[j * channels] = y[j];
        // The newest two inputs and outputs of this group become the history of the next.
        x1 = x[3];
        x2 = x[2];
        y1 = y[3];
        y2 = y[2];
        src += 4 * channels;
        dst += 4 * channels;
    }
    history = {x1, x2, double(y1), double(y2)};
    // Cleans the state between the two loops, so that a value that is not finite does not pass
    // from the groups into the leftover frames. Without a group the history is still as the caller
    // left it.
    if (groups) history.sanitize();
    x1 = history.x1, x2 = history.x2;
    y1 = static_cast<float>(history.y1), y2 = static_cast<float>(history.y2);
    for (unsigned int i = groups * 4; i < frames; ++i) {
        const float x = *src;
        const float y = set.b0() * x + set.b1() * x1 + set.b2() * x2 + set.f1() * y1 + set.f2() * y2;
        *dst = y;
        // The older value must be shifted first, or x2 would receive the new sample.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        src += channels;
        dst += channels;
    }
    history = {x1, x2, double(y1), double(y2)};
}

// Feeds back the double result and rounds only the sample written out, so float rounding does not
// enter the recurrence.
void runPrecise(const BiquadRecurrence& set, BiquadHistory& history, unsigned int channels,
                const float* src, float* dst, unsigned int frames) noexcept {
    BiquadHistory h = history;
    for (unsigned int i = 0; i < frames; ++i) {
        const float x = *src;
        const double y = set.b0 * double(x) + set.b1 * double(h.x1) + set.b2 * double(h.x2) +
                         set.f1 * h.y1 + set.f2 * h.y2;
        *dst = static_cast<float>(y);
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        src += channels;
        dst += channels;
    }
    history = h;
}

} // namespace

// The order matters: the recurrence is stabilised first, the weights are derived from the
// stabilised set, and the path is chosen last because floatFormHolds reads both the recurrence and
// the finished float weights.
BiquadBlock BiquadBlock::fromRecurrence(double b0, double b1, double b2, double f1,
                                        double f2) noexcept {
    BiquadBlock block{};
    block.precise = stabilised({b0, b1, b2, f1, f2}, PreciseMinimumMargin);
    ExactWeights exact;
    unroll(block.precise, exact);
    for (int j = 0; j < 4; ++j)
        for (int r = 0; r < Rows; ++r) {
            const auto w = static_cast<float>(exact[j][r]);
            block.weights[r][j] = std::isfinite(w) ? w : 0.0f;
        }
    block.runsPrecise = !floatFormHolds(block, exact);
    return block;
}

// Compares only what the chosen path runs, so two float sets whose doubles differ but round to the
// same weights are equal. The float comparison is bytewise, which makes 0.0 and -0.0 differ.
bool BiquadBlock::operator==(const BiquadBlock& other) const noexcept {
    if (runsPrecise != other.runsPrecise) return false;
    if (runsPrecise)
        return precise.b0 == other.precise.b0 && precise.b1 == other.precise.b1 &&
               precise.b2 == other.precise.b2 && precise.f1 == other.precise.f1 &&
               precise.f2 == other.precise.f2;
    return std::memcmp(weights, other.weights, sizeof weights) == 0;
}

// The 1e-30 limit lies far above the float denormal range, which begins near 1.2e-38, and applies
// to the double outputs too because the float path loads them as floats.
void BiquadHistory::sanitize() noexcept {
    for (float* v : {&x1, &x2})
        if (!std::isfinite(*v) || std::fabs(*v) < 1e-30f) *v = 0.0f;
    for (double* v : {&y1, &y2})
        if (!std::isfinite(*v) || std::fabs(*v) < double(1e-30f)) *v = 0.0;
}

// Channel c touches only samples c, c + channels and so on, so the channels can be run one after
// another even in place.
void runBiquadBlock(const BiquadBlock& set, BiquadHistory* history, unsigned int channels,
                    const float* in, float* out, unsigned int frames) noexcept {
    for (unsigned int c = 0; c < channels; ++c) {
        if (set.runsPrecise) runPrecise(set.precise, history[c], channels, in + c, out + c, frames);
        else runFloatBlockForm(set, history[c], channels, in + c, out + c, frames);
        // Run after each block on either path, so that the next block starts from finite history.
        history[c].sanitize();
    }
}

} // namespace Fulgor
