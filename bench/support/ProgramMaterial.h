#pragma once
// The stand-in for program material that the stretching benchmarks play: a chord of
// sawtooth-like partials with a little noise, interleaved stereo floats. Deterministic.
#include <cmath>
#include <cstdint>
#include <vector>

namespace fulgorbench {

inline std::vector<float> programMaterial(int rate, int seconds) {
    std::vector<float> x(2 * static_cast<size_t>(rate) * static_cast<size_t>(seconds));
    uint32_t seed = 1;
    for (size_t i = 0; i < x.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        for (double f : {110.0, 138.6, 164.8})
            for (int h = 1; h < 12; ++h) v += std::sin(2.0 * M_PI * f * h * t) / (h * 8.0);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.01;
        x[2 * i] = static_cast<float>(v + noise);
        x[2 * i + 1] = static_cast<float>(0.9 * v - noise);
    }
    return x;
}

}  // namespace fulgorbench
