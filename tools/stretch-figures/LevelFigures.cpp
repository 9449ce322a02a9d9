// see LevelFigures.h
#include "LevelFigures.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "support/StretchedLevel.h"

namespace figures {

namespace {

// |Hann-windowed DFT at frequency| summed over both channels, frames [from, from + length).
double partialMagnitude(const std::vector<float>& x, size_t from, size_t length, double frequency, int rate) {
    double total = 0.0;
    for (int c = 0; c < 2; ++c) {
        std::complex<double> acc = 0.0, rotor = 1.0;
        // The rotor turns by this step once per frame, which replaces a sine and cosine per frame
        // with one complex multiplication.
        const std::complex<double> step = std::polar(1.0, -6.283185307179586 * frequency / rate);
        for (size_t i = 0; i < length && from + i < x.size() / 2; ++i) {
            // The half-frame offset makes the first and last weights equal. The window keeps its
            // full length even when the signal ends inside it, so the frames beyond the end count
            // as zeros.
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * (double(i) + 0.5) / double(length));
            acc += w * double(x[2 * (from + i) + size_t(c)]) * rotor;
            rotor *= step;
        }
        // The magnitude is taken per channel before adding, so a partial in opposite phase left
        // and right does not cancel.
        total += std::abs(acc);
    }
    return total;
}

// The lowest of measureDb(source frame, output frame, frames) over 100 ms windows every 50 ms of
// the source's [fromSeconds, toSeconds), the output's at the rate.
template <typename MeasureDb>
double lowestOverWindows(const Material& input, const std::vector<float>& output, float rate, double fromSeconds,
                         double toSeconds, MeasureDb measureDb) {
    const int sr = input.samplerate;
    const size_t length = size_t(0.1 * sr);
    // Stays the result when no window fits, so a value of 1e300 means nothing was measured.
    double lowest = 1e300;
    for (double s = fromSeconds; s + 0.1 <= toSeconds; s += 0.05) {
        // The same moment in both signals: 1 s at 44100 Hz and rate 1.25 is source frame 44100 and
        // output frame 35280.
        const size_t source = size_t(s * sr), out = size_t(s * sr / double(rate));
        if (out + length > output.size() / 2) break;
        lowest = std::min(lowest, measureDb(source, out, length));
    }
    return lowest;
}

}  // namespace

LevelFigure levelAgainstInput(const Material& input, const std::vector<float>& output, float rate, int cents) {
    const fulgortest::StretchedLevel level =
        fulgortest::stretchedLevel(fulgortest::keptByShift(input.stereo, cents), output, rate, size_t(input.samplerate));
    return {level.overallDb, level.worstDb};
}

// The same frequency is looked up in input and output, so the figure is meaningful only for a
// stretch without a pitch shift.
double lowestPartialDb(const Material& input, const std::vector<float>& output, float rate, double frequency,
                       double fromSeconds, double toSeconds) {
    const int sr = input.samplerate;
    return lowestOverWindows(input, output, rate, fromSeconds, toSeconds, [&](size_t source, size_t out, size_t length) {
        const double in = partialMagnitude(input.stereo, source, length, frequency, sr);
        const double got = partialMagnitude(output, out, length, frequency, sr);
        // The floor keeps the logarithm finite when the partial is missing from the output
        // altogether.
        return 20.0 * std::log10(std::max(got, 1e-30) / in);
    });
}

double lowestWindowDb(const Material& input, const std::vector<float>& output, float rate, double fromSeconds,
                      double toSeconds) {
    return lowestOverWindows(input, output, rate, fromSeconds, toSeconds, [&](size_t source, size_t out, size_t length) {
        // The source window is `rate` times as long so that both cover the same passage: 4410
        // output frames at rate 1.25 stand against 5512 source frames.
        const size_t sourceLength = size_t(double(length) * double(rate));
        return fulgortest::decibels(fulgortest::stereoPower(output, out, out + length) /
                                    fulgortest::stereoPower(input.stereo, source, source + sourceLength));
    });
}

}  // namespace figures
