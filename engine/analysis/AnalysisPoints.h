#pragma once
// What the offline analyzer and the waveform share: the division of each second into 150 points
// and the scaling of point values to waveform bytes.
#include <cmath>

namespace Fulgor::analysis {

inline constexpr unsigned kPointsPerSecond = 150;

// Point i of each second has samplerate / 150 frames, plus one for the first samplerate mod 150
// points, so that a second's points add up to the sample rate.
inline void pointLengths(unsigned samplerate, unsigned (&lengths)[kPointsPerSecond]) {
    for (unsigned i = 0; i < kPointsPerSecond; ++i)
        lengths[i] = samplerate / kPointsPerSecond + (i < samplerate % kPointsPerSecond ? 1 : 0);
}

// 1 / maximum, or 0 when the maximum is not above 0 or the reciprocal is not finite, so that
// scaling by it never divides by zero.
inline float safeReciprocal(float maximum) {
    if (!(maximum > 0.0f)) return 0.0f;
    const float reciprocal = 1.0f / maximum;
    return std::isfinite(reciprocal) ? reciprocal : 0.0f;
}

// (int)(value x scale) kept within 0..255; 0 when the product is not finite.
inline unsigned char scaledByte(float value, float scale) {
    const float scaled = value * scale;
    if (!std::isfinite(scaled) || scaled <= 0.0f) return 0;
    return scaled >= 255.0f ? 255 : static_cast<unsigned char>(scaled);
}

}  // namespace Fulgor::analysis
