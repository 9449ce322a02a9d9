// Temporal noise shaping: all-pole filtering of spectral ranges with the transmitted reflection
// coefficients, in integer arithmetic (direct-form coefficients with 20 fractional bits, 64-bit
// accumulation, saturation to int32). Orders and band limits follow the low complexity profile.
#include <cstdint>

#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"

namespace Fulgor::aac {
namespace {

inline constexpr int kMaxOrderLong = 12;  // low complexity
inline constexpr int kMaxOrderShort = 7;

inline int32_t highProduct(int32_t a, int32_t b) { return int32_t((int64_t(a) * b) >> 32); }

inline int32_t saturate32(int64_t v) {
    if (v > 2147483647) return 2147483647;
    if (v < -2147483648LL) return int32_t(-2147483647 - 1);
    return int32_t(v);
}

// Step-up recursion from (negated) reflection coefficients to direct-form coefficients.
void reflectionToLpc(const int8_t* coef, int order, int resolution, int32_t* lpc) {
    const int32_t* table = resolution == 4 ? invQuant4 : invQuant3;
    int32_t previous[20];
    for (int m = 0; m < order; m++) {
        // The mask turns a negative coefficient into a table index from its low four bits: -1
        // reads entry 15.
        const int32_t k = table[coef[m] & 15];
        // Each new lpc[i] needs the old lpc[m - 1 - i], which an update in place would already
        // have overwritten.
        for (int i = 0; i < m; i++) previous[i] = lpc[i];
        // k has 31 fractional bits and the high product drops 32, so doubling brings the term back
        // to the 20 fractional bits of lpc.
        for (int i = 0; i < m; i++) lpc[i] = previous[i] - 2 * highProduct(k, previous[m - 1 - i]);
        lpc[m] = k >> 11;
    }
}

// state holds the last outputs, newest first, and starts at zero for each range. Feeding back
// outputs is what makes the filter all-pole; downwards runs it from the highest coefficient to the
// lowest.
void filter(int32_t* x, int start, int end, bool downwards, const int32_t* lpc, int order, int32_t* state) {
    for (int i = 0; i < order; i++) state[i] = 0;
    const int count = end - start;
    for (int n = 0; n < count; n++) {
        int32_t& sample = downwards ? x[end - 1 - n] : x[start + n];
        int64_t acc = int64_t(sample) * (1 << 20);
        for (int i = 0; i < order; i++) {
            const int64_t product = int64_t(state[i]) * lpc[i];
            // A sum can only overflow when both terms have the same sign, so the product's sign
            // tells which limit to take.
            if (__builtin_add_overflow(acc, product, &acc)) acc = product > 0 ? INT64_MAX : INT64_MIN;
        }
        const int32_t y = saturate32(acc >> 20);
        for (int i = order - 1; i > 0; i--) state[i] = state[i - 1];
        if (order > 0) state[0] = y;
        sample = y;
    }
}

}  // namespace

void AACTNSApply(const TNSInfo& tns, const ICSInfoStruct& ics, int rate, int32_t* coef, int32_t* lpc,
                 int32_t* state) {
    if (!tns.present) return;
    const bool shortWindows = ics.windowSequence == kEightShort;
    const int windows = shortWindows ? 8 : 1;
    const int maxOrder = shortWindows ? kMaxOrderShort : kMaxOrderLong;
    const int bandTotal = shortWindows ? sfBandTotalShort[rate] : sfBandTotalLong[rate];
    const int maxBand = shortWindows ? tnsMaxBandsShort[rate] : tnsMaxBandsLong[rate];
    const int limit = maxBand < ics.maxSFB ? maxBand : ics.maxSFB;
    const uint16_t* offsets = bandOffsets(rate, shortWindows);
    int filterIndex = 0;
    int coefIndex = 0;
    for (int w = 0; w < windows; w++) {
        int32_t* x = coef + w * (shortWindows ? 128 : 1024);
        // Filter lengths count down from the full band total, not from the limit, which is applied
        // only when bands become offsets. With 49 bands, a limit of 40 and a length of 20, the
        // filter covers bands 29 to 39 and the next one starts below 29.
        int top = bandTotal;
        for (int f = 0; f < tns.numFilters[w]; f++, filterIndex++) {
            const int transmitted = tns.order[filterIndex];
            const int order = transmitted < maxOrder ? transmitted : maxOrder;
            int bottom = top - tns.length[filterIndex];
            if (bottom < 0) bottom = 0;
            const int start = offsets[bottom < limit ? bottom : limit];
            const int end = offsets[top < limit ? top : limit];
            if (transmitted != 0) {
                if (order > 0 && start < end) {
                    reflectionToLpc(tns.coef + coefIndex, order, tns.coefResolution[w], lpc);
                    filter(x, start, end, tns.direction[filterIndex] != 0, lpc, order, state);
                }
                // Advances by the transmitted order even when fewer coefficients were used or the
                // range was empty. A long-block order of 15 filters with 12 but skips 15;
                // otherwise later filters, including those of later windows, would read the wrong
                // coefficients.
                coefIndex += transmitted;
            }
            top = bottom;
        }
    }
}

void AACTNSFilter(aacDecoderContext& ctx, int ch) {
    // The work arrays can serve all channels, because each filter run rewrites the entries it
    // uses.
    AACTNSApply(ctx.tns[ch], icsFor(ctx, ch), ctx.sampleRateIndex, ctx.coef[ch], ctx.tnsLpc, ctx.tnsState);
}

}  // namespace Fulgor::aac
