// Inverse quantisation: x -> sign(x) * |x|^(4/3) * 2^((sf - 100) / 4), in the coefficient format
// of the spectral tools (real value * 32, saturated to the int32 range).
//
// Integer only: |x|^(4/3) comes from a table (25 fractional bits below 16, 13 above), times
// 2^((sf AND 3) / 4) with 30 fractional bits; the 64-bit product is shifted by the rest of the
// exponent. Magnitudes are at most 8191 from the escape book, plus at most 15 from a pulse.
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"

namespace Fulgor::aac {
namespace {

inline constexpr int kMaxMagnitude = 8191;
inline constexpr int32_t kSaturated = 2147483647;

inline int32_t dequantize(int32_t x, int scaleFactor) {
    if (x == 0) return 0;
    uint32_t magnitude = uint32_t(x < 0 ? -int64_t(x) : x);
    if (magnitude > kMaxMagnitude) magnitude = kMaxMagnitude;  // a pulse on top of an escape
    uint64_t mantissa;
    int fraction;
    if (magnitude < 16) {
        mantissa = kPow43Small[magnitude];
        fraction = 25;
    } else {
        mantissa = kPow43Large[magnitude];
        fraction = 13;
    }
    mantissa *= kPow2Quarter[scaleFactor & 3];
    // value = mantissa * 2^(q + 5) / 2^(fraction + 30), q = (sf - 100) >> 2
    const int shift = fraction + 30 - (((scaleFactor - 100) >> 2) + 5);
    uint64_t value;
    if (shift >= 63) {
        value = 0;
    } else if (shift >= 0) {
        value = mantissa >> shift;
    } else {
        value = kSaturated;  // mantissa >= 2^30 shifted further left
    }
    if (value > uint64_t(kSaturated)) value = kSaturated;
    return x < 0 ? -int32_t(value) : int32_t(value);
}

// Magnitudes below 16 (nearly every value) for every scale factor 0..255, with the same
// arithmetic, made when the library loads.
struct SmallValues {
    int32_t value[256][16];
    SmallValues() {
        for (int sf = 0; sf < 256; sf++)
            for (int m = 0; m < 16; m++) value[sf][m] = dequantize(m, sf);
    }
};
const SmallValues smallValues;

void dequantizeBand(int32_t* x, int count, int scaleFactor) {
    if (scaleFactor > 255) {
        for (int k = 0; k < count; k++) x[k] = dequantize(x[k], scaleFactor);
        return;
    }
    const int32_t* row = smallValues.value[scaleFactor];
    for (int k = 0; k < count; k++) {
        const int32_t sign = x[k] >> 31;  // 0 or -1
        const uint32_t magnitude = uint32_t((x[k] ^ sign) - sign);
        x[k] = magnitude < 16 ? (row[magnitude] ^ sign) - sign : dequantize(x[k], scaleFactor);
    }
}

}  // namespace

int32_t AACDequantizeValue(int32_t x, int scaleFactor) { return dequantize(x, scaleFactor); }
const int32_t* AACDequantizedSmall(int scaleFactor) { return smallValues.value[scaleFactor]; }

bool AACDequantize(aacDecoderContext& ctx, int ch) {
    ctx.pnsUsed[ch] = 0;
    ctx.intensityUsed[ch] = 0;
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    if (ics.maxSFB == 0) return true;
    const bool shortWindows = ics.windowSequence == kEightShort;
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, shortWindows);
    const uint8_t* books = ctx.sectionCodebooks[ch];
    const int16_t* scaleFactors = ctx.scaleFactors[ch];
    int32_t* coef = ctx.coef[ch];
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        for (int w = 0; w < ics.windowGroupLength[g]; w++, window++) {
            int32_t* base = coef + window * 128;
            for (int b = 0; b < ics.maxSFB; b++) {
                const int start = offsets[b];
                const int end = offsets[b + 1];
                if (end - start <= 0) return false;
                const int i = g * ics.maxSFB + b;
                const int book = books[i];
                if (book == 13) {
                    ctx.pnsUsed[ch] = 1;
                } else if (book == 14 || book == 15) {
                    ctx.intensityUsed[ch] = 1;
                } else if (book >= 1 && book <= 11 && !ctx.dequantizedInPlace[ch]) {
                    const int sf = scaleFactors[i];
                    if (sf < 0) continue;  // kept as quantised
                    dequantizeBand(base + start, end - start, sf);
                }
            }
        }
    }
    return true;
}

}  // namespace Fulgor::aac
