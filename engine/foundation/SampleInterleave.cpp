// Interleaving and de-interleaving of stereo. see SampleOps.h
//
// Each function has a four-frame vector body and the frame-order loop (a frame is read whole
// before it is written); the vector body runs
// only when no output range touches an input range, so the two always agree bit for bit.
#include "foundation/Float4.h"
#include "foundation/SampleOps.h"

namespace Fulgor {
namespace {

using detail::F4;

// A NaN fails the comparison and comes back as NaN, so a later test such as absolute(l) > peakLeft
// is false and the sample leaves the peak alone.
inline float absolute(float x) { return x < 0.0f ? -x : x; }

// Mono buffers of `frames` floats against a stereo buffer of 2 x frames floats.
inline bool monoStereoDisjoint(const float* a, const float* b, const float* stereo, unsigned int frames) {
    // Widening to size_t before multiplying keeps the byte counts out of 32-bit arithmetic. Four
    // frames give 16 mono bytes against 32 stereo bytes.
    const size_t monoBytes = size_t(frames) * sizeof(float), stereoBytes = 2 * monoBytes;
    // The two mono buffers are not compared with each other: the interleaving functions only read
    // them, and deInterleaveImpl, which writes both, adds that test itself.
    return !detail::rangesOverlap(a, monoBytes, stereo, stereoBytes) &&
           !detail::rangesOverlap(b, monoBytes, stereo, stereoBytes);
}

// Stereo input split into left and right, each multiplied by `gain` when `multiply`, added
// to the outputs when `add`.
template <bool multiply, bool add>
void deInterleaveImpl(const float* input, float* left, float* right, unsigned int n, float gain) {
    // Both loops share i. With 10 frames and separate buffers the vector loop handles 0 to 7 and
    // the second loop 8 and 9; with an overlap i stays 0 and the second loop does everything.
    unsigned int i = 0;
    // Overlapping outputs make the write order visible. With right == left + 1, the frame loop
    // leaves L0 L1 L2 L3 R3, while storing four lefts and then four rights would leave L0 R0 R1 R2
    // R3.
    if (monoStereoDisjoint(left, right, input, n) &&
        !detail::rangesOverlap(left, n * sizeof(float), right, n * sizeof(float))) {
        const F4 g = detail::splat(gain);
        for (; i + 4 <= n; i += 4) {
            // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3, so the even lanes of the pair are the
            // four left samples and the odd lanes the four right ones.
            const F4 a = detail::load(input + 2 * i), b = detail::load(input + 2 * i + 4);
            F4 l = detail::evenLanes(a, b), r = detail::oddLanes(a, b);
            if constexpr (multiply) {
                l = l * g;
                r = r * g;
            }
            // The gain is already applied here, so it scales only the input and not what the
            // output held: 0.5 at gain 0.5 onto 1.0 gives 1.25.
            if constexpr (add) {
                l = detail::load(left + i) + l;
                r = detail::load(right + i) + r;
            }
            detail::store(left + i, l);
            detail::store(right + i, r);
        }
    }
    for (; i < n; i++) {
        // Both samples are taken before either write. If left were input + 1, writing left[0]
        // first would destroy the right sample of frame 0.
        float l = input[2 * i], r = input[2 * i + 1];
        if constexpr (multiply) {
            l = l * gain;
            r = r * gain;
        }
        if constexpr (add) left[i] = left[i] + l;
        else left[i] = l;
        // right[i] is read after left[i] has been written, so when both outputs are the same
        // buffer it collects l + r on top of its old value.
        if constexpr (add) right[i] = right[i] + r;
        else right[i] = r;
    }
}

}  // namespace

void Interleave(const float* left, const float* right, float* output, unsigned int numberOfFrames) {
    unsigned int i = 0;
    if (monoStereoDisjoint(left, right, output, numberOfFrames)) {
        for (; i + 4 <= numberOfFrames; i += 4) {
            const F4 l = detail::load(left + i), r = detail::load(right + i);
            // The low half is L0 R0 L1 R1 and the high half L2 R2 L3 R3, hence the second store
            // four floats further on.
            detail::store(output + 2 * i, detail::interleaveLow(l, r));
            detail::store(output + 2 * i + 4, detail::interleaveHigh(l, r));
        }
    }
    for (; i < numberOfFrames; i++) {
        const float l = left[i], r = right[i];
        output[2 * i] = l;
        output[2 * i + 1] = r;
    }
}

void InterleaveAdd(const float* left, const float* right, float* output, unsigned int numberOfFrames) {
    unsigned int i = 0;
    if (monoStereoDisjoint(left, right, output, numberOfFrames)) {
        for (; i + 4 <= numberOfFrames; i += 4) {
            const F4 l = detail::load(left + i), r = detail::load(right + i);
            detail::store(output + 2 * i, detail::load(output + 2 * i) + detail::interleaveLow(l, r));
            detail::store(output + 2 * i + 4, detail::load(output + 2 * i + 4) + detail::interleaveHigh(l, r));
        }
    }
    for (; i < numberOfFrames; i++) {
        // Reading r before the first write matters when right is the output itself: output[0] and
        // right[0] are then the same float.
        const float l = left[i], r = right[i];
        output[2 * i] = output[2 * i] + l;
        output[2 * i + 1] = output[2 * i + 1] + r;
    }
}

// Samples are copied unchanged, NaN included, while the peaks skip NaN. The peaks are written
// once, after the last frame, and both are 0 when there are no frames.
void InterleaveAndGetPeaks(const float* left, const float* right, float* output, unsigned int numberOfFrames,
                           float* peaks) {
    float peakLeft = 0.0f, peakRight = 0.0f;
    unsigned int i = 0;
    if (monoStereoDisjoint(left, right, output, numberOfFrames)) {
        F4 pl = detail::splat(0.0f), pr = pl;
        for (; i + 4 <= numberOfFrames; i += 4) {
            const F4 l = detail::load(left + i), r = detail::load(right + i);
            detail::store(output + 2 * i, detail::interleaveLow(l, r));
            detail::store(output + 2 * i + 4, detail::interleaveHigh(l, r));
            // Second operand returned on NaN: NaN samples leave the peak as it was.
            pl = detail::maxSecondOnNaN(detail::abs(l), pl);
            pr = detail::maxSecondOnNaN(detail::abs(r), pr);
        }
        // Each lane has seen every fourth frame, so the four are folded into one peak per side;
        // lanes 0.1, 0.7, 0.3, 0.2 give 0.7. The loop below then carries on from that value.
        for (int k = 0; k < 4; k++) {
            if (detail::lane(pl, k) > peakLeft) peakLeft = detail::lane(pl, k);
            if (detail::lane(pr, k) > peakRight) peakRight = detail::lane(pr, k);
        }
    }
    for (; i < numberOfFrames; i++) {
        const float l = left[i], r = right[i];
        output[2 * i] = l;
        output[2 * i + 1] = r;
        if (absolute(l) > peakLeft) peakLeft = absolute(l);
        if (absolute(r) > peakRight) peakRight = absolute(r);
    }
    peaks[0] = peakLeft;
    peaks[1] = peakRight;
}

void DeInterleave(const float* input, float* left, float* right, unsigned int numberOfFrames) {
    // With multiply false the gain is never read, so the 1.0f only fills the parameter and no
    // multiplication takes place.
    deInterleaveImpl<false, false>(input, left, right, numberOfFrames, 1.0f);
}

void DeInterleaveMultiply(const float* input, float* left, float* right, unsigned int numberOfFrames,
                          float gain) {
    deInterleaveImpl<true, false>(input, left, right, numberOfFrames, gain);
}

void DeInterleaveAdd(const float* input, float* left, float* right, unsigned int numberOfFrames) {
    deInterleaveImpl<false, true>(input, left, right, numberOfFrames, 1.0f);
}

void DeInterleaveMultiplyAdd(const float* input, float* left, float* right, unsigned int numberOfFrames,
                             float gain) {
    deInterleaveImpl<true, true>(input, left, right, numberOfFrames, gain);
}

}  // namespace Fulgor
