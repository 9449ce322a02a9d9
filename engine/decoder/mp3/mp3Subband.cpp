// see mp3DecodeContext.h
//
// Polyphase synthesis of one granule: per time slot and channel, the 32 subband samples go
// through the standard's matrixing (a 32-point DCT whose 32 results give all 64 V values) into a
// history ring, and 32 output samples are the windowed sums of 16 history values each.
//
// IMPLEMENTATION NOTES
// - Of a slot's 64 V values the window reads V[0 ... 31] while the slot's age is even and
//   V[32 ... 63] while it is odd, and both halves are mirror images: V[32 - j] = -V[j] and
//   V[64 - j] = V[32 + j]. So a slot keeps 17 "even" values E[j] = V[j] (E[16] = 0) and 17 "odd"
//   values O[j] = V[32 + j], and outputs j and 32 - j read the same 16 history values.
// - Slots are taken in pairs. History layout, per channel: 16 positions of 68 values, each the
//   E and O of a pair's first slot, then E and O of its second. A ring of 8 pairs, each written
//   twice, 8 positions apart, so the 8 positions one sum reads always follow each other.
//   synthesisIndex is the newest pair's position and moves back by one per pair, modulo 8:
//   nothing is ever copied. Ages 0, 2, ... 14 of a pair's first slot are the first slots at
//   index ... index + 7, ages 1, 3, ... 15 the second slots at index + 1 ... index + 8; for the
//   second slot the roles swap and both start at index.
// - DCT: the recursive even/odd split (even outputs are the half-size DCT of x[k] + x[N-1-k];
//   odd outputs follow from the half-size DCT of (x[k] - x[N-1-k]) 2cos(pi (2k+1) / 2N) by the
//   running difference Y[r] = C[r] - Y[r-1]), 80 products in all, four slots at a time in SSE2
//   lanes (signed products from unsigned ones, as below). Its intermediate values reach
//   72 times the largest input, so each granule's samples are first scaled to 7 guard bits (left
//   for quiet granules, which keeps the DCT's rounding far below the output's resolution), and
//   the results are scaled back into the Q24 history with saturation.
// - Window sums: 16 products V (Q24) x D (Q18) in 64 bits, rounded to the 16-bit scale and
//   saturated; four outputs j and their four mirrors 32 - j at a time, both channels together.
//   SSE2 has only unsigned 32 x 32 -> 64 products, so both factors carry an offset (2^31 on V,
//   MP3WindowOffset on D) that exact sums undo; the plain form computes the same sums. The
//   history keeps V with its offset already added, so the sums read it as it stands.
// - Where AVX2 runs (simdLevel()), the DCT takes 8 or 16 slots of both channels at a time
//   (mp3SubbandAvx2.cpp, mp3SubbandAvx512.cpp), and the window sums run in double precision on a
//   history of exact doubles (synthesisWide): every product and partial sum is an integer below
//   2^53, so the sums are the integer ones. The history changes form, exactly, when the level
//   changes; a reset leaves it in the integer form.
#include <algorithm>
#include <climits>
#include <cstring>

#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3SynthesisDct.h"
#include "decoder/mp3/mp3Tables.h"
#include "foundation/CpuFeatures.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
#define MP3_SYNTHESIS_SSE2 1
#include <emmintrin.h>

#include "decoder/mp3/mp3Rows128.h"
#endif

namespace {

using namespace mp3detail;

constexpr int Subbands = SynthesisSubbands;
constexpr int Slots = SynthesisSlots;
constexpr int RingPairs = 8;
constexpr int SlotValues = SynthesisSlotValues;
constexpr int PositionValues = SynthesisPositionValues;
constexpr int FirstEven = 0;  // offsets within a position
constexpr int FirstOdd = SlotValues;
constexpr int SecondEven = 2 * SlotValues;
constexpr int SecondOdd = 3 * SlotValues;
constexpr int DctGuardBits = SynthesisDctGuardBits;
constexpr int SampleFractionBits = 25;
constexpr int HistoryFractionBits = 24;

static_assert(2 * RingPairs * PositionValues == MP3SynthesisChannelStride);

// The DCT runs on "lanes": four time slots side by side in SSE2 registers, or one slot in a
// plain int32_t. Both forms compute the same bits per slot (the SSE2 build leaves the plain
// helpers unused, hence [[maybe_unused]]).
[[maybe_unused]] inline int32_t mulFactor(int32_t value, int32_t factor) {
    return static_cast<int32_t>((static_cast<int64_t>(value) * factor + (int64_t{1} << (MP3Dct32FractionBits - 1))) >>
                                MP3Dct32FractionBits);
}
[[maybe_unused]] inline int32_t halve(int32_t value) { return (value + 1) >> 1; }
[[maybe_unused]] inline int32_t negate(int32_t value) { return -value; }

// value / 2^shift rounded to nearest (ties up), without overflow: the dropped half bit is added.
[[maybe_unused]] inline int32_t roundRight(int32_t value, int shift) {
    return (value >> shift) + ((value >> (shift - 1)) & 1);
}

#if MP3_SYNTHESIS_SSE2
constexpr int SlotLanes = 4;
struct Lanes {
    __m128i v;
};
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Lanes halve(Lanes a) { return {_mm_srai_epi32(_mm_add_epi32(a.v, _mm_set1_epi32(1)), 1)}; }
inline Lanes negate(Lanes a) { return {_mm_sub_epi32(_mm_setzero_si128(), a.v)}; }

// Signed value times a positive factor from unsigned products: (v + 2^31) f = v f + 2^31 f, so
// the 2^31 f goes out with the rounding constant; the logical shift keeps the low 32 bits right.
inline Lanes mulFactor(Lanes a, int32_t factor) {
    const __m128i f = _mm_set1_epi32(factor);
    const __m128i constant =
        _mm_set1_epi64x((int64_t{1} << (MP3Dct32FractionBits - 1)) - static_cast<int64_t>(factor) * (int64_t{1} << 31));
    const __m128i x = _mm_xor_si128(a.v, _mm_set1_epi32(INT32_MIN));
    const __m128i low = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epu32(x, f), constant), MP3Dct32FractionBits);
    const __m128i high =
        _mm_slli_epi64(_mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), f), constant), 32 - MP3Dct32FractionBits);
    const __m128i lowLanes = _mm_set_epi32(0, -1, 0, -1);
    return {_mm_or_si128(_mm_and_si128(lowLanes, low), _mm_andnot_si128(lowLanes, high))};
}

inline Lanes roundRight(Lanes a, int shift) {
    const __m128i dropped = _mm_and_si128(_mm_sra_epi32(a.v, _mm_cvtsi32_si128(shift - 1)), _mm_set1_epi32(1));
    return {_mm_add_epi32(_mm_sra_epi32(a.v, _mm_cvtsi32_si128(shift)), dropped)};
}

using mp3detail::rowsTranspose;
#else
constexpr int SlotLanes = 1;
using Lanes = int32_t;
#endif

// Scales subband samples to the DCT's working range: left by `shift` when it is positive,
// right with rounding when negative.
[[maybe_unused]] inline int32_t MP3FDCT32first(int32_t sample, int shift) {
    return shift >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(sample) << shift) : roundRight(sample, -shift);
}

// Undoes the working scale on the way into the Q24 history: right by `shift` with rounding, or
// left by -shift with saturation.
[[maybe_unused]] inline int32_t esclip(int32_t value, int shift) {
    if (shift > 0) return roundRight(value, shift);
    const int64_t scaled = static_cast<int64_t>(value) * (int64_t{1} << -shift);
    return static_cast<int32_t>(std::clamp<int64_t>(scaled, -INT32_MAX, INT32_MAX));
}

#if MP3_SYNTHESIS_SSE2
inline Lanes MP3FDCT32first(Lanes a, int shift) {
    return shift >= 0 ? Lanes{_mm_sll_epi32(a.v, _mm_cvtsi32_si128(shift))} : roundRight(a, -shift);
}

inline Lanes esclip(Lanes a, int shift) {
    if (shift > 0) return roundRight(a, shift);
    const __m128i limit = _mm_set1_epi32(INT32_MAX >> -shift);
    const __m128i over = _mm_cmpgt_epi32(a.v, limit);
    const __m128i under = _mm_cmplt_epi32(a.v, _mm_sub_epi32(_mm_setzero_si128(), limit));
    const __m128i shifted = _mm_sll_epi32(a.v, _mm_cvtsi32_si128(-shift));
    const __m128i big = _mm_set1_epi32(INT32_MAX);
    const __m128i negativeBig = _mm_sub_epi32(_mm_setzero_si128(), big);
    const __m128i clipped = _mm_or_si128(_mm_and_si128(over, big), _mm_and_si128(under, negativeBig));
    return {_mm_or_si128(_mm_andnot_si128(_mm_or_si128(over, under), shifted), clipped)};
}
#endif

// History values as stored: v + 2^31 modulo 2^32.
[[maybe_unused]] inline int32_t withOffset(int32_t value) { return value ^ MP3HistoryOffset; }
#if MP3_SYNTHESIS_SSE2
inline Lanes withOffset(Lanes a) { return {_mm_xor_si128(a.v, _mm_set1_epi32(MP3HistoryOffset))}; }
#endif

constexpr int TransformValues = SynthesisTransformValues;

// The operations the shared DCT needs beyond + and -.
struct LaneOps {
    static Lanes mulFactor(Lanes a, int32_t factor) { return ::mulFactor(a, factor); }
    static Lanes halve(Lanes a) { return ::halve(a); }
};

// The 32-point DCT of `count` (1 ... SlotLanes) consecutive slots from `samples`, scaled by
// `shift` on the way in and restored by `back` on the way out (`count` rows of `out`).
void MP3FDCT32(const int32_t* samples, int count, int shift, int back, int32_t (*out)[TransformValues]) {
    Lanes x[Subbands], a[Subbands], e[16], o[SlotValues];
#if MP3_SYNTHESIS_SSE2
    for (int k = 0; k < Subbands; k += 4) {
        __m128i rows[4];
        for (int r = 0; r < 4; ++r)
            rows[r] = r < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + r * Subbands + k))
                                : _mm_setzero_si128();
        rowsTranspose(rows[0], rows[1], rows[2], rows[3]);
        for (int c = 0; c < 4; ++c) x[k + c] = MP3FDCT32first(Lanes{rows[c]}, shift);
    }
#else
    (void)count;
    for (int k = 0; k < Subbands; ++k) x[k] = MP3FDCT32first(samples[k], shift);
#endif
    dct<Subbands, LaneOps>(x, a, mp3Dct32Factors);
    for (int j = 0; j < 16; ++j) e[j] = withOffset(esclip(a[16 + j], back));                  // V[j] = A[16 + j]
    for (int j = 0; j < SlotValues; ++j) o[j] = withOffset(esclip(negate(a[16 - j]), back));  // V[32 + j] = -A[16 - j]
#if MP3_SYNTHESIS_SSE2
    alignas(16) int32_t rows[4][TransformValues + 3];
    for (int j = 0; j < 16; j += 4) {
        __m128i r0 = e[j].v, r1 = e[j + 1].v, r2 = e[j + 2].v, r3 = e[j + 3].v;
        rowsTranspose(r0, r1, r2, r3);
        const __m128i* lanes[4] = {&r0, &r1, &r2, &r3};
        for (int r = 0; r < 4; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + j), *lanes[r]);
        __m128i q0 = o[j].v, q1 = o[j + 1].v, q2 = o[j + 2].v, q3 = o[j + 3].v;
        rowsTranspose(q0, q1, q2, q3);
        const __m128i* oddLanes[4] = {&q0, &q1, &q2, &q3};
        for (int r = 0; r < 4; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[r] + 16 + j), *oddLanes[r]);
    }
    alignas(16) int32_t last[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), o[16].v);
    for (int r = 0; r < count; ++r) {
        std::memcpy(out[r], rows[r], 32 * sizeof(int32_t));
        out[r][32] = last[r];
    }
#else
    for (int j = 0; j < 16; ++j) out[0][j] = e[j];
    for (int j = 0; j < SlotValues; ++j) out[0][16 + j] = o[j];
#endif
}

// Window sums on offset values: for each output lane, sum over its 16 taps of (v + 2^31) times
// (d + MP3WindowOffset), modulo 2^64, where v + 2^31 is the history value as stored and d the
// factor. Since
// (v + 2^31)(d + c) = v d + c (v + 2^31) + 2^31 d, subtracting c sum (v + 2^31) and 2^31 sum d
// leaves the exact signed sum, which fits 64 bits (|v| < 2^31, |d| < 2^19, 16 taps). Adding
// 2^26 rounds; adding 2^58 as well keeps the value positive so that a logical shift by 27 gives
// the sample plus 2^31 in the low 32 bits.
constexpr uint64_t SampleBias = (uint64_t{1} << 26) + (uint64_t{1} << 58);
constexpr int SampleShift = 27;

inline short saturateSample(uint64_t biased) {
    const auto sample = static_cast<int32_t>(static_cast<uint32_t>(biased >> SampleShift) ^ 0x80000000u);
    return static_cast<short>(std::clamp<int32_t>(sample, SHRT_MIN, SHRT_MAX));
}

// Output 16 reads only odd-aged values (its even-aged ones, V[16], are 0); plain signed sums,
// from either form of the history.
inline int64_t historyValue(int32_t stored) { return stored ^ MP3HistoryOffset; }
inline int64_t historyValue(double stored) { return static_cast<int64_t>(stored); }
template <typename Stored>
short middleSample(const Stored* odd) {
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) sum += historyValue(odd[i * PositionValues + 16]) * polyCoefMiddle[i];
    return saturateSample(static_cast<uint64_t>(sum) + SampleBias);
}

#if MP3_SYNTHESIS_SSE2
// Outputs 4g ... 4g + 3 and 32 - 4g ... 29 - 4g of one channel as int32 lanes.
struct GroupSamples {
    __m128i direct;
    __m128i mirrored;  // reversed: lane 0 is output 29 - 4g
};

inline __m128i samplesOf(__m128i sumLow, __m128i sumHigh, __m128i valuesLow, __m128i valuesHigh,
                         const int64_t* coefSum) {
    const __m128i bias = _mm_set1_epi64x(static_cast<int64_t>(SampleBias));
    const auto finish = [&](__m128i sum, __m128i values, const int64_t* s) {
        sum = _mm_sub_epi64(sum, _mm_slli_epi64(values, MP3WindowOffsetBits));
        sum = _mm_sub_epi64(sum, _mm_slli_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(s)), 31));
        return _mm_srli_epi64(_mm_add_epi64(sum, bias), SampleShift);
    };
    // Lanes 0 and 2, then 1 and 3, each in the low half of a 64-bit lane.
    const __m128i even = finish(sumLow, valuesLow, coefSum);
    const __m128i odd = finish(sumHigh, valuesHigh, coefSum + 2);
    const __m128i packed = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)), _mm_slli_epi64(odd, 32));
    return _mm_xor_si128(packed, _mm_set1_epi32(INT32_MIN));
}

inline GroupSamples windowGroup(const int32_t* even, const int32_t* odd, int g) {
    const __m128i zero = _mm_setzero_si128();
    __m128i direct0 = zero, direct1 = zero, mirrored0 = zero, mirrored1 = zero, values0 = zero, values1 = zero;
    const auto accumulate = [&](const int32_t* v, const uint64_t* factors) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        // The multiply reads lanes 0 and 2; lanes 1 and 3 are shifted down for it.
        const __m128i low = x;
        const __m128i high = _mm_srli_epi64(x, 32);
        const auto* d = reinterpret_cast<const __m128i*>(factors);
        values0 = _mm_add_epi64(values0, x);  // lane 0 + 2^32 lane 1, lane 2 + 2^32 lane 3
        values1 = _mm_add_epi64(values1, high);
        direct0 = _mm_add_epi64(direct0, _mm_mul_epu32(low, _mm_load_si128(d)));
        direct1 = _mm_add_epi64(direct1, _mm_mul_epu32(high, _mm_load_si128(d + 1)));
        mirrored0 = _mm_add_epi64(mirrored0, _mm_mul_epu32(low, _mm_load_si128(d + 2)));
        mirrored1 = _mm_add_epi64(mirrored1, _mm_mul_epu32(high, _mm_load_si128(d + 3)));
    };
#pragma GCC unroll 1  // unrolled, GCC regroups the sums into trees and spills
    for (int tap = 0; tap < 8; ++tap) accumulate(even + tap * PositionValues + 4 * g, polyCoef[g][tap]);
#pragma GCC unroll 1  // unrolled, GCC regroups the sums into trees and spills
    for (int tap = 0; tap < 8; ++tap) accumulate(odd + tap * PositionValues + 4 * g, polyCoef[g][8 + tap]);
    values0 = _mm_sub_epi64(values0, _mm_slli_epi64(values1, 32));
    const __m128i direct = samplesOf(direct0, direct1, values0, values1, polyCoefSum[g]);
    const __m128i mirrored = samplesOf(mirrored0, mirrored1, values0, values1, polyCoefSum[g] + 4);
    return {direct, _mm_shuffle_epi32(mirrored, 0x1B)};
}

// 32 stereo frames (left first, 64 int16) from both channels' history, the even-aged values
// from `evenStart` and the odd-aged ones from `oddStart` of each channel's area.
void MP3PolyphaseStereo(short* out, const int32_t* history, int evenStart, int oddStart, int channels) {
    const int32_t* right = channels == 2 ? history + MP3SynthesisChannelStride : history;
    for (int g = 0; g < 4; ++g) {
        const GroupSamples l = windowGroup(history + evenStart, history + oddStart, g);
        const GroupSamples r = channels == 2 ? windowGroup(right + evenStart, right + oddStart, g) : l;
        const __m128i direct = _mm_packs_epi32(l.direct, r.direct);  // L0 L1 L2 L3 R0 R1 R2 R3
        const __m128i mirrored = _mm_packs_epi32(l.mirrored, r.mirrored);
        const __m128i directFrames = _mm_unpacklo_epi16(direct, _mm_srli_si128(direct, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * g), directFrames);
        const __m128i frames = _mm_unpacklo_epi16(mirrored, _mm_srli_si128(mirrored, 8));
        mp3detail::storeMirroredFrames(out, g, frames);
    }
    out[32] = middleSample(history + oddStart);
    out[33] = middleSample(right + oddStart);
}
#else
void MP3PolyphaseStereo(short* out, const int32_t* history, int evenStart, int oddStart, int channels) {
    for (int ch = 0; ch < 2; ++ch) {
        const int32_t* h = history + (channels == 2 ? ch * MP3SynthesisChannelStride : 0);
        for (int g = 0; g < 4; ++g) {
            for (int lane = 0; lane < 8; ++lane) {
                constexpr int LaneOrder[4] = {0, 2, 1, 3};  // polyCoef's order within each half
                const int j = 4 * g + LaneOrder[lane & 3];
                uint64_t sum = 0, values = 0;
                for (int tap = 0; tap < 16; ++tap) {
                    const int32_t* v =
                        tap < 8 ? h + evenStart + tap * PositionValues : h + oddStart + (tap - 8) * PositionValues;
                    const uint64_t x = static_cast<uint32_t>(v[j]);
                    values += x;
                    sum += x * polyCoef[g][tap][lane];
                }
                sum -= values << MP3WindowOffsetBits;
                sum -= static_cast<uint64_t>(polyCoefSum[g][lane]) << 31;
                const int o = lane < 4 ? j : 32 - j;
                if (o < 32) out[2 * o + ch] = saturateSample(sum + SampleBias);
            }
        }
        out[32 + ch] = middleSample(h + oddStart);
    }
}
#endif

// The DCTs of all slots of the granule into `transformed`.
void transformGranule(const mp3DecodeContext* context, Fulgor::SimdLevel level,
                      int32_t (*transformed)[Slots][TransformValues]) {
    const bool avx2 = level != Fulgor::SimdLevel::Baseline;
    const int channels = context->channels;
    SynthesisDctJob jobs[2 * Slots];
    int count = 0;
    for (int ch = 0; ch < channels; ++ch) {
        const int shift = std::min(context->imdctGuardBits[ch], 31) - DctGuardBits;
        // Working values are Q(25 + shift); the history is Q24.
        const int back = shift + SampleFractionBits - HistoryFractionBits;
        const int32_t* samples = context->imdctOutput + ch * MP3ImdctStride;
        if (!avx2) {
            for (int t = 0; t < Slots; t += SlotLanes)
                MP3FDCT32(samples + t * Subbands, std::min(SlotLanes, Slots - t), shift, back, transformed[ch] + t);
            continue;
        }
        for (int t = 0; t < Slots; ++t) jobs[count++] = {samples + t * Subbands, transformed[ch][t], shift, back};
    }
#if FULGOR_X86_KERNELS
    // Both channels' slots in one run, so that a pass of lanes is rarely left part empty; a
    // remainder that eight lanes hold takes the narrower kernel.
    int first = 0;
    if (level == Fulgor::SimdLevel::Avx512)
        for (; count - first > SynthesisAvx2Slots; first += SynthesisAvx512Slots)
            synthesisDctAvx512(jobs + first, std::min(SynthesisAvx512Slots, count - first));
    for (; first < count; first += SynthesisAvx2Slots)
        synthesisDctAvx2(jobs + first, std::min(SynthesisAvx2Slots, count - first));
#endif
}

// Moves the history into the form the kernels about to run keep: exact doubles of V for the
// AVX2 window sums, V + 2^31 modulo 2^32 for the baseline (only after a change of kernels, or
// the first granule after a reset).
void useWideHistory(mp3DecodeContext* context, bool wide) {
    if ((context->synthesisWideLive != 0) == wide) return;
    for (int i = 0; i < MP3SynthesisValues; ++i) {
        if (wide)
            context->synthesisWide[i] = static_cast<int32_t>(context->synthesisBuffer[i] ^ MP3HistoryOffset);
        else
            context->synthesisBuffer[i] = static_cast<int32_t>(context->synthesisWide[i]) ^ MP3HistoryOffset;
    }
    context->synthesisWideLive = wide ? 1 : 0;
}

// Stores one slot's DCT results at its two places in each channel's history (one channel feeds
// both sides; its history is mirrored so that a later stereo frame starts from the same state),
// then forms its 32 stereo frames.
void synthesizeSlot(mp3DecodeContext* context, const int32_t (*transformed)[Slots][TransformValues], int slot,
                    int evenAt, int oddAt, int oddStart, bool wide, Fulgor::SimdLevel level, short* out) {
    constexpr int Copy = RingPairs * PositionValues;
    const int channels = context->channels;
#if FULGOR_X86_KERNELS
    if (wide) {
        double* history = context->synthesisWide;
        for (int ch = 0; ch < 2; ++ch)
            synthesisStoreWideAvx2(history + ch * MP3SynthesisChannelStride, evenAt, oddAt, Copy,
                                   transformed[channels == 2 ? ch : 0][slot]);
        // A single-channel granule sounds its one channel's history on both sides.
        const double* right = channels == 2 ? history + MP3SynthesisChannelStride : history;
        if (level == Fulgor::SimdLevel::Avx512)
            synthesisWindowWideAvx512(out, history, right, evenAt, oddStart);
        else
            synthesisWindowWideAvx2(out, history, right, evenAt, oddStart);
        out[32] = middleSample(history + oddStart);
        out[33] = middleSample(right + oddStart);
        return;
    }
#else
    (void)wide;
    (void)level;
#endif
    int32_t* history = context->synthesisBuffer;
    for (int ch = 0; ch < 2; ++ch) {
        int32_t* h = history + ch * MP3SynthesisChannelStride;
        const int32_t* values = transformed[channels == 2 ? ch : 0][slot];
        for (const int at : {evenAt, evenAt + Copy}) std::memcpy(h + at, values, 16 * sizeof(int32_t));
        for (const int at : {oddAt, oddAt + Copy}) std::memcpy(h + at, values + 16, SlotValues * sizeof(int32_t));
    }
    MP3PolyphaseStereo(out, history, evenAt, oddStart, channels);
}

}  // namespace

void MP3Subband(mp3DecodeContext* context, short* out) {
    // The kernels are chosen once per granule.
    const Fulgor::SimdLevel level = FULGOR_X86_KERNELS ? Fulgor::simdLevel() : Fulgor::SimdLevel::Baseline;
    const bool wide = level != Fulgor::SimdLevel::Baseline && context->synthesisWide != nullptr;
    useWideHistory(context, wide);
    // All slots' DCTs first; the history takes each slot's values just before its window sums,
    // since a pair's position still holds values the pair before reads.
    int32_t transformed[2][Slots][TransformValues];
    transformGranule(context, level, transformed);
    for (int t = 0; t < Slots; t += 2) {
        const int index = (context->synthesisIndex - 1) & (RingPairs - 1);
        context->synthesisIndex = index;
        for (int half = 0; half < 2; ++half) {
            const int evenAt = index * PositionValues + (half == 0 ? FirstEven : SecondEven);
            const int oddAt = index * PositionValues + (half == 0 ? FirstOdd : SecondOdd);
            // Odd ages: the second slots of earlier pairs for a first slot, this pair's first slot
            // and the ones before it for a second slot.
            const int oddStart = half == 0 ? ((index + 1) & (RingPairs - 1)) * PositionValues + SecondOdd
                                           : index * PositionValues + FirstOdd;
            synthesizeSlot(context, transformed, t + half, evenAt, oddAt, oddStart, wide, level, out + (t + half) * 64);
        }
    }
}
