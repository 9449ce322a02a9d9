// see StretchedLevel.h
#include "support/StretchedLevel.h"

#include <algorithm>
#include <cmath>

namespace fulgortest {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double stereoPower(const std::vector<float>& x, size_t from, size_t to) {
    // Clipped before the subtraction below, which is unsigned and would wrap if `from` lay past
    // the end.
    to = std::min(to, x.size() / 2);
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(x[i]) * double(x[i]);
    // Divided by frames, not samples, so the two channels' powers add: a constant 1.0 in both
    // gives 2.
    return sum / double(to - from);
}

double decibels(double powerRatio) { return 10.0 * std::log10(std::max(powerRatio, 1e-30)); }

std::vector<float> keptByShift(const std::vector<float>& x, int cents) {
    if (cents <= 0) return x;
    // At 1200 cents the factor is 2, so the cutoff is 0.25, half of the input's band.
    const double cutoff = 0.5 / std::pow(2.0, cents / 1200.0);  // cycles per sample
    constexpr int half = 127;
    std::vector<double> taps(2 * half + 1);
    for (int i = -half; i <= half; ++i) {
        // The middle tap is the sinc's limit, where the formula would divide zero by zero.
        const double ideal = i == 0 ? 2.0 * cutoff : std::sin(kTwoPi * cutoff * i) / (0.5 * kTwoPi * i);
        // The Hann window spans 256 steps and reaches zero at ±128, one past the last tap, so no
        // tap is wasted on a zero.
        taps[size_t(i + half)] = ideal * (0.5 + 0.5 * std::cos(kTwoPi * i / (2.0 * half + 2.0)));
    }
    const long frames = long(x.size() / 2);
    std::vector<float> y(x.size(), 0.0f);
    for (long f = 0; f < frames; ++f) {
        // These bounds keep f - i within 0 and frames - 1; frames beyond either end count as
        // silence.
        const int first = int(std::max<long>(-half, f - frames + 1)), last = int(std::min<long>(half, f));
        double left = 0.0, right = 0.0;
        for (int i = first; i <= last; ++i) {
            const size_t source = size_t(f - i);
            left += taps[size_t(i + half)] * double(x[2 * source]);
            right += taps[size_t(i + half)] * double(x[2 * source + 1]);
        }
        y[2 * size_t(f)] = float(left);
        y[2 * size_t(f) + 1] = float(right);
    }
    return y;
}

StretchedLevel stretchedLevel(const std::vector<float>& kept, const std::vector<float>& output, float rate,
                              size_t window) {
    StretchedLevel level;
    const size_t outFrames = output.size() / 2;
    const double inputPower = stereoPower(kept, 0, kept.size() / 2);
    level.overallDb = decibels(stereoPower(output, 0, outFrames) / inputPower);
    // Only whole windows are judged; a shorter rest at the end is left out.
    for (size_t o = 0; o + window <= outFrames; o += window) {
        // At rate 2 with a window of 100, output frames 100 to 200 are held against input frames
        // 200 to 400.
        const size_t from = size_t(double(o) * double(rate)), to = size_t(double(o + window) * double(rate));
        const double in = stereoPower(kept, from, to);
        if (in < inputPower * 1e-3) continue;  // a pause
        const double db = decibels(stereoPower(output, o, o + window) / in);
        // Magnitudes are compared but the signed value is stored, so -3 dB replaces +2 dB.
        if (std::fabs(db) > std::fabs(level.worstDb)) level.worstDb = db;
    }
    return level;
}

}  // namespace fulgortest
