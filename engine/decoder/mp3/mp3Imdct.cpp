// see mp3DecodeContext.h
//
// Anti-aliasing, inverse MDCT with block switching and overlap-add, and frequency inversion of
// one granule and channel.
//
// IMPLEMENTATION NOTES
// - The 36-point inverse MDCT of 18 lines is an 18-point DCT-IV y followed by symmetric
//   unfolding: the first half of the 36 outputs comes from y[9 ... 17], the second from
//   y[0 ... 8]. Only those 9 values are kept as the subband's overlap; the next granule windows
//   them with its predecessor's window (winPrevious). The 12-point transform of a short window is
//   a 6-point DCT-IV u unfolded the same way (first half from u[3 ... 5], second from u[0 ... 2]);
//   the overlap of a short block holds u1[0 ... 2], u2[3 ... 5], u2[0 ... 2] of windows 1 and 2.
// - Fast DCT-IV: with the inputs pre-twiddled by cos(pi (2k+1) / 4N), a DCT-II of size N gives
//   v[n] = (y[n] + y[n-1]) / 2 (v[0] = y[0]), so y follows by running differences. The 18-point
//   DCT-II splits into a 9-point DCT-II of the folded sums and a 9-point DCT-IV of the folded
//   differences, which is again a pre-twiddled 9-point DCT-II; the 6-point DCT-II is written out.
//   About 70 products per long subband instead of 324.
// - Precision: the pre-twiddles by small cosines amplify their rounding errors in the output, so
//   twiddled values keep 5 fraction bits more than the input and the DCT-II outputs 16, in 64
//   bits (factors Q31); the running differences then add no rounding of their own.
// - Scaling: each subband's lines are scaled by a power of two to keep 8 guard bits (the bound on
//   all products): down when they are louder, up when quieter, which keeps the relative
//   precision of quiet subbands; the pre-twiddle applies the factor within its rounding.
//   Windowing and the stored overlap undo the shift, so overlap stays in the lines' Q25 and
//   windows are Q30.
// - Work is bounded by nonZeroBound: subbands above it and without overlap output zeros.
// - Where AVX2 runs (simdLevel()), long blocks go four subbands at a time (eight with AVX-512)
//   through the same steps in 64-bit lanes (mp3ImdctLanes.h), as do the anti-aliasing
//   butterflies; a group whose subbands differ in window (mixed blocks, short blocks, a short
//   block before) takes the scalar path subband by subband.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3ImdctKernels.h"
#include "decoder/mp3/mp3Tables.h"
#include "foundation/CpuFeatures.h"

namespace {

constexpr int Subbands = 32;
constexpr int Slots = 18;
constexpr int BlockTypeShort = 2;

inline int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX));
}

inline int64_t windowed(int32_t value, int32_t tap) {
    return (static_cast<int64_t>(value) * tap + (1 << (MP3WindowFractionBits - 1))) >> MP3WindowFractionBits;
}

void antialias(int* lines, int boundaries) {
    for (int k = 1; k <= boundaries; ++k) {
        int* below = lines + 18 * k - 1;
        int* above = lines + 18 * k;
        uint32_t any = 0;  // upper subbands are mostly zero: skip their quiet boundaries
        for (int i = 0; i < 8; ++i) any |= static_cast<uint32_t>(below[-i] | above[i]);
        if (any == 0) continue;
        for (int i = 0; i < 8; ++i) {
            const int64_t a = below[-i];
            const int64_t b = above[i];
            const int64_t cs = mp3AntialiasCs[i];
            const int64_t ca = mp3AntialiasCa[i];
            below[-i] = saturate32((a * cs - b * ca + (int64_t{1} << 30)) >> 31);
            above[i] = saturate32((b * cs + a * ca + (int64_t{1} << 30)) >> 31);
        }
    }
}

// Fixed-point layout of the transforms (see mp3ImdctKernels.h).
constexpr int TwiddleBits = mp3detail::ImdctTwiddleBits;
constexpr int WideBits = mp3detail::ImdctWideBits;
constexpr int ProductBits = 31 + TwiddleBits;  // fraction bits of a twiddled value times a factor

// A Q31 product that keeps TwiddleBits fraction bits of the result, rounded.
inline int64_t twiddle(int64_t value, int32_t factor, int fractionBitsIn) {
    const int shift = 31 + fractionBitsIn - TwiddleBits;
    return (value * factor + (int64_t{1} << (shift - 1))) >> shift;
}

// A sum of products of twiddled values and Q31 factors, to WideBits fraction bits, rounded.
inline int64_t wide(int64_t productSum) {
    return (productSum + (int64_t{1} << (ProductBits - WideBits - 1))) >> (ProductBits - WideBits);
}

constexpr int64_t OneQ31 = int64_t{1} << 31;
constexpr int64_t HalfQ31 = int64_t{1} << 30;

// V[m] = sum s[k] cos(pi (2k+1) m / 18), k = 0 ... 8, over the symmetry k <-> 8 - k.
void dct2Of9(const int64_t* s, int64_t* v) {
    const int32_t* c = mp3CosFiveDegrees;
    const int64_t c10 = c[2], c20 = c[4], c30 = c[6], c40 = c[8], c50 = c[10], c70 = c[14], c80 = c[16];
    const int64_t p0 = s[0] + s[8], p1 = s[1] + s[7], p2 = s[2] + s[6], p3 = s[3] + s[5];
    const int64_t q0 = s[0] - s[8], q1 = s[1] - s[7], q2 = s[2] - s[6], q3 = s[3] - s[5];
    const int64_t halfP1 = p1 * HalfQ31;
    const int64_t s4 = s[4] * OneQ31;
    v[0] = (p0 + p1 + p2 + p3 + s[4]) << (WideBits - TwiddleBits);
    v[2] = wide(p0 * c20 - p2 * c80 - p3 * c40 + halfP1 - s4);
    v[4] = wide(p0 * c40 - p2 * c20 + p3 * c80 - halfP1 + s4);
    v[6] = wide((p0 + p2 + p3) * HalfQ31 - p1 * OneQ31 - s4);
    v[8] = wide(p0 * c80 + p2 * c40 - p3 * c20 - halfP1 + s4);
    const int64_t q1c30 = q1 * c30;
    v[1] = wide(q0 * c10 + q1c30 + q2 * c50 + q3 * c70);
    v[3] = wide((q0 - q2 - q3) * c30);
    v[5] = wide(q0 * c50 - q1c30 - q2 * c70 + q3 * c10);
    v[7] = wide(q0 * c70 - q1c30 + q2 * c10 - q3 * c50);
}

// y[n] from v[n] = (y[n] + y[n-1]) / 2, v[0] = y[0].
template <int N>
void runningDifferences(const int64_t* v, int64_t* y) {
    y[0] = v[0];
    for (int n = 1; n < N; ++n) y[n] = 2 * v[n] - y[n - 1];
}

// The running differences of v, with the WideBits fraction bits rounded away.
template <int N>
void runningDifferencesNarrowed(const int64_t* v, int32_t* y) {
    int64_t previous = v[0];
    y[0] = static_cast<int32_t>((previous + (int64_t{1} << (WideBits - 1))) >> WideBits);
    for (int n = 1; n < N; ++n) {
        previous = 2 * v[n] - previous;
        y[n] = static_cast<int32_t>((previous + (int64_t{1} << (WideBits - 1))) >> WideBits);
    }
}

// y[n] = sum x[k] cos(pi (2n+1)(2k+1) / 36), k = 0 ... 8, x with TwiddleBits fraction bits, y
// with WideBits.
void dct4Of9(const int64_t* x, int64_t* y) {
    int64_t t[9];
    for (int k = 0; k < 9; ++k) t[k] = twiddle(x[k], mp3ImdctTwiddle9[k], TwiddleBits);
    int64_t v[9];
    dct2Of9(t, v);
    runningDifferences<9>(v, y);
}

// y[n] = sum x[k] 2^shift cos(pi (2n+1)(2k+1) / 72), k = 0 ... 17; the shift is applied
// within the pre-twiddle's rounding, so loud lines lose no bits to it.
void dct4Of18(const int32_t* x, int shift, int32_t* y) {
    int64_t sums[9];
    int64_t differences[9];
    for (int k = 0; k < 9; ++k) {
        const int64_t a = twiddle(x[k], mp3ImdctTwiddle18[k], -shift);
        const int64_t b = twiddle(x[17 - k], mp3ImdctTwiddle18[17 - k], -shift);
        sums[k] = a + b;
        differences[k] = a - b;
    }
    int64_t even[9];
    int64_t odd[9];
    dct2Of9(sums, even);
    dct4Of9(differences, odd);
    int64_t v[18];
    for (int j = 0; j < 9; ++j) {
        v[2 * j] = even[j];
        v[2 * j + 1] = odd[j];
    }
    runningDifferencesNarrowed<18>(v, y);
}

// y[n] = sum x[3k] 2^shift cos(pi (2n+1)(2k+1) / 24), k = 0 ... 5 (one window of a short
// block, whose lines are interleaved with the other two).
void dct4Of6(const int32_t* x, int shift, int32_t* y) {
    const int32_t* c = mp3CosFiveDegrees;
    const int64_t c15 = c[3], c30 = c[6], c45 = c[9], c75 = c[15];
    int64_t t[6];
    for (int k = 0; k < 6; ++k) t[k] = twiddle(x[3 * k], mp3ImdctTwiddle6[k], -shift);
    const int64_t a0 = t[0] + t[5], a1 = t[1] + t[4], a2 = t[2] + t[3];
    const int64_t b0 = t[0] - t[5], b1 = t[1] - t[4], b2 = t[2] - t[3];
    const int64_t b1c45 = b1 * c45;
    int64_t v[6];
    v[0] = (a0 + a1 + a2) << (WideBits - TwiddleBits);
    v[1] = wide(b0 * c15 + b1c45 + b2 * c75);
    v[2] = wide((a0 - a2) * c30);
    v[3] = wide((b0 - b1 - b2) * c45);
    v[4] = wide((a0 + a2) * HalfQ31 - a1 * OneQ31);
    v[5] = wide(b0 * c75 - b1c45 + b2 * c15);
    runningDifferencesNarrowed<6>(v, y);
}

// A subband's lines scaled by 2^shift into the transforms' range, and back out of it.
struct TransformScale {
    int shift;  // -ImdctGuardBits ... 31 - ImdctGuardBits

    // A transform output back to the lines' Q25, saturated.
    int32_t out(int32_t value) const {
        if (shift > 0) return static_cast<int32_t>((static_cast<int64_t>(value) + (int64_t{1} << (shift - 1))) >> shift);
        return saturate32(static_cast<int64_t>(value) * (int64_t{1} << -shift));
    }

    // A transform output times a Q30 window tap, in the lines' Q25.
    int64_t windowed(int32_t value, int32_t tap) const {
        const int bits = MP3WindowFractionBits + shift;
        return (static_cast<int64_t>(value) * tap + (int64_t{1} << (bits - 1))) >> bits;
    }
};

}  // namespace

// The 18 windowed second-half outputs of the previous granule, from its 9 overlap values.
void winPrevious(const int* overlapValues, int64_t* out, int blockType) {
    if (blockType == BlockTypeShort) {
        const int* u1 = overlapValues;      // window 1: u[0 ... 2]
        const int* u2hi = overlapValues + 3;  // window 2: u[3 ... 5]
        const int* u2lo = overlapValues + 6;  // window 2: u[0 ... 2]
        const int32_t* ws = mp3ShortWindow;
        const int32_t x1[6] = {-u1[2], -u1[1], -u1[0], -u1[0], -u1[1], -u1[2]};
        const int32_t x2a[6] = {u2hi[0], u2hi[1], u2hi[2], -u2hi[2], -u2hi[1], -u2hi[0]};
        const int32_t x2b[6] = {-u2lo[2], -u2lo[1], -u2lo[0], -u2lo[0], -u2lo[1], -u2lo[2]};
        for (int j = 0; j < 6; ++j) {
            out[j] = windowed(x1[j], ws[6 + j]) + windowed(x2a[j], ws[j]);
            out[6 + j] = windowed(x2b[j], ws[6 + j]);
            out[12 + j] = 0;
        }
        return;
    }
    const int32_t* w = mp3LongWindow[blockType] + 18;
    for (int j = 0; j < 9; ++j) {
        out[j] = windowed(-overlapValues[8 - j], w[j]);
        out[9 + j] = windowed(-overlapValues[j], w[9 + j]);
    }
}

namespace {

// What one granule of one channel shares across its subbands.
struct ImdctGranule {
    const int* lines;
    int* overlap;
    int* out;
    int blockType;
    bool isShort;
    bool mixed;      // short block whose two lowest subbands are long
    bool mixedFlag;  // the two lowest subbands take the normal long window
    int transformed;
    int previousType;
    int previousLong;
};

// One subband: the previous granule's windowed overlap plus this one's first half into the
// output slots, and this one's second half kept as overlap. Returns the OR of the output
// magnitudes.
uint32_t imdctSubband(const ImdctGranule& g, int sb) {
    int* keep = g.overlap + sb * MP3OverlapValues;
    int64_t sums[Slots];  // the windowed overlap of the previous granule plus this one's first half
    uint32_t keptMagnitudes = 0;
    for (int j = 0; j < MP3OverlapValues; ++j) keptMagnitudes |= static_cast<uint32_t>(std::abs(keep[j]));
    if (keptMagnitudes != 0)
        winPrevious(keep, sums, sb < g.previousLong ? 0 : g.previousType);
    else
        std::fill(sums, sums + Slots, 0);
    const int* x = g.lines + sb * 18;
    uint32_t orSubband = 0;
    if (sb < g.transformed)
        for (int k = 0; k < 18; ++k) orSubband |= static_cast<uint32_t>(std::abs(x[k]));
    const TransformScale scale{mp3detail::imdctScaleShift(orSubband)};
    if (orSubband == 0) {
        // No lines (above the bound, or all zero): nothing to add, nothing to keep.
        std::memset(keep, 0, sizeof(int) * MP3OverlapValues);
    } else if (g.isShort && !(g.mixed && sb < 2)) {
        int32_t u[3][6];
        for (int w = 0; w < 3; ++w) dct4Of6(x + w, scale.shift, u[w]);
        const int32_t* ws = mp3ShortWindow;
        for (int j = 0; j < 3; ++j) {
            sums[6 + j] += scale.windowed(u[0][3 + j], ws[j]);
            sums[9 + j] += scale.windowed(-u[0][5 - j], ws[3 + j]);
            const int64_t secondHalf0 = scale.windowed(-u[0][2 - j], ws[6 + j]);
            const int64_t secondHalf1 = scale.windowed(-u[0][j], ws[9 + j]);
            sums[12 + j] += secondHalf0 + scale.windowed(u[1][3 + j], ws[j]);
            sums[15 + j] += secondHalf1 + scale.windowed(-u[1][5 - j], ws[3 + j]);
        }
        const int32_t kept[MP3OverlapValues] = {u[1][0], u[1][1], u[1][2], u[2][3], u[2][4],
                                                u[2][5], u[2][0], u[2][1], u[2][2]};
        for (int j = 0; j < MP3OverlapValues; ++j) keep[j] = scale.out(kept[j]);
    } else {
        int32_t y[18];
        dct4Of18(x, scale.shift, y);
        const int32_t* w = mp3LongWindow[g.mixedFlag && sb < 2 ? 0 : g.blockType];
        for (int i = 0; i < 9; ++i) {
            sums[i] += scale.windowed(y[9 + i], w[i]);
            sums[9 + i] += scale.windowed(-y[17 - i], w[9 + i]);
        }
        for (int j = 0; j < MP3OverlapValues; ++j) keep[j] = scale.out(y[j]);
    }
    // Outputs need no saturation when the lines (|y| < 18 |x|) and the kept values are below
    // 2^25 and 2^29 (a short window's overlap adds two windowed values). The loops over the
    // contiguous slots vectorise; frequency inversion then negates the odd time slots of
    // odd subbands on the way out.
    int32_t slots[Slots];
    if (orSubband < (1u << 25) && keptMagnitudes < (1u << 29))
        for (int t = 0; t < Slots; ++t) slots[t] = static_cast<int32_t>(sums[t]);
    else
        for (int t = 0; t < Slots; ++t) slots[t] = saturate32(sums[t]);
    uint32_t orBand = 0;
    for (int t = 0; t < Slots; ++t) orBand |= static_cast<uint32_t>(std::abs(slots[t]));
    const int32_t oddSlotSign = (sb & 1) ? -1 : 1;
    for (int t = 0; t < Slots; t += 2) {
        g.out[t * Subbands + sb] = slots[t];
        g.out[(t + 1) * Subbands + sb] = oddSlotSign * slots[t + 1];
    }
    return orBand;
}

#if FULGOR_X86_KERNELS
// Subbands first ... first + lanes - 1 through a vector kernel, when they all take the long
// transform with one window and all window the previous overlap with one long window. Sets
// *orBands.
bool imdctGroup(const ImdctGranule& g, int first, int lanes, uint32_t (*kernel)(const mp3detail::ImdctLongGroup&),
                uint32_t* orBands) {
    if (g.isShort) return false;
    const int type = g.mixedFlag && first < 2 ? 0 : g.blockType;
    if (g.mixedFlag && first < 2 && g.blockType != 0) return false;
    const int last = first + lanes - 1;
    const int previousFirst = first < g.previousLong ? 0 : g.previousType;
    const int previousLast = last < g.previousLong ? 0 : g.previousType;
    if (previousFirst != previousLast || previousFirst == BlockTypeShort) return false;
    const mp3detail::ImdctLongGroup group{g.lines + 18 * first,
                                          std::clamp(g.transformed - first, 0, lanes),
                                          g.overlap + MP3OverlapValues * first,
                                          g.out + first,
                                          mp3LongWindow[type],
                                          mp3LongWindow[previousFirst]};
    *orBands = kernel(group);
    return true;
}

// Subbands [sb, used) in vector groups, whole groups: subbands past `used` have neither lines
// nor overlap, so the kernels give them the zeros that the baseline's fill would. Returns the
// first subband not done.
int imdctVectorGroups(const ImdctGranule& g, int used, Fulgor::SimdLevel kernels, uint32_t* orAll) {
    int sb = 0;
    while (sb < used) {
        // Eight lanes while more than four subbands remain, else four.
        const bool eight = kernels == Fulgor::SimdLevel::Avx512 && used - sb > 4;
        const int lanes = eight ? 8 : 4;
        const auto kernel = eight ? mp3detail::imdctLongGroupAvx512
                                  : kernels == Fulgor::SimdLevel::Avx512 ? mp3detail::imdctLongGroupAvx512Vl
                                                                  : mp3detail::imdctLongGroupAvx2;
        uint32_t orBands = 0;
        if (!imdctGroup(g, sb, lanes, kernel, &orBands))
            for (int k = sb; k < sb + lanes; ++k) orBands |= imdctSubband(g, k);
        *orAll |= orBands;
        sb += lanes;
    }
    return sb;
}
#endif

}  // namespace

int MP3IMDCT(mp3DecodeContext* context, int granule, int channel) {
    const mp3GranuleInfo& gi = context->granuleInfo[granule][channel];
    int* lines = context->spectrum + channel * MP3SpectrumStride;
    const int blockType = gi.block_type;
    const bool isShort = blockType == BlockTypeShort;
    const bool mixed = isShort && gi.mixed_block_flag;
    // The two lowest subbands of any granule with the mixed flag take the normal long window,
    // also for start and stop blocks, as the standard's reference decoder does.
    const bool mixedFlag = gi.window_switching_flag && gi.mixed_block_flag;
    int bound = context->nonZeroBound[channel];

    int boundaries = 0;
    if (!isShort)
        boundaries = bound <= 568 ? (bound + 7) / 18 : Subbands - 1;
    else if (mixed)
        boundaries = 1;
#if FULGOR_X86_KERNELS
    const Fulgor::SimdLevel kernels = Fulgor::simdLevel();
    if (kernels == Fulgor::SimdLevel::Avx512)
        mp3detail::antialiasAvx512(lines, boundaries);
    else if (kernels == Fulgor::SimdLevel::Avx2)
        mp3detail::antialiasAvx2(lines, boundaries);
    else
#endif
        antialias(lines, boundaries);
    if (!isShort || mixed) bound = std::max(bound, 18 * boundaries + 8);
    bound = std::min(bound, 576);

    const int transformed = (bound + 17) / 18;
    const ImdctGranule g{lines,
                         context->overlap + channel * Subbands * MP3OverlapValues,
                         context->imdctOutput + channel * MP3ImdctStride,
                         blockType,
                         isShort,
                         mixed,
                         mixedFlag,
                         transformed,
                         context->previousBlockType[channel],
                         context->previousLongSubbands[channel]};
    const int used = std::max(transformed, context->previousBlocksWithData[channel]);
    uint32_t orAll = 0;
    int sb = 0;
#if FULGOR_X86_KERNELS
    if (kernels != Fulgor::SimdLevel::Baseline) sb = imdctVectorGroups(g, used, kernels, &orAll);
#endif
    for (; sb < used; ++sb) orAll |= imdctSubband(g, sb);
    for (; sb < Subbands; ++sb)
        for (int t = 0; t < Slots; ++t) g.out[t * Subbands + sb] = 0;

    // Overlap above `transformed` was cleared, so only those subbands carry into the next granule.
    context->previousBlocksWithData[channel] = transformed;
    context->previousBlockType[channel] = blockType;
    context->previousLongSubbands[channel] = mixedFlag ? 2 : 0;
    context->nonZeroBound[channel] = bound;
    context->imdctGuardBits[channel] = mp3GuardBits(orAll);
    return context->imdctGuardBits[channel];
}
