// see DryReturn.h
#include "support/DryReturn.h"

#include <algorithm>
#include <cmath>

#include "support/Extremes.h"

namespace fulgortest {

namespace {

constexpr double kQuietest = 1e-3;  // -60 dB: a pause, whose level means nothing

double rmsOf(const std::vector<float>& x, int64_t from, int64_t frames) {
    double sum = 0.0;
    for (int64_t i = 2 * from; i < 2 * (from + frames); ++i) sum += double(x[size_t(i)]) * double(x[size_t(i)]);
    return std::sqrt(sum / double(2 * frames));
}

}  // namespace

double SourceTimeline::sourceAt(double output) const {
    // The very low second member makes the search stop at the first of several points that share
    // an output frame, so that point's source is the answer on an exact hit. Otherwise the point
    // before lies strictly earlier, and the division below never meets a zero span. With points
    // (0, 0) and (100, 50), output 40 gives 20.
    const auto next = std::lower_bound(points_.begin(), points_.end(), std::make_pair(output, -1e300));
    if (next == points_.end()) return std::nan("");
    if (next->first == output) return next->second;
    if (next == points_.begin()) return std::nan("");
    const auto& [o1, s1] = *next;
    const auto& [o0, s0] = *(next - 1);
    return s0 + (s1 - s0) * (output - o0) / (o1 - o0);
}

int64_t dryRunStart(const std::vector<float>& output, const std::vector<float>& input, int64_t lag, float tolerance,
                    int64_t from, int64_t to) {
    // Starting no earlier than `lag` keeps the input index o - 1 - lag from going negative.
    const int64_t first = std::max({from, lag, int64_t(0)});
    to = std::min({to, int64_t(output.size() / 2), int64_t(input.size() / 2) + lag});
    int64_t o = to;
    for (; o > first; --o) {
        const size_t a = size_t(2 * (o - 1)), b = size_t(2 * (o - 1 - lag));
        // The negated comparison makes a NaN in either signal end the run, as a plain "greater
        // than" would not.
        if (!(std::fabs(output[a] - input[b]) <= tolerance) || !(std::fabs(output[a + 1] - input[b + 1]) <= tolerance)) break;
    }
    return o;
}

LevelRange windowLevels(const std::vector<float>& output, const std::vector<float>& input,
                        const SourceTimeline& sounding, int samplerate, int64_t from, int64_t to) {
    const int64_t window = samplerate / 100;
    extremes levels;
    for (int64_t o = std::max<int64_t>(from, 0); o + window <= std::min(to, int64_t(output.size() / 2)); o += window) {
        const double source = sounding.sourceAt(double(o));
        if (!std::isfinite(source)) continue;
        const int64_t s = int64_t(std::lround(source));
        if (s < 0 || s + window > int64_t(input.size() / 2)) continue;
        const double in = rmsOf(input, s, window);
        // A NaN input level is not below the threshold, so it reaches `levels` and turns both
        // results NaN. A silent output window over a sounding input counts as minus infinity.
        if (in < kQuietest) continue;
        levels.add(20.0 * std::log10(rmsOf(output, o, window) / in));
    }
    return {levels.smallest(), levels.largest()};
}

}  // namespace fulgortest
