// see HeldTone.h
#include "support/HeldTone.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "support/Extremes.h"

namespace fulgortest {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// What a measure answers when it measured nothing: every comparison with it fails.
const double kNoData = std::nan("");

struct lineFit {
    double slope = 0;
    double offset = 0;  // the phase at centre 0
    bool valid = false;
};

// Least squares through the points with from <= centre < to.
lineFit fitPhase(const toneTrack& t, int64_t from, int64_t to) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < t.centre.size(); i++) {
        if (t.centre[i] < double(from) || t.centre[i] >= double(to)) continue;
        // Measuring x from `from` keeps the squared sums small when the range lies far into the
        // signal; the offset below is moved back to centre 0 so callers can use absolute centres.
        const double x = t.centre[i] - double(from), y = t.phase[i];
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    lineFit f;
    // Zero when all the points share one centre, where no slope exists; the fit then stays
    // invalid, as it does with fewer than two points.
    const double d = n * sxx - sx * sx;
    if (n < 2 || d <= 0) return f;
    f.slope = (n * sxy - sx * sy) / d;
    f.offset = (sy - f.slope * sx) / n - f.slope * double(from);
    f.valid = true;
    return f;
}

}  // namespace

toneTrack trackTone(const std::vector<float>& x, double frequency, double rate, int64_t from, int64_t to,
                    int64_t step) {
    // 5 ms: 240 frames at 48000.
    const auto window = static_cast<int64_t>(rate / 200);
    std::vector<double> w(static_cast<size_t>(window));
    double sum = 0;
    for (int64_t i = 0; i < window; i++) sum += w[size_t(i)] = 0.5 - 0.5 * std::cos(kTwoPi * (double(i) + 0.5) / double(window));
    toneTrack t;
    to = std::min<int64_t>(to, int64_t(x.size()));
    double previous = 0;
    for (int64_t at = std::max<int64_t>(from, 0); at + window <= to; at += step) {
        std::complex<double> acc = 0;
        const std::complex<double> turn = std::polar(1.0, -kTwoPi * frequency / rate);
        // Each window's rotor starts at the reference tone's phase at frame `at`, so all the
        // windows are measured against one unbroken tone, and a steady tone at `frequency` keeps a
        // constant phase. Taking whole cycles off first keeps the angle small and precise late in
        // the signal.
        std::complex<double> rotor = std::polar(1.0, -kTwoPi * std::fmod(frequency * double(at) / rate, 1.0));
        for (int64_t i = 0; i < window; i++) {
            acc += double(x[size_t(at + i)]) * w[size_t(i)] * rotor;
            rotor *= turn;
        }
        double phase = std::arg(acc) / kTwoPi;
        // Adds the whole cycles that bring the phase nearest to the previous window's: after 0.45,
        // a raw -0.48 becomes 0.52. This holds only while the phase moves less than half a cycle
        // per `step`.
        if (!t.phase.empty()) phase += std::nearbyint(previous - phase);
        previous = phase;
        t.centre.push_back(double(at) + double(window) / 2.0);
        t.phase.push_back(phase);
        // A real tone puts half its amplitude into the component at `frequency`, hence the 2;
        // dividing by the window's sum undoes its weighting.
        t.level.push_back(2.0 * std::abs(acc) / sum);
    }
    return t;
}

double worstWindowCents(const toneTrack& t, double frequency, double rate, int64_t from, int64_t to,
                        int64_t windowFrames) {
    extremes cents;
    for (int64_t at = from; at + windowFrames <= to; at += windowFrames) {
        const lineFit f = fitPhase(t, at, at + windowFrames);
        // The slope is in cycles per frame, so times `rate` it is the deviation in hertz: 1 Hz
        // above 1000 gives about 1.73 cents. A single window without a valid fit makes the whole
        // result NaN.
        cents.add(f.valid ? 1200.0 * std::log2(1.0 + f.slope * rate / frequency) : kNoData);
    }
    return cents.farthest();
}

double lowestLevel(const toneTrack& t, int64_t from, int64_t to) {
    extremes levels;
    for (size_t i = 0; i < t.centre.size(); i++)
        if (t.centre[i] >= double(from) && t.centre[i] < double(to)) levels.add(t.level[i]);
    return levels.smallest();
}

double largestPhaseSlip(const toneTrack& t, int64_t fitFrom, int64_t fitTo, int64_t from, int64_t to) {
    // The reference line comes from the fit range alone, so a slip inside [from, to) does not bend
    // it unless the two ranges overlap.
    const lineFit f = fitPhase(t, fitFrom, fitTo);
    if (!f.valid) return kNoData;
    extremes distances;
    for (size_t i = 0; i < t.centre.size(); i++)
        if (t.centre[i] >= double(from) && t.centre[i] < double(to))
            distances.add(std::fabs(t.phase[i] - (f.offset + f.slope * t.centre[i])));
    return distances.largest();
}

double largestPhaseChange(const toneTrack& t, int64_t from, int64_t to, int64_t withinFrames) {
    extremes changes;
    // Start of the sliding range. Centres ascend, so it only moves forward, and it stops at point
    // i at the latest.
    size_t first = 0;
    for (size_t i = 0; i < t.centre.size(); i++) {
        if (t.centre[i] < double(from) || t.centre[i] >= double(to)) continue;
        while (t.centre[first] < t.centre[i] - double(withinFrames) || t.centre[first] < double(from)) first++;
        // Compares point i with each earlier point still in reach, so a gradual glide counts as
        // well as a jump. With no such pair the result is NaN.
        for (size_t j = first; j < i; j++) changes.add(std::fabs(t.phase[i] - t.phase[j]));
    }
    return changes.largest();
}

}  // namespace fulgortest
