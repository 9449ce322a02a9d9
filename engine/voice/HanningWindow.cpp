// see HanningWindow.h
// The recurrence cos((m+1)t) = 2 cos(t) cos(mt) - cos((m-1)t) runs in double precision: over the
// longest grain (16384 samples) its drift stays far below a float's resolution.
#include "voice/HanningWindow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Fulgor {

void init(hanning* w, float length, float amplitude, float fraction) {
    w->halfAmplitude = 0.5f * amplitude;
    w->remaining = 0;
    w->cosine = w->previousCosine = 1.0;
    w->twiceCosTheta = 2.0;
    const float samples = length - fraction;
    // The early return leaves remaining at 0, so generate() then writes nothing. Testing samples
    // as well rejects a fraction that uses up the whole length.
    if (!std::isfinite(length) || !std::isfinite(fraction) || length < 1.0f || samples < 1.0f) return;
    w->remaining = static_cast<int>(samples);
    const double theta = 2.0 * std::numbers::pi / static_cast<double>(length);
    // A fractional start skips the window's zero at m = 0: length 4 with fraction 0.25 gives
    // int(3.75) = 3 samples, at m = 0.75, 1.75 and 2.75.
    const double first = fraction == 0.0f ? 0.0 : 1.0 - static_cast<double>(fraction);
    w->cosine = std::cos(first * theta);
    w->previousCosine = std::cos((first - 1.0) * theta);
    w->twiceCosTheta = 2.0 * std::cos(theta);
}

int generate(hanning* w, float* out, int count) {
    // A negative count becomes 0, and a count past the end is cut to what is left.
    const int n = std::clamp(count, 0, w->remaining);
    const double half = static_cast<double>(w->halfAmplitude);
    double c = w->cosine, previous = w->previousCosine;
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<float>(half - half * c);
        // For length 4 and amplitude 1 the factor is about 0, so c runs 1, 0, -1, 0 and the output
        // 0, 0.5, 1, 0.5.
        const double next = w->twiceCosTheta * c - previous;
        previous = c;
        c = next;
    }
    // Both cosines go back to the record, so the next portion continues where this one stopped.
    w->cosine = c;
    w->previousCosine = previous;
    w->remaining -= n;
    return n;
}

}  // namespace Fulgor
