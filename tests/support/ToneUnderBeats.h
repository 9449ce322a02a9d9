#pragma once
// Measures of a held tone under a click track, as stretched or played by the engine: where the
// clicks begin, the tone's spectral line and anything near it, and the tone's level between the
// clicks. The signals are mono (one channel taken out of the output).
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace fulgortest {

// Frames where a click begins: |x[i] - x[i-1]| above `threshold` after 20 ms at or below it. A
// click of a few kHz rises many times faster than a tone of a few hundred Hz under it.
std::vector<int64_t> clickOnsetsBySlope(const std::vector<float>& x, double rate, double threshold = 0.1);

struct toneLine {
    double peakCents = 0;             // the strongest component within 40 Hz, against `frequency`
    double strongestOtherDb = -200;   // the strongest other peak within 20 Hz of it, against it
};

// The spectrum of x[from, from + n) (n a power of two, Hann window) around `frequency`: the peak
// by parabolic interpolation of the dB magnitudes, and the other local maxima within 20 Hz of it
// beyond the window's main lobe. Both NaN when x does not hold the span or holds a NaN there.
toneLine toneLineAround(const std::vector<float>& x, size_t from, size_t n, double frequency, double rate);

struct toneDips {
    int dips = 0;              // runs of 5 ms windows below half the tone's median level
    double lowest = 1;         // the lowest window level against the median
    double lowestAtSeconds = 0;
};

// The tone's level in 5 ms windows (Hann-weighted amplitude at `frequency`, blind to clicks of a
// few kHz), every millisecond over [from, to), leaving out the windows that touch the span of
// `clickFrames` after a click onset, or one of the spans [first, last) of `leftOut` (in order).
// Without a window to measure, or with a NaN among them: dips -1, lowest NaN.
toneDips toneDipsBetweenClicks(const std::vector<float>& x, int64_t from, int64_t to, double frequency, double rate,
                               const std::vector<int64_t>& clicks, int64_t clickFrames,
                               const std::vector<std::pair<int64_t, int64_t>>& leftOut = {});

}  // namespace fulgortest
