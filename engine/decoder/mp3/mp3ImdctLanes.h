#pragma once
// The long-block inverse MDCT of several subbands side by side, one per 64-bit lane: the same
// integer steps as mp3Imdct.cpp's scalar code (which this must equal bit for bit), written once
// over the lane operations of each vector file (mp3ImdctAvx2.cpp, mp3ImdctAvx512.cpp).
// Internal to the Layer III core; instantiate it only with an `Ops` of the including file's own
// anonymous namespace, so that no instantiation is shared across instruction sets.
//
// `Ops` provides, on `Ops::V` (Ops::Lanes int64 lanes):
//   add, sub, neg; mul(a, factor): the signed product of a's low 32 bits and a 32-bit factor;
//   mulLanes(a, b): the same with a factor per lane (b's low 32 bits);
//   shiftLeft(a, n) and roundRight(a, n) = (a + 2^(n-1)) >> n for a constant n (arithmetic);
//   Ops::Shift, made by shiftBy(counts) from per-lane counts 0 ... 62, and shiftRight(a, shift),
//   an arithmetic right shift by them; shiftLeftBy(a, counts), 0 for counts past 63;
//   splat, bitOr, positivePart(a) (negative lanes 0); saturate32(a): clamped to
//   INT32_MIN + 1 ... INT32_MAX; magnitude(a): |a| of int32-ranged lanes; guardBits(a):
//   mp3GuardBits of each lane; reduceOr(a): the OR of the lanes' low 32 bits;
//   for rows of int32 at p + stride l: loadColumns(p, stride, first, count, out): columns
//   first ... first + 3 into out[0 ... 3], lane l = p[stride l + first + i] sign-extended for
//   l < count, else 0 (loadLastColumns: two columns; loadColumn: one, all lanes);
//   storeColumns(p, stride, first, in) and storeColumn(p, stride, column, in): the reverse, low
//   32 bits of every lane; store32(p, a): the lanes' low 32 bits to p[0 ... Lanes - 1];
//   alternateSigns(a): lanes 1, 3, ... negated.
// Rows go in and out by transposes in registers: gathers are slow on many processors, and
// building vectors from narrower stores would stall on store forwarding.
// Every product's factors fit 32 bits: where the scalar code multiplies a sum of three values,
// this adds three products.
#include <cstdint>

#include "decoder/mp3/mp3ImdctKernels.h"
#include "decoder/mp3/mp3Tables.h"

namespace mp3detail {

template <typename Ops>
struct ImdctLanes {
    using V = typename Ops::V;
    static constexpr int Lanes = Ops::Lanes;
    static constexpr int ProductBits = 31 + ImdctTwiddleBits;

    // A sum of products of twiddled values and Q31 factors, to ImdctWideBits fraction bits.
    static V wide(V productSum) { return Ops::roundRight(productSum, ProductBits - ImdctWideBits); }

    // V[m] = sum s[k] cos(pi (2k+1) m / 18), k = 0 ... 8 (mp3Imdct.cpp's dct2Of9).
    static void dct2Of9(const V* s, V* v) {
        const int32_t* c = mp3CosFiveDegrees;
        const int32_t c10 = c[2], c20 = c[4], c30 = c[6], c40 = c[8], c50 = c[10], c70 = c[14], c80 = c[16];
        const V p0 = Ops::add(s[0], s[8]), p1 = Ops::add(s[1], s[7]), p2 = Ops::add(s[2], s[6]),
                p3 = Ops::add(s[3], s[5]);
        const V q0 = Ops::sub(s[0], s[8]), q1 = Ops::sub(s[1], s[7]), q2 = Ops::sub(s[2], s[6]),
                q3 = Ops::sub(s[3], s[5]);
        const V halfP1 = Ops::shiftLeft(p1, 30);
        const V s4 = Ops::shiftLeft(s[4], 31);
        const auto mul = [](V a, int32_t f) { return Ops::mul(a, f); };
        const auto add = [](V a, V b) { return Ops::add(a, b); };
        const auto sub = [](V a, V b) { return Ops::sub(a, b); };
        v[0] = Ops::shiftLeft(add(add(add(p0, p1), add(p2, p3)), s[4]), ImdctWideBits - ImdctTwiddleBits);
        v[2] = wide(sub(add(sub(sub(mul(p0, c20), mul(p2, c80)), mul(p3, c40)), halfP1), s4));
        v[4] = wide(add(sub(add(sub(mul(p0, c40), mul(p2, c20)), mul(p3, c80)), halfP1), s4));
        v[6] = wide(sub(sub(Ops::shiftLeft(add(add(p0, p2), p3), 30), Ops::shiftLeft(p1, 31)), s4));
        v[8] = wide(add(sub(sub(add(mul(p0, c80), mul(p2, c40)), mul(p3, c20)), halfP1), s4));
        const V q1c30 = mul(q1, c30);
        v[1] = wide(add(add(add(mul(q0, c10), q1c30), mul(q2, c50)), mul(q3, c70)));
        v[3] = wide(sub(sub(mul(q0, c30), mul(q2, c30)), mul(q3, c30)));
        v[5] = wide(add(sub(sub(mul(q0, c50), q1c30), mul(q2, c70)), mul(q3, c10)));
        v[7] = wide(sub(add(sub(mul(q0, c70), q1c30), mul(q2, c10)), mul(q3, c50)));
    }

    // y[n] = sum x[k] 2^shift cos(pi (2n+1)(2k+1) / 72) (mp3Imdct.cpp's dct4Of18): y as
    // sign-extended int32 values.
    static void dct4Of18(const V* x, const typename Ops::Shift& twiddleShift, V twiddleRounding, V* y) {
        V sums[9], differences[9];
        for (int k = 0; k < 9; ++k) {
            const V a = Ops::shiftRight(Ops::add(Ops::mul(x[k], mp3ImdctTwiddle18[k]), twiddleRounding), twiddleShift);
            const V b = Ops::shiftRight(Ops::add(Ops::mul(x[17 - k], mp3ImdctTwiddle18[17 - k]), twiddleRounding),
                                        twiddleShift);
            sums[k] = Ops::add(a, b);
            differences[k] = Ops::sub(a, b);
        }
        V even[9], odd[9], t[9], v[9];
        dct2Of9(sums, even);
        for (int k = 0; k < 9; ++k) t[k] = Ops::roundRight(Ops::mul(differences[k], mp3ImdctTwiddle9[k]), 31);
        dct2Of9(t, v);
        odd[0] = v[0];
        for (int n = 1; n < 9; ++n) odd[n] = Ops::sub(Ops::shiftLeft(v[n], 1), odd[n - 1]);
        // Running differences over the interleaved even and odd values, ImdctWideBits rounded away.
        V previous = even[0];
        y[0] = Ops::roundRight(previous, ImdctWideBits);
        for (int n = 1; n < 18; ++n) {
            previous = Ops::sub(Ops::shiftLeft((n & 1) ? odd[n / 2] : even[n / 2], 1), previous);
            y[n] = Ops::roundRight(previous, ImdctWideBits);
        }
    }

    // Anti-aliasing butterflies across subband boundaries 1 ... `boundaries` (mp3Imdct.cpp's
    // antialias): the eight lines below each boundary, read backwards, and the eight above.
    static void antialias(int32_t* lines, int boundaries) {
        for (int k = 1; k <= boundaries; ++k) {
            int32_t* boundary = lines + 18 * k;
            uint32_t any = 0;  // upper subbands are mostly zero: skip their quiet boundaries
            for (int i = 0; i < 8; ++i) any |= static_cast<uint32_t>(boundary[-1 - i] | boundary[i]);
            if (any == 0) continue;
            for (int first = 0; first < 8; first += Lanes) {
                const V below = Ops::loadReversed(boundary - first - Lanes);
                const V above = Ops::loadRow(boundary + first);
                const V cs = Ops::loadRow(mp3AntialiasCs + first), ca = Ops::loadRow(mp3AntialiasCa + first);
                const V newBelow = Ops::sub(Ops::mulLanes(below, cs), Ops::mulLanes(above, ca));
                const V newAbove = Ops::add(Ops::mulLanes(above, cs), Ops::mulLanes(below, ca));
                Ops::storeReversed(boundary - first - Lanes, Ops::saturate32(Ops::roundRight(newBelow, 31)));
                Ops::store32(boundary + first, Ops::saturate32(Ops::roundRight(newAbove, 31)));
            }
        }
    }

    static uint32_t run(const ImdctLongGroup& group) {
        // Lines, one subband per lane, and each subband's scale (mp3Imdct.cpp's TransformScale).
        V x[18];
        for (int k = 0; k < 16; k += 4) Ops::loadColumns(group.lines, 18, k, group.linesInLanes, x + k);
        Ops::loadLastColumns(group.lines, 18, 16, group.linesInLanes, x + 16);
        V magnitudes = Ops::splat(0);
        for (int k = 0; k < 18; ++k) magnitudes = Ops::bitOr(magnitudes, Ops::magnitude(x[k]));
        const V one = Ops::splat(1);
        const V shift = Ops::sub(Ops::guardBits(magnitudes), Ops::splat(ImdctGuardBits));
        const V twiddleCounts = Ops::sub(Ops::splat(31 - ImdctTwiddleBits), shift);
        const V windowCounts = Ops::add(Ops::splat(MP3WindowFractionBits), shift);
        const V outCounts = Ops::positivePart(shift);
        const V outLeft = Ops::positivePart(Ops::neg(shift));
        // 2^(count - 1); 0 for a count of 0, whose shift count of -1 moves every bit out.
        const V twiddleRounding = Ops::shiftLeftBy(one, Ops::sub(twiddleCounts, one));
        const V windowRounding = Ops::shiftLeftBy(one, Ops::sub(windowCounts, one));
        const V outRounding = Ops::shiftLeftBy(one, Ops::sub(outCounts, one));

        // The previous granule's second half, windowed (mp3Imdct.cpp's winPrevious, long blocks).
        V kept[9];
        for (int j = 0; j < 8; j += 4) Ops::loadColumns(group.overlap, 9, j, Lanes, kept + j);
        kept[8] = Ops::loadColumn(group.overlap, 9, 8);
        V sums[18];
        const int32_t* previous = group.previousWindow + 18;
        for (int j = 0; j < 9; ++j) {
            sums[j] = Ops::roundRight(Ops::mul(Ops::neg(kept[8 - j]), previous[j]), MP3WindowFractionBits);
            sums[9 + j] = Ops::roundRight(Ops::mul(Ops::neg(kept[j]), previous[9 + j]), MP3WindowFractionBits);
        }

        V y[18];
        dct4Of18(x, Ops::shiftBy(twiddleCounts), twiddleRounding, y);
        const typename Ops::Shift windowShift = Ops::shiftBy(windowCounts);
        const int32_t* w = group.window;
        for (int i = 0; i < 9; ++i) {
            sums[i] =
                Ops::add(sums[i], Ops::shiftRight(Ops::add(Ops::mul(y[9 + i], w[i]), windowRounding), windowShift));
            sums[9 + i] = Ops::add(sums[9 + i], Ops::shiftRight(Ops::add(Ops::mul(Ops::neg(y[17 - i]), w[9 + i]),
                                                                         windowRounding),
                                                                windowShift));
        }

        // The overlap for the next granule: back to the lines' scale, saturated.
        const typename Ops::Shift outShift = Ops::shiftBy(outCounts);
        V keep[9];
        for (int j = 0; j < 9; ++j)
            keep[j] = Ops::saturate32(
                Ops::shiftLeftBy(Ops::shiftRight(Ops::add(y[j], outRounding), outShift), outLeft));
        for (int j = 0; j < 8; j += 4) Ops::storeColumns(group.overlap, 9, j, keep + j);
        Ops::storeColumn(group.overlap, 9, 8, keep[8]);

        // Output slots, with the odd time slots of odd subbands negated (frequency inversion).
        V outMagnitudes = Ops::splat(0);
        for (int t = 0; t < 18; ++t) {
            const V slot = Ops::saturate32(sums[t]);
            outMagnitudes = Ops::bitOr(outMagnitudes, Ops::magnitude(slot));
            Ops::store32(group.out + 32 * t, (t & 1) ? Ops::alternateSigns(slot) : slot);
        }
        return Ops::reduceOr(outMagnitudes);
    }
};

}  // namespace mp3detail
