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

#include "support/PcmCompare.h"
#include "support/TestData.h"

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

// Music at 44.1 kHz, interleaved stereo.
constexpr double kMusicRate = 44100.0;

// Adds a note of eight partials falling as 1/h, with a 10 ms attack and release.
inline void addNote(std::vector<float>& x, double frequency, double start, double length, double level, double pan) {
    constexpr double kTwoPi = 6.283185307179586;
    for (size_t i = size_t(start * kMusicRate); i < std::min(x.size() / 2, size_t((start + length) * kMusicRate)); ++i) {
        const double t = double(i) / kMusicRate - start;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(kTwoPi * h * frequency * t + 0.7 * h) / h;
        v *= level * std::min(1.0, t / 0.01) * std::min(1.0, (start + length - double(i) / kMusicRate) / 0.01);
        x[2 * i] += float(v * (1.0 - pan));
        x[2 * i + 1] += float(v * pan);
    }
}

// Chords changing every second over a bass in eighths and noise hits on the beats, quantised to
// 16 bits; whole seconds.
inline std::vector<float> denseMix(double seconds) {
    std::vector<float> x(2 * size_t(seconds * kMusicRate), 0.0f);
    const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
    uint32_t seed = 7;
    for (int s = 0; s < int(seconds); ++s) {
        for (int k = 0; k < 3; ++k) addNote(x, chords[s % 4][k], s, 0.98, 0.08, 0.3 + 0.2 * k);
        for (int e = 0; e < 4; ++e) addNote(x, chords[s % 4][0] / 4.0, s + 0.25 * e, 0.2, 0.15, 0.5);
        for (int b = 0; b < 2; ++b)
            for (size_t i = 0, from = size_t((s + 0.5 * b) * kMusicRate); i < 4000 && from + i < x.size() / 2; ++i) {
                seed = seed * 1664525u + 1013904223u;
                const float v = float((double(seed >> 8) / 8388608.0 - 1.0) * 0.3 * std::exp(-double(i) / 600.0));
                x[2 * (from + i)] += v;
                x[2 * (from + i) + 1] += 0.8f * v;
            }
    }
    for (float& v : x) v = std::round(v * 32767.0f) / 32767.0f;
    return x;
}

// The first seconds of a real recording (needs ffmpeg).
inline std::vector<float> recording(double seconds) {
    const std::vector<int16_t> pcm = fulgortest::ffmpegDecode(fulgortest::testDataPath("aac-ct/aacPlusv2.wav"));
    std::vector<float> x(std::min(pcm.size(), 2 * size_t(seconds * kMusicRate)));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(pcm[i]) / 32768.0f;
    return x;
}

}  // namespace stretchtest
