// Test signals and measurements for the stretcher tests.
//
// Signals are quantised to 16 bits with triangular dither, as real files are. A float-perfect sine
// has no noise floor: its far leakage bins swing from frame to frame and read as transients to the
// detector, whose phase resets then bend the pitch. Any recorded or decoded audio has a floor.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace stretchtest {

enum class Wave { sine, sawtooth };

// Interleaved stereo, left and right scaled by leftGain and rightGain.
inline std::vector<float> makeTone(Wave wave, double frequency, int frames, double samplerate, float leftGain = 0.5f,
                                   float rightGain = 0.5f) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    uint32_t seed = 0x1234567u;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (int i = 0; i < frames; ++i) {
        const double phase = std::fmod(frequency * i / samplerate, 1.0);
        double v = 0.0;
        if (wave == Wave::sine) {
            v = std::sin(2.0 * M_PI * phase);
        } else {
            // Band-limited sawtooth: harmonics below 16 kHz.
            for (int h = 1; h * frequency < 16000.0; ++h) v += std::sin(2.0 * M_PI * h * frequency * i / samplerate) / h;
            v *= 0.55;
        }
        for (int c = 0; c < 2; ++c) {
            const double x = v * static_cast<double>(c == 0 ? leftGain : rightGain);
            const double dithered = std::round(x * 32767.0 + uniform() - uniform());
            out[2 * static_cast<size_t>(i) + static_cast<size_t>(c)] = static_cast<float>(dithered / 32767.0);
        }
    }
    return out;
}

// Magnitude of a Hann-windowed DFT at one frequency over one channel of a stretch of frames.
inline double toneMagnitude(const std::vector<float>& x, int channel, size_t start, size_t length, double frequency,
                            double samplerate) {
    std::complex<double> acc = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * frequency / samplerate);
    std::complex<double> rotor = 1.0;
    for (size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(length));
        acc += w * static_cast<double>(x[2 * (start + i) + static_cast<size_t>(channel)]) * rotor;
        rotor *= step;
        if ((i & 1023) == 1023) rotor /= std::abs(rotor);
    }
    return std::abs(acc);
}

// The strongest frequency between low and high: a scan in quarter-bin steps over the middle
// 16384 frames, then halving steps around the best over the whole length, so that the estimate
// averages over all of it. The fundamental of a sawtooth is its strongest partial.
inline double strongestFrequency(const std::vector<float>& x, int channel, size_t start, size_t length, double low,
                                 double high, double samplerate) {
    const size_t scanLength = std::min<size_t>(length, 16384);
    const size_t scanStart = start + (length - scanLength) / 2;
    const double bin = samplerate / static_cast<double>(scanLength);
    double best = low, bestMagnitude = -1.0;
    for (double f = low; f <= high; f += bin / 4.0) {
        const double m = toneMagnitude(x, channel, scanStart, scanLength, f, samplerate);
        if (m > bestMagnitude) {
            bestMagnitude = m;
            best = f;
        }
    }
    bestMagnitude = toneMagnitude(x, channel, start, length, best, samplerate);
    const double fineBin = samplerate / static_cast<double>(length);
    for (double s = bin / 4.0; s > fineBin / 256.0; s /= 2.0) {
        for (;;) {  // walk while a neighbour is stronger, then halve the step
            const double below = toneMagnitude(x, channel, start, length, best - s, samplerate);
            const double above = toneMagnitude(x, channel, start, length, best + s, samplerate);
            if (below > bestMagnitude && below >= above) {
                bestMagnitude = below;
                best -= s;
            } else if (above > bestMagnitude) {
                bestMagnitude = above;
                best += s;
            } else {
                break;
            }
        }
    }
    return best;
}

inline double cents(double measured, double target) { return 1200.0 * std::log2(measured / target); }

// Pearson correlation of left and right over a stretch of frames.
inline double channelCorrelation(const std::vector<float>& x, size_t start, size_t length) {
    double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0;
    for (size_t i = start; i < start + length; ++i) {
        const double l = x[2 * i], r = x[2 * i + 1];
        sl += l;
        sr += r;
        sll += l * l;
        srr += r * r;
        slr += l * r;
    }
    const double n = static_cast<double>(length);
    const double cov = slr - sl * sr / n;
    return cov / std::sqrt((sll - sl * sl / n) * (srr - sr * sr / n));
}

inline double rms(const std::vector<float>& x, int channel, size_t start, size_t length) {
    double sum = 0.0;
    for (size_t i = start; i < start + length; ++i) {
        const double v = x[2 * i + static_cast<size_t>(channel)];
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(length));
}

}  // namespace stretchtest
