// see LevelFigures.h
#include "LevelFigures.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace figures {

namespace {

double power(const std::vector<float>& x, size_t from, size_t to) {
    to = std::min(to, x.size() / 2);
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(x[i]) * double(x[i]);
    return sum / double(to - from);
}

double decibels(double powerRatio) { return 10.0 * std::log10(std::max(powerRatio, 1e-30)); }

// |Hann-windowed DFT at frequency| summed over both channels, frames [from, from + length).
double partialMagnitude(const std::vector<float>& x, size_t from, size_t length, double frequency, int rate) {
    double total = 0.0;
    for (int c = 0; c < 2; ++c) {
        std::complex<double> acc = 0.0, rotor = 1.0;
        const std::complex<double> step = std::polar(1.0, -6.283185307179586 * frequency / rate);
        for (size_t i = 0; i < length && from + i < x.size() / 2; ++i) {
            const double w = 0.5 - 0.5 * std::cos(6.283185307179586 * (double(i) + 0.5) / double(length));
            acc += w * double(x[2 * (from + i) + size_t(c)]) * rotor;
            rotor *= step;
        }
        total += std::abs(acc);
    }
    return total;
}

}  // namespace

LevelFigure levelAgainstInput(const Material& input, const std::vector<float>& output, float rate) {
    LevelFigure f;
    const size_t outFrames = output.size() / 2;
    const double inputPower = power(input.stereo, 0, input.frames());
    f.overallDb = decibels(power(output, 0, outFrames) / inputPower);
    const size_t window = size_t(input.samplerate);
    for (size_t o = 0; o + window <= outFrames; o += window) {
        const size_t from = size_t(double(o) * double(rate)), to = size_t(double(o + window) * double(rate));
        const double in = power(input.stereo, from, to);
        if (in < inputPower * 1e-3) continue;
        const double db = decibels(power(output, o, o + window) / in);
        if (std::fabs(db) > std::fabs(f.worstDb)) f.worstDb = db;
    }
    return f;
}

namespace {

// The lowest of `measure(source, out, length)` over 100 ms windows every 50 ms from fromSeconds
// to toSeconds of the source, output frame o sounding source frame o x rate.
template <typename Measure>
double lowestOver100msWindows(int samplerate, size_t outputFrames, float rate, double fromSeconds, double toSeconds,
                              Measure measure) {
    const size_t length = size_t(0.1 * samplerate);
    double lowest = 1e300;
    for (double s = fromSeconds; s + 0.1 <= toSeconds; s += 0.05) {
        const size_t source = size_t(s * samplerate), out = size_t(s * samplerate / double(rate));
        if (out + length > outputFrames) break;
        lowest = std::min(lowest, measure(source, out, length));
    }
    return lowest;
}

}  // namespace

double lowestPartialDb(const Material& input, const std::vector<float>& output, float rate, double frequency,
                       double fromSeconds, double toSeconds) {
    const int sr = input.samplerate;
    return lowestOver100msWindows(sr, output.size() / 2, rate, fromSeconds, toSeconds, [&](size_t source, size_t out, size_t length) {
        const double in = partialMagnitude(input.stereo, source, length, frequency, sr);
        const double got = partialMagnitude(output, out, length, frequency, sr);
        return 20.0 * std::log10(std::max(got, 1e-30) / in);
    });
}

double lowestWindowDb(const Material& input, const std::vector<float>& output, float rate, double fromSeconds,
                      double toSeconds) {
    return lowestOver100msWindows(input.samplerate, output.size() / 2, rate, fromSeconds, toSeconds,
                                  [&](size_t source, size_t out, size_t length) {
        const size_t sourceLength = size_t(double(length) * double(rate));
        return decibels(power(output, out, out + length) / power(input.stereo, source, source + sourceLength));
    });
}

}  // namespace figures
