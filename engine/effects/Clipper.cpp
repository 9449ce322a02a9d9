// see Clipper.h
#include "effects/Clipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

void Clipper::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    if (numberOfFrames == 0 || !input || !output) return;
    const float threshold = thresholdDb.load(), maximum = maximumDb.load();
    // The initial slope 0 and offset 1 are what the formulas below give for the initial caches of
    // 0 and 6 dB, so default settings need no computation.
    if (threshold != cachedThreshold || maximum != cachedMaximum) {
        float t = threshold;
        if (!std::isfinite(t) || t > 0.0f) t = 0.0f;
        else if (t < -100.0f) t = -100.0f;
        else t = std::round(t); // halves away from zero
        float m = std::isfinite(maximum) ? std::clamp(maximum, -48.0f, 48.0f) : 6.0f;
        thresholdDb.writeBack(threshold, t);
        maximumDb.writeBack(maximum, m);
        cachedThreshold = t;
        cachedMaximum = m;
        // Equal levels would make h - x zero in the divisions below.
        active = m > t;
        if (active) {
            const float h = std::pow(10.0f, t / 20.0f), x = std::pow(10.0f, m / 20.0f);
            // For -20 and 6 dB, h is 0.1 and x is 1.995, giving a slope of 0.475 and an offset of
            // 0.0525: 0.1 maps to 0.1 and 1.995 to 1.0.
            slope = (h - 1.0f) / (h - x);
            offset = (h - x * h) / (h - x);
        }
    }
    const unsigned int samples = numberOfFrames * 2;
    if (!active) {
        if (input != output) std::memmove(output, input, samples * sizeof(float));
        return;
    }
    for (unsigned int i = 0; i < samples; ++i) {
        const float x = input[i];
        const float magnitude = std::fabs(x);
        // With those values 0.05 stays 0.05, as the line is at 0.076 there, while 1.0 is reduced
        // to 0.527.
        float y = std::min(magnitude, offset + slope * magnitude);
        y = std::copysign(y, x);
        output[i] = std::isfinite(y) ? y : 0.0f;
    }
}

} // namespace Fulgor
