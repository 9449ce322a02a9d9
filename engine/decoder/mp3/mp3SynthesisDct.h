#pragma once
// The synthesis matrixing's 32-point DCT and the history layout it feeds, shared by the baseline
// (mp3Subband.cpp) and the AVX2 kernels (mp3SubbandAvx2.cpp). Internal to the Layer III core.
//
// The DCT runs on "lanes": several time slots side by side in vector registers, or one slot in
// a plain int32_t. `Ops` supplies the two operations beyond + and - that the lane type needs,
// mulFactor (times a Q30 factor, rounded) and halve (rounded); every lane type computes the same
// bits per slot. Instantiate it only with types of the including file's own anonymous namespace:
// the AVX2 file's instantiations must never be shared with code that runs without AVX2.
#include <cstdint>

#include "decoder/mp3/mp3DecodeContext.h"

namespace mp3detail {

constexpr int SynthesisSubbands = 32;
constexpr int SynthesisSlots = 18;
constexpr int SynthesisSlotValues = 17;  // the E or the O values of one slot
// History layout (see mp3Subband.cpp): positions of 68 values, each the E and O of a pair's
// first slot, then those of its second slot.
constexpr int SynthesisPositionValues = 4 * SynthesisSlotValues;
// One slot's DCT results as the history keeps them: E[0 ... 15], then O[0 ... 16].
constexpr int SynthesisTransformValues = 16 + SynthesisSlotValues;
constexpr int SynthesisDctGuardBits = 7;  // the DCT's intermediate values stay below 72 x its largest input

// A[m] = sum x[k] cos(pi m (2k + 1) / 2N) for m = 0 ... N - 1; `factors` starts at this size's.
// The recursive even/odd split: even outputs are the half-size DCT of x[k] + x[N-1-k], odd ones
// follow from the half-size DCT of (x[k] - x[N-1-k]) 2cos(pi (2k+1) / 2N) by running differences.
template <int N, typename Ops, typename V>
[[gnu::always_inline]] inline void dct(const V* x, V* out, const int32_t* factors) {
    if constexpr (N == 2) {
        out[0] = x[0] + x[1];
        out[1] = Ops::mulFactor(x[0] - x[1], factors[0]);
    } else {
        constexpr int H = N / 2;
        V sums[H], differences[H], even[H], odd[H];
        for (int k = 0; k < H; ++k) {
            sums[k] = x[k] + x[N - 1 - k];
            differences[k] = Ops::mulFactor(x[k] - x[N - 1 - k], factors[k]);
        }
        dct<H, Ops>(sums, even, factors + H);
        dct<H, Ops>(differences, odd, factors + H);
        // odd[r] = Y[r] + Y[r - 1] with Y[-1] = Y[0].
        V y = Ops::halve(odd[0]);
        out[0] = even[0];
        out[1] = y;
        for (int r = 1; r < H; ++r) {
            y = odd[r] - y;
            out[2 * r] = even[r];
            out[2 * r + 1] = y;
        }
    }
}

// One slot for the DCT: its 32 subband samples, the scale into the DCT's working range (left
// by `shift` when positive, right with rounding when negative), the scale back into the Q24
// history (right by `back` with rounding when positive, left with saturation otherwise), and
// where its SynthesisTransformValues results go.
struct SynthesisDctJob {
    const int32_t* samples;
    int32_t* out;
    int shift;
    int back;
};

constexpr int SynthesisAvx2Slots = 8;

constexpr int SynthesisAvx512Slots = 16;

// Vector kernels (mp3SubbandAvx2.cpp for processors with AVX2 and FMA, mp3SubbandAvx512.cpp for
// those with AVX-512 too):
// - the DCT of up to SynthesisAvx2Slots or SynthesisAvx512Slots slots (results in the stored
//   form, with the offset);
void synthesisDctAvx2(const SynthesisDctJob* jobs, int count);
void synthesisDctAvx512(const SynthesisDctJob* jobs, int count);
// - one slot's results into a channel's double history: E at evenAt and evenAt + copy, O at
//   oddAt and oddAt + copy;
void synthesisStoreWideAvx2(double* history, int evenAt, int oddAt, int copy, const int32_t* transformed);
// - the window sums of one slot into 32 stereo frames but output 16 (frame 16 is left alone),
//   from both channels' double histories (the same for both when the granule is single-channel).
void synthesisWindowWideAvx2(short* out, const double* left, const double* right, int evenStart, int oddStart);
void synthesisWindowWideAvx512(short* out, const double* left, const double* right, int evenStart, int oddStart);

}  // namespace mp3detail
