// see mp3DecodeContext.h
//
// Polyphase synthesis of one granule: per time slot and channel, the 32 subband samples go
// through the standard's matrixing (a 32-point DCT, then unfolded to the 64 V values) into a
// 16-slot history ring, and 32 output samples are the windowed sums of 16 history values each.
//
// IMPLEMENTATION NOTES
// - History: per channel 16 slots of 64 V values (Q24); synthesisIndex is the newest slot and
//   moves back by one each time slot, so nothing is copied. Age a lives at (index + a) & 15.
// - The DCT A[m] = sum S[k] cos(pi m (2k+1)/64) is split into even and odd halves three times
//   (Q29 cosines, 64-bit sums); V[0..15] = A[16..31], V[16] = 0, V[17..47] = -A[48 - i],
//   V[48..63] = -A[i - 48].
// - Subband samples are limited to +-8.0 (2^28 in Q25) so no sum can overflow 64 bits; real
//   streams stay far below, and larger values clip the output anyway.
// - Output: sum of 16 products V (Q24) x D (Q18), rounded to the 16-bit scale and saturated.
#include <algorithm>
#include <climits>
#include <cstring>

#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3Tables.h"

namespace {

constexpr int Subbands = 32;
constexpr int Slots = 18;
constexpr int HistorySlots = 16;
constexpr int32_t SampleLimit = 1 << 28;
constexpr int DctToV = MP3Dct32FractionBits + 1;  // Q25 x Q29 -> Q24

inline int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX));
}

inline int32_t toV(int64_t sum) {
    return saturate32((sum + (int64_t{1} << (DctToV - 1))) >> DctToV);
}

// The 64 V values of one time slot from its 32 subband samples.
void matrixing(const int* samples, int32_t* v) {
    int64_t s[32];
    for (int k = 0; k < 32; ++k) s[k] = std::clamp(samples[k], -SampleLimit, SampleLimit);
    int64_t even[16], odd[16];
    for (int k = 0; k < 16; ++k) {
        even[k] = s[k] + s[31 - k];
        odd[k] = s[k] - s[31 - k];
    }
    int64_t a[32];
    for (int r = 0; r < 16; ++r) {
        int64_t sum = 0;
        for (int k = 0; k < 16; ++k) sum += odd[k] * mp3Dct32Odd16[r][k];
        a[2 * r + 1] = sum;
    }
    int64_t even2[8], odd2[8];
    for (int k = 0; k < 8; ++k) {
        even2[k] = even[k] + even[15 - k];
        odd2[k] = even[k] - even[15 - k];
    }
    for (int r = 0; r < 8; ++r) {
        int64_t sum = 0;
        for (int k = 0; k < 8; ++k) sum += odd2[k] * mp3Dct32Odd8[r][k];
        a[4 * r + 2] = sum;
    }
    int64_t even3[4], odd3[4];
    for (int k = 0; k < 4; ++k) {
        even3[k] = even2[k] + even2[7 - k];
        odd3[k] = even2[k] - even2[7 - k];
    }
    for (int r = 0; r < 4; ++r) {
        int64_t sumOdd = 0, sumEven = 0;
        for (int k = 0; k < 4; ++k) {
            sumOdd += odd3[k] * mp3Dct32Odd4[r][k];
            sumEven += even3[k] * mp3Dct32Even4[r][k];
        }
        a[8 * r + 4] = sumOdd;
        a[8 * r] = sumEven;
    }
    for (int i = 0; i < 16; ++i) v[i] = toV(a[16 + i]);
    v[16] = 0;
    for (int i = 17; i < 48; ++i) v[i] = toV(-a[48 - i]);
    for (int i = 48; i < 64; ++i) v[i] = toV(-a[i - 48]);
}

// 32 output samples of one channel from the history (newest slot at `index`), `stride` apart.
void window(const int32_t* history, int index, short* out, int stride) {
    const int32_t* slot[HistorySlots];
    for (int age = 0; age < HistorySlots; ++age) slot[age] = history + ((index + age) & (HistorySlots - 1)) * 64;
    for (int j = 0; j < 32; ++j) {
        const int32_t* d = polyCoef + j * 16;
        int64_t sum = 0;
        for (int i = 0; i < 8; ++i) {
            sum += static_cast<int64_t>(slot[2 * i][j]) * d[2 * i];
            sum += static_cast<int64_t>(slot[2 * i + 1][32 + j]) * d[2 * i + 1];
        }
        const int64_t sample = (sum + (int64_t{1} << 26)) >> 27;
        out[j * stride] = static_cast<short>(std::clamp<int64_t>(sample, SHRT_MIN, SHRT_MAX));
    }
}

}  // namespace

void MP3Subband(mp3DecodeContext* context, short* out) {
    const int channels = context->channels;
    for (int t = 0; t < Slots; ++t) {
        const int index = (context->synthesisIndex - 1) & (HistorySlots - 1);
        context->synthesisIndex = index;
        for (int ch = 0; ch < channels; ++ch) {
            int32_t* history = context->synthesisBuffer + ch * MP3SynthesisChannelStride;
            matrixing(context->imdctOutput + ch * MP3ImdctStride + t * Subbands, history + index * 64);
            window(history, index, out + t * 64 + ch, 2);
        }
        if (channels == 1) {
            // One channel feeds both sides; its history is mirrored so a later stereo frame starts
            // from the same state.
            int32_t* history = context->synthesisBuffer;
            std::memcpy(history + MP3SynthesisChannelStride + index * 64, history + index * 64, 64 * sizeof(int32_t));
            for (int j = 0; j < 32; ++j) out[t * 64 + 2 * j + 1] = out[t * 64 + 2 * j];
        }
    }
}
