// see ToneUnderBeats.h
#include "support/ToneUnderBeats.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace fulgortest {

namespace {

// Measures a steady tone and the clicks over it from mono samples, in three functions that share
// no state. One looks at the steps between neighbouring samples and gives the click onsets in
// ascending order, which the binary search of the dip measure relies on. The spectral measure
// windows a span, transforms it and reads the bins around the expected frequency. The dip measure
// correlates short windows with one complex sinusoid and judges each level against the median of
// them all.
constexpr double kTwoPi = 6.283185307179586;

// In-place radix-2 transform (size a power of two).
void transform(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // j follows i with its bits reversed: the inner loop carries a one from the top bit downwards,
    // so for n = 8 the indices 1, 2, 3 give 4, 2, 6. Swapping only when i < j exchanges each pair
    // once; otherwise the second visit would undo the first.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -kTwoPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

}  // namespace

std::vector<int64_t> clickOnsetsBySlope(const std::vector<float>& x, double rate, double threshold) {
    std::vector<int64_t> found;
    const auto quietNeeded = static_cast<int64_t>(rate / 50);
    int64_t quiet = 0;
    for (size_t i = 1; i < x.size(); i++) {
        if (std::fabs(double(x[i]) - double(x[i - 1])) <= threshold) {
            quiet++;
            continue;
        }
        // The run of small steps starts at zero, so at 44100 Hz nothing within the first 882
        // samples can count. Each steep step ends the run, onset or not, so the steep steps that
        // follow closely within a click are not reported.
        if (quiet >= quietNeeded) found.push_back(int64_t(i));
        quiet = 0;
    }
    return found;
}

toneLine toneLineAround(const std::vector<float>& x, size_t from, size_t n, double frequency, double rate) {
    const double binHz = rate / double(n);
    const auto lo = static_cast<size_t>((frequency - 40.0) / binHz), hi = static_cast<size_t>((frequency + 40.0) / binHz);
    // from is compared first so that the unsigned subtraction cannot wrap. The bounds on lo and hi
    // leave room for the neighbour bins read on either side of the peak.
    const bool spanHeld = n >= 4 && from <= x.size() && n <= x.size() - from && lo >= 1 && hi + 1 < n / 2;
    if (!spanHeld || !std::all_of(x.begin() + std::ptrdiff_t(from), x.begin() + std::ptrdiff_t(from + n),
                                  [](float v) { return std::isfinite(v); }))
        return toneLine{std::nan(""), std::nan("")};
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; i++) a[i] = double(x[from + i]) * (0.5 - 0.5 * std::cos(kTwoPi * double(i) / double(n)));
    transform(a);
    auto db = [&](size_t k) { return 20.0 * std::log10(std::abs(a[k]) + 1e-30); };
    size_t peak = lo;
    for (size_t k = lo; k <= hi; k++)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    const double l = db(peak - 1), m = db(peak), r = db(peak + 1);
    const double denominator = l - 2.0 * m + r;
    // The vertex of the parabola through three dB values, in bins from the peak: -6, 0, -12 gives
    // 0.5 * 6 / -18 = -0.17, towards the louder side. Without a downward curve there is no
    // maximum, and the bin itself stands.
    const double delta = denominator < 0.0 ? 0.5 * (l - r) / denominator : 0.0;
    toneLine line;
    const double hz = (double(peak) + delta) * binHz;
    line.peakCents = 1200.0 * std::log2(hz / frequency);
    for (size_t k = lo + 1; k < hi; k++) {
        if (std::fabs(double(k) * binHz - hz) > 20.0 || (k + 4 > peak && k < peak + 4)) continue;  // main lobe: 2 bins
        if (std::abs(a[k]) > std::abs(a[k - 1]) && std::abs(a[k]) >= std::abs(a[k + 1]))
            line.strongestOtherDb = std::max(line.strongestOtherDb, db(k) - m);
    }
    return line;
}

toneDips toneDipsBetweenClicks(const std::vector<float>& x, int64_t from, int64_t to, double frequency, double rate,
                               const std::vector<int64_t>& clicks, int64_t clickFrames,
                               const std::vector<std::pair<int64_t, int64_t>>& leftOut) {
    const auto window = static_cast<int64_t>(rate / 200), hop = static_cast<int64_t>(rate / 1000);
    to = std::min<int64_t>(to, int64_t(x.size()));
    std::vector<double> w(static_cast<size_t>(window));
    double sum = 0;
    for (int64_t i = 0; i < window; i++) sum += w[size_t(i)] = 0.5 - 0.5 * std::cos(kTwoPi * double(i) / double(window));
    std::vector<double> levels;
    std::vector<int64_t> starts;
    for (int64_t at = from; at + window <= to; at += hop) {
        // Only the first click at or after at - clickFrames matters: if it lies beyond the window,
        // so do the later ones.
        const auto next = std::lower_bound(clicks.begin(), clicks.end(), at - clickFrames);
        if (next != clicks.end() && *next < at + window) continue;
        const auto span = std::lower_bound(leftOut.begin(), leftOut.end(), std::pair<int64_t, int64_t>(at, at),
                                           [](const auto& a, const auto& b) { return a.second <= b.first; });
        if (span != leftOut.end() && span->first < at + window) continue;
        std::complex<double> acc = 0;
        for (int64_t i = 0; i < window; i++)
            acc += double(x[size_t(at + i)]) * w[size_t(i)] * std::polar(1.0, -kTwoPi * frequency * double(at + i) / rate);
        levels.push_back(2.0 * std::abs(acc) / sum);
        starts.push_back(at);
    }
    toneDips d;
    if (levels.empty() || !std::all_of(levels.begin(), levels.end(), [](double v) { return std::isfinite(v); })) {
        d.dips = -1;
        d.lowest = std::nan("");
        return d;
    }
    std::vector<double> sorted = levels;
    // The median is found on a copy because levels must stay in step with starts. An even count
    // takes the upper middle, the third smallest of four.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    bool inDip = false;
    for (size_t i = 0; i < levels.size(); i++) {
        if (levels[i] / median < d.lowest) {
            d.lowest = levels[i] / median;
            d.lowestAtSeconds = double(starts[i]) / rate;
        }
        const bool low = levels[i] < 0.5 * median;
        // Only the step into a low run counts; windows left out between two low ones do not end
        // it.
        if (low && !inDip) d.dips++;
        inDip = low;
    }
    return d;
}

}  // namespace fulgortest
