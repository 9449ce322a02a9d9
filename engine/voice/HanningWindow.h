// Hann window generator for the pitch corrector's grains: yields a window of a fractional
// length, starting at a fractional offset, in portions, by a cosine recurrence (no table, no
// transcendental call per sample).
//
// A plain record with free functions; any thread, no allocation.
#pragma once

namespace Fulgor {

struct hanning {
    double cosine;          // cos(m theta) of the next sample
    double previousCosine;  // cos((m - 1) theta)
    double twiceCosTheta;   // 2 cos(theta), the recurrence factor
    float halfAmplitude;
    int remaining;          // samples still to yield
};

// int(length - fraction) samples w[n] = A/2 - A/2 cos(2 pi m / length), m = n when fraction is 0,
// else n + 1 - fraction. A length that is not finite or below 1 yields nothing.
void init(hanning* window, float length, float amplitude, float fraction);
// Writes min(count, samples left) samples and returns that number.
int generate(hanning* window, float* out, int count);

}  // namespace Fulgor
