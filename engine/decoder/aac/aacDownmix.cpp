// see aacStages.h (AACFoldToStereo)
//
// The fold runs in float over the 16-bit channel outputs (after SBR, which works on them) and
// rounds once at the end, as a reference decoder that folds its float output does; the callers'
// weights are normalised so that the sums stay within full scale, and clipping only catches
// rounding at the very edge.
#include <cmath>

#include "decoder/aac/aacStages.h"

namespace Fulgor::aac {
namespace {

inline int16_t roundedSample(float value) {
    const long v = std::lrintf(value);
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

void AACFoldToStereo(const int16_t* const* channels, const float* left, const float* right, int count,
                     int16_t* output, int frames) {
    for (int n = 0; n < frames; n++) {
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < count; c++) {
            const float x = float(channels[c][n]);
            l += left[c] * x;
            r += right[c] * x;
        }
        output[2 * n] = roundedSample(l);
        output[2 * n + 1] = roundedSample(r);
    }
}

}  // namespace Fulgor::aac
