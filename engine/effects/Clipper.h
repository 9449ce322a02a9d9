// Piecewise-linear clipper of interleaved stereo floats: magnitudes above the threshold follow a
// line through (threshold, threshold) and (maximum, 1.0), and never exceed their own value.
// Not an effect: no enable switch and no fades.
#pragma once

#include "effects/Parameter.h"

namespace Fulgor {

class Clipper {
public:
    Clipper() noexcept = default;
    Clipper(const Clipper&) = delete;
    Clipper& operator=(const Clipper&) = delete;

    // Audio thread. Clips numberOfFrames stereo frames from input into output (in place allowed).
    // A result that is not finite becomes 0.
    void process(float* input, float* output, unsigned int numberOfFrames) noexcept;

    // Taken to the nearest whole dB; above 0 or not finite becomes 0, below -100 becomes -100.
    Parameter<float> thresholdDb{0.0f};
    // Input level that comes out at 0 dBFS; -48 .. 48, not finite becomes 6.
    Parameter<float> maximumDb{6.0f};

private:
    float slope = 0.0f;
    float offset = 1.0f;
    float cachedThreshold = 0.0f;
    float cachedMaximum = 6.0f;
    bool active = true;
};

} // namespace Fulgor
