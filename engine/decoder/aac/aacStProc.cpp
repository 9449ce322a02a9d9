// Stereo processing of a channel pair with a common window: intensity stereo (the second
// channel's bands of book 14/15 are the first channel's, scaled) and M/S.
#include "decoder/aac/aacStages.h"

namespace Fulgor::aac {
namespace {

// Two values strictly between -2^30 and 2^30 can be added or subtracted without leaving int32.
inline constexpr int32_t kHalfLimit = 1 << 30;

// -2^(a/4) then +2^(a/4), 30 fractional bits.
constexpr int32_t kIntensityScale[8] = {
    -1073741824, -1276901417, -1518500250, -1805811301,
    1073741824,  1276901417,  1518500250,  1805811301,
};

inline int32_t saturate32(int64_t v) {
    if (v > 2147483647) return 2147483647;
    if (v < -2147483648LL) return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// Clamps to -2^30 ... 2^30 - 1, so that the caller can double the result within int32.
inline int32_t saturateHalf(int32_t v) {
    if (v > kHalfLimit - 1) return kHalfLimit - 1;
    if (v < -kHalfLimit) return -kHalfLimit;
    return v;
}

// L * sign * 2^(-p/4): the table entry for (sign, (-p) AND 3) keeps the high 32 bits, and the
// remaining power of two becomes a capped shift.
inline int32_t intensity(int32_t left, int position, bool positive) {
    // Position 1 picks 2^(3/4), since (-1) AND 3 is 3. With 30 fractional bits, dropping 32 leaves
    // left * 2^(3/4) / 4; the exponent is -1, so the final factor is 2 and the result left *
    // 2^(-1/4).
    const int32_t scale = kIntensityScale[(positive ? 4 : 0) + ((-position) & 3)];
    const int32_t product = int32_t((int64_t(left) * scale) >> 32);
    if (position > 4) {
        // The product is already a quarter of the scaled value, hence the - 2: position 9 gives
        // shift 1, and 2^(3/4) / 4 / 2 = 2^(-9/4). From 129 on the shift stays at 31, the largest
        // valid for int32.
        const int shift = position >= 129 ? 31 : (position + 3) / 4 - 2;
        return product >> shift;
    }
    int exponent = (-position) >> 2;
    // Position is at most 4 here, so the exponent is at least -1 and the shift below at least 1.
    // The cap holds it to 30, which keeps the 64-bit product from overflowing before it is
    // saturated.
    if (exponent > 28) exponent = 28;
    return saturate32(int64_t(product) * (int64_t(1) << (exponent + 2)));
}

}  // namespace

bool AACStereoProcess(aacDecoderContext& ctx) {
    if (ctx.elementId != kElementCPE || ctx.commonWindow != 1) return true;
    if (ctx.msMaskPresent == 0 && !ctx.intensityUsed[1]) return true;
    const ICSInfoStruct& ics = ctx.icsInfo[0];
    const bool shortWindows = ics.windowSequence == kEightShort;
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, shortWindows);
    const uint8_t* books = ctx.sectionCodebooks[1];
    const int16_t* positions = ctx.scaleFactors[1];
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        for (int w = 0; w < ics.windowGroupLength[g]; w++, window++) {
            int32_t* left = ctx.coef[0] + window * 128;
            int32_t* right = ctx.coef[1] + window * 128;
            for (int b = 0; b < ics.maxSFB; b++) {
                const int start = offsets[b];
                const int end = offsets[b + 1];
                if (end - start <= 0) return false;
                // Flags, books and positions are stored per group, so all windows of a group share
                // them. The mask is packed eight to a byte: index 10 is bit 2 of byte 1.
                const int i = g * ics.maxSFB + b;
                const bool msBit = (ctx.msUsed[i >> 3] >> (i & 7)) & 1;
                const bool msOn = ctx.msMaskPresent == 2 || (ctx.msMaskPresent == 1 && msBit);
                const int book = books[i];
                if (book == 14 || book == 15) {
                    bool positive = book == 15;
                    // In an intensity band the mask bit flips the sign instead of switching on
                    // M/S, and only when the mask is sent per band; with msMaskPresent 2 the book
                    // alone decides.
                    if (ctx.msMaskPresent == 1 && msBit) positive = !positive;
                    for (int k = start; k < end; k++) right[k] = intensity(left[k], positions[i], positive);
                } else if (book != 13 && msOn) {
                    for (int k = start; k < end; k++) {
                        const int32_t l = left[k], r = right[k];
                        if (l >= kHalfLimit || l <= -kHalfLimit || r >= kHalfLimit || r <= -kHalfLimit) {
                            // Halving first keeps the sum in int32, at the cost of the lowest bit.
                            // For l = r = 2^30 the halves add to 2^30, clamp to 2^30 - 1 and
                            // double to 2147483646, while the right channel becomes 0.
                            left[k] = saturateHalf((l >> 1) + (r >> 1)) * 2;
                            right[k] = saturateHalf((l >> 1) - (r >> 1)) * 2;
                        } else {
                            left[k] = l + r;
                            right[k] = l - r;
                        }
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace Fulgor::aac
