// Peaks, sums, mid/side, dot product and copies between layouts. see SampleOps.h
#include <cstring>

#include <cmath>

#include "foundation/CpuFeatures.h"
#include "foundation/Float4.h"
#include "foundation/SampleChecksAvx2.h"
#include "foundation/SampleOps.h"

namespace Fulgor {
namespace {

using detail::F4;

// NaN comes back as NaN and fails every ordered comparison. Callers rely on this in two ways: ">
// peak" skips a NaN, while "<= limit" rejects it.
inline float absolute(float x) { return x < 0.0f ? -x : x; }

// A vector body may run when each input is either the output itself or disjoint from it.
inline bool vectorSafe(const float* input, const float* output, unsigned int values) {
    const size_t bytes = size_t(values) * sizeof(float);
    // Exact aliasing is fine because a vector step loads its positions before storing to the same
    // ones. A shifted overlap is not: with output == input + 1 the element loop reads back values
    // it has just written, which a four-wide load would miss.
    return input == output || !detail::rangesOverlap(input, bytes, output, bytes);
}

// Infinity and NaN are the floats whose exponent bits are all ones. 1.0f is 0x3f800000 and fails
// the test, infinity is 0x7f800000 and passes. The bits are copied out with memcpy because reading
// a float through an integer pointer is undefined.
inline bool isNonFinite(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

}  // namespace

// The input is only read, so no overlap test is needed. Two four-lane accumulators take eight
// values per step, then their lanes are folded into one peak that the last loop continues: 20
// values are 16 in vectors and 4 singly.
float Peak(const float* input, unsigned int numberOfValues) {
    float peak = 0.0f;
    unsigned int i = 0;
    if (numberOfValues >= 8) {
        // The second operand wins when either is NaN, so NaN values leave the lane as it was.
        F4 a = detail::splat(0.0f), b = a;
        for (; i + 8 <= numberOfValues; i += 8) {
            a = detail::maxSecondOnNaN(detail::abs(detail::load(input + i)), a);
            b = detail::maxSecondOnNaN(detail::abs(detail::load(input + i + 4)), b);
        }
        for (int k = 0; k < 4; k++) {
            if (detail::lane(a, k) > peak) peak = detail::lane(a, k);
            if (detail::lane(b, k) > peak) peak = detail::lane(b, k);
        }
    }
    for (; i < numberOfValues; i++)
        if (absolute(input[i]) > peak) peak = absolute(input[i]);
    return peak;
}

bool HasNonFinite(const float* input, unsigned int numberOfValues) {
    // Stops at the first hit; an empty buffer gives false.
    for (unsigned int i = 0; i < numberOfValues; i++)
        if (isNonFinite(input[i])) return true;
    return false;
}

void ZeroBeyond(const float* input, float* output, float limit, unsigned int numberOfValues) {
    unsigned int i = 0;
#if FULGOR_X86_KERNELS
    // The AVX2 kernel is handed the whole count, so nothing is left for the loops below. When the
    // buffers overlap with a shift, both this path and the four-lane one are skipped and the last
    // loop does all the work.
    if (simdLevel() != SimdLevel::Baseline && vectorSafe(input, output, numberOfValues))
        return detail::zeroBeyondAvx2(input, output, limit, numberOfValues);
#endif
    if (vectorSafe(input, output, numberOfValues)) {
        const F4 bound = detail::splat(limit);
        for (; i + 4 <= numberOfValues; i += 4) detail::store(output + i, detail::zeroBeyond(detail::load(input + i), bound));
    }
    // The test is written as "<= limit" so that NaN fails it and becomes 0. A value exactly at the
    // limit is kept.
    for (; i < numberOfValues; i++) output[i] = absolute(input[i]) <= limit ? input[i] : 0.0f;
}

bool IsAudio(const float* input, unsigned int numberOfValues) {
#if FULGOR_X86_KERNELS
    if (simdLevel() != SimdLevel::Baseline) return !detail::anyBeyondAvx2(input, kLargestAudioSample, numberOfValues);
#endif
    unsigned int i = 0;
    bool beyond = false;
    if (numberOfValues >= 16) {
        // Four masks side by side, looked at once at the end: no branch per value.
        const F4 bound = detail::splat(kLargestAudioSample);
        // All-zero lanes are empty masks, so a lane becomes set only once some value in its
        // position has failed the bound.
        F4 a = detail::splat(0.0f), b = a, c = a, d = a;
        for (; i + 16 <= numberOfValues; i += 16) {
            a = detail::eitherMask(a, detail::beyondMask(detail::load(input + i), bound));
            b = detail::eitherMask(b, detail::beyondMask(detail::load(input + i + 4), bound));
            c = detail::eitherMask(c, detail::beyondMask(detail::load(input + i + 8), bound));
            d = detail::eitherMask(d, detail::beyondMask(detail::load(input + i + 12), bound));
        }
        beyond = detail::anyLaneSet(detail::eitherMask(detail::eitherMask(a, b), detail::eitherMask(c, d)));
    }
    // Negating "<=" instead of writing ">" makes NaN count as beyond. Once beyond is true the
    // remaining values are no longer examined. With no values at all the function returns true.
    for (; i < numberOfValues; i++) beyond = beyond || !(absolute(input[i]) <= kLargestAudioSample);
    return !beyond;
}

const float* AudioOnly(const float* input, float* scrubbed, unsigned int numberOfValues) {
    // The caller must read through the returned pointer: for a clean block scrubbed is left
    // unwritten and may hold anything. The result stays valid only as long as the buffer it points
    // to.
    if (IsAudio(input, numberOfValues)) return input;
    ZeroBeyond(input, scrubbed, kLargestAudioSample, numberOfValues);
    return scrubbed;
}

// One pass that writes each value as it checks it: as fast as a plain copy, where a check before
// the copy would read the block twice.
void CopyAudio(const float* input, float* output, unsigned int numberOfValues) {
    // Uses the same limit as IsAudio, so the copied block is one that IsAudio accepts.
    ZeroBeyond(input, output, kLargestAudioSample, numberOfValues);
}

void Add1(const float* input, float* output, unsigned int numberOfValues) {
    unsigned int i = 0;
    // The output is read as well as written, but only at the positions being stored, so testing
    // the input against it is enough. Passing the same buffer twice doubles each value.
    if (vectorSafe(input, output, numberOfValues))
        for (; i + 4 <= numberOfValues; i += 4)
            detail::store(output + i, detail::load(output + i) + detail::load(input + i));
    for (; i < numberOfValues; i++) output[i] = output[i] + input[i];
}

void SquareRoot(const float* input, float* output, unsigned int numberOfValues) {
    unsigned int i = 0;
    if (vectorSafe(input, output, numberOfValues))
        for (; i + 4 <= numberOfValues; i += 4) detail::store(output + i, detail::sqrt(detail::load(input + i)));
    for (; i < numberOfValues; i++) output[i] = std::sqrt(input[i]);
}

void Add2(const float* input0, const float* input1, float* output, unsigned int numberOfValues) {
    unsigned int i = 0;
    // Each input is tested against the output on its own. The inputs may overlap each other
    // freely, since neither is written unless it is the output.
    if (vectorSafe(input0, output, numberOfValues) && vectorSafe(input1, output, numberOfValues))
        for (; i + 4 <= numberOfValues; i += 4)
            detail::store(output + i, detail::load(input0 + i) + detail::load(input1 + i));
    for (; i < numberOfValues; i++) output[i] = input0[i] + input1[i];
}

void Add4(const float* input0, const float* input1, const float* input2, const float* input3, float* output,
          unsigned int numberOfValues) {
    unsigned int i = 0;
    if (vectorSafe(input0, output, numberOfValues) && vectorSafe(input1, output, numberOfValues) &&
        vectorSafe(input2, output, numberOfValues) && vectorSafe(input3, output, numberOfValues))
        for (; i + 4 <= numberOfValues; i += 4)
            detail::store(output + i, ((detail::load(input0 + i) + detail::load(input1 + i)) + detail::load(input2 + i)) +
                                          detail::load(input3 + i));
    // The grouping must match the vector loop, because float addition is not associative. For 1e8,
    // -1e8, 1, 0 this order gives 1; adding -1e8 and 1 first would round the 1 away and give 0.
    for (; i < numberOfValues; i++) output[i] = ((input0[i] + input1[i]) + input2[i]) + input3[i];
}

void StereoToMidSide(const float* input, float* output, unsigned int numberOfFrames) {
    unsigned int i = 0;
    // vectorSafe counts floats, hence two per frame. In place is allowed because a and b are both
    // loaded before either store.
    if (vectorSafe(input, output, numberOfFrames * 2))
        for (; i + 4 <= numberOfFrames; i += 4) {
            const F4 a = detail::load(input + 2 * i), b = detail::load(input + 2 * i + 4);
            const F4 l = detail::evenLanes(a, b), r = detail::oddLanes(a, b);
            const F4 m = l + r, s = l - r;
            detail::store(output + 2 * i, detail::interleaveLow(m, s));
            detail::store(output + 2 * i + 4, detail::interleaveHigh(m, s));
        }
    for (; i < numberOfFrames; i++) {
        // Both samples are read first because in place output[2 * i] is the left sample, which the
        // difference still needs. L = 0.75 and R = 0.25 become 1.0 and 0.5.
        const float l = input[2 * i], r = input[2 * i + 1];
        output[2 * i] = l + r;
        output[2 * i + 1] = l - r;
    }
}

void MidSideToStereo(const float* input, float* output, unsigned int numberOfFrames) {
    unsigned int i = 0;
    if (vectorSafe(input, output, numberOfFrames * 2)) {
        const F4 half = detail::splat(0.5f);
        for (; i + 4 <= numberOfFrames; i += 4) {
            const F4 a = detail::load(input + 2 * i), b = detail::load(input + 2 * i + 4);
            const F4 m = detail::evenLanes(a, b), s = detail::oddLanes(a, b);
            // Halving here undoes the unhalved sums of StereoToMidSide: M = 1.0 and S = 0.5 give
            // 0.75 and 0.25. The sum comes before the product, as in the loop below, so both round
            // alike.
            const F4 l = (m + s) * half, r = (m - s) * half;
            detail::store(output + 2 * i, detail::interleaveLow(l, r));
            detail::store(output + 2 * i + 4, detail::interleaveHigh(l, r));
        }
    }
    for (; i < numberOfFrames; i++) {
        const float m = input[2 * i], s = input[2 * i + 1];
        output[2 * i] = (m + s) * 0.5f;
        output[2 * i + 1] = (m - s) * 0.5f;
    }
}

// Reads only, so the inputs may overlap or be the same buffer, which gives the sum of squares. For
// 23 values the first loop takes 16, the second 4 and the padded step 3; no values give 0.
float DotProduct(const float* inputA, const float* inputB, unsigned int numberOfValues) {
    unsigned int i = 0;
    F4 sum = detail::splat(0.0f);
    if (numberOfValues >= 16) {
        F4 v0 = sum, v1 = sum, v2 = sum, v3 = sum;
        for (; i + 16 <= numberOfValues; i += 16) {
            v0 = v0 + detail::load(inputA + i) * detail::load(inputB + i);
            v1 = v1 + detail::load(inputA + i + 4) * detail::load(inputB + i + 4);
            v2 = v2 + detail::load(inputA + i + 8) * detail::load(inputB + i + 8);
            v3 = v3 + detail::load(inputA + i + 12) * detail::load(inputB + i + 12);
        }
        // Changing this grouping changes the rounding and so the result's bits. The later groups
        // of four are added to the lanes of this folded sum, not to v0 to v3.
        sum = (v0 + v1) + (v3 + v2);
    }
    for (; i + 4 <= numberOfValues; i += 4) sum = sum + detail::load(inputA + i) * detail::load(inputB + i);
    if (i < numberOfValues) {
        // The last values go through zero-filled arrays so that the four-wide load does not read
        // past the end of the inputs. The unused lanes add 0 x 0.
        float a[4] = {0, 0, 0, 0}, b[4] = {0, 0, 0, 0};
        for (unsigned int k = 0; i + k < numberOfValues; k++) {
            a[k] = inputA[i + k];
            b[k] = inputB[i + k];
        }
        sum = sum + detail::load(a) * detail::load(b);
    }
    return ((detail::lane(sum, 0) + detail::lane(sum, 1)) + detail::lane(sum, 2)) + detail::lane(sum, 3);
}

void CopyMonoToInterleaved(const float* input, unsigned int channelIndex, float* output,
                           unsigned int numberOfOutputChannels, unsigned int numberOfFrames) {
    if (!input || !output || numberOfFrames == 0) return;
    // memmove rather than memcpy, so the two buffers may overlap.
    if (numberOfOutputChannels == 1) {
        std::memmove(output, input, size_t(numberOfFrames) * sizeof(float));
        return;
    }
    // Only the chosen channel is written; the others keep their contents, so a frame can be built
    // up by several calls. With 6 channels and index 2, frame 3 lands at 2 + 18 = 20. The index
    // must be below the channel count, or the sample falls into a later frame.
    for (unsigned int i = 0; i < numberOfFrames; i++) output[channelIndex + i * numberOfOutputChannels] = input[i];
}

void CopyStereoToInterleaved(const float* input, unsigned int channelIndex, float* output,
                             unsigned int numberOfOutputChannels, unsigned int numberOfFrames, float volume) {
    if (numberOfFrames == 0 || !input || !output || numberOfOutputChannels < 2) return;
    if (numberOfOutputChannels == 2) {
        // At a volume of exactly 1 the block is moved bit for bit. Otherwise equal start and end
        // gains make Volume's ramp a constant gain.
        if (volume == 1.0f) std::memmove(output, input, size_t(numberOfFrames) * 2 * sizeof(float));
        else Volume(input, output, volume, volume, numberOfFrames);
        return;
    }
    for (unsigned int i = 0; i < numberOfFrames; i++) {
        float l = input[2 * i], r = input[2 * i + 1];
        if (volume != 1.0f) {
            l = l * volume;
            r = r * volume;
        }
        // The pair needs channelIndex + 1 to be below the channel count: with 6 channels the
        // highest usable index is 4, as index 5 would put the right sample into the next frame.
        float* frame = output + i * numberOfOutputChannels + channelIndex;
        frame[0] = l;
        frame[1] = r;
    }
}

void CopyMonoFromInterleaved(const float* input, unsigned int numberOfInputChannels, float* output,
                             unsigned int channelIndex, unsigned int numberOfFrames) {
    // Unlike CopyMonoToInterleaved, this does not test the pointers, so both must be valid unless
    // the frame count is 0.
    if (numberOfFrames == 0) return;
    if (numberOfInputChannels == 1) {
        std::memmove(output, input, size_t(numberOfFrames) * sizeof(float));
        return;
    }
    // With 4 channels and index 1, output[2] comes from input[1 + 8], that is input[9].
    for (unsigned int i = 0; i < numberOfFrames; i++) output[i] = input[channelIndex + i * numberOfInputChannels];
}

void CopyStereoFromInterleaved(const float* input, unsigned int numberOfInputChannels, float* output,
                               unsigned int channelIndex, unsigned int numberOfFrames) {
    if (numberOfFrames == 0) return;
    // The channel index is ignored here even when it is not 0. As in the mono version, the
    // pointers are not tested.
    if (numberOfInputChannels == 2) {
        std::memmove(output, input, size_t(numberOfFrames) * 2 * sizeof(float));
        return;
    }
    for (unsigned int i = 0; i < numberOfFrames; i++) {
        const float* frame = input + i * numberOfInputChannels + channelIndex;
        // The pair is read whole before the writes, so an output overlapping this frame cannot
        // change the right sample between the two stores.
        const float l = frame[0], r = frame[1];
        output[2 * i] = l;
        output[2 * i + 1] = r;
    }
}

void GetPeaks(const float* input, unsigned int numberOfChannels, unsigned int numberOfFrames, float* peaks) {
    if (!input || !peaks || numberOfChannels == 0) return;
    // Up to 32 channels the peaks are held in four-lane accumulators, one per four channels
    // (for 1 and 2 channels the lanes hold successive frames and are folded at the end);
    // other counts take the general loop. Every path starts each channel from 0.
    const unsigned int values = numberOfChannels * numberOfFrames;
    if (numberOfChannels == 1) {
        peaks[0] = Peak(input, values);
        return;
    }
    // These counts let a stride be a multiple of both four and the channel count, so a given lane
    // sees the same channel in every step. Eight vectors of four lanes are just enough for 32
    // channels.
    if (numberOfChannels == 2 || numberOfChannels == 4 || numberOfChannels == 8 || numberOfChannels == 16 ||
        numberOfChannels == 32) {
        // Two channels use a stride of 4, which is two frames: lanes 0 and 2 are left, lanes 1 and
        // 3 right. For larger counts a stride is one frame.
        const unsigned int stride = numberOfChannels < 4 ? 4 : numberOfChannels;
        F4 lanes[8];
        for (auto& l : lanes) l = detail::splat(0.0f);
        unsigned int i = 0;
        for (; i + stride <= values; i += stride)
            for (unsigned int k = 0; k < stride / 4; k++)
                lanes[k] = detail::maxSecondOnNaN(detail::abs(detail::load(input + i + 4 * k)), lanes[k]);
        float local[32] = {};
        // k / 4 picks the vector and k % 4 the lane: with 8 channels, k = 5 is lane 1 of lanes[1].
        // With 2 channels, k = 3 folds into channel 1.
        for (unsigned int k = 0; k < stride; k++) {
            const float v = detail::lane(lanes[k / 4], static_cast<int>(k % 4));
            float& p = local[k % numberOfChannels];
            if (v > p) p = v;
        }
        // Runs only for 2 channels with an odd frame count. Five frames are 10 values: the vectors
        // take 8, and values 8 and 9 go to channels 0 and 1. For the other counts a stride is a
        // whole frame and nothing remains.
        for (; i < values; i++) {
            float& p = local[i % numberOfChannels];
            if (absolute(input[i]) > p) p = absolute(input[i]);
        }
        // The peaks are gathered locally and copied once, so peaks is not touched until the input
        // has been read.
        std::memcpy(peaks, local, numberOfChannels * sizeof(float));
        return;
    }
    // Here peaks itself is the accumulator and is cleared before any input is read, so it must not
    // overlap the input. With zero frames the zeros are the result.
    for (unsigned int c = 0; c < numberOfChannels; c++) peaks[c] = 0.0f;
    for (unsigned int f = 0; f < numberOfFrames; f++)
        for (unsigned int c = 0; c < numberOfChannels; c++) {
            const float v = absolute(input[f * numberOfChannels + c]);
            if (v > peaks[c]) peaks[c] = v;
        }
}

}  // namespace Fulgor
