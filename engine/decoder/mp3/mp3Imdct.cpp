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
// - Cosines are Q26 so that 18 products of full 32-bit lines fit a 64-bit sum without pre-shifts;
//   windows are Q30; everything stays in the lines' Q25 and saturates to 32 bits.
// - Work is bounded by nonZeroBound: subbands above it and without overlap output zeros.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3Tables.h"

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

void dct4x18(const int* x, int32_t* y) {
    // Accumulated line by line: the upper subbands hold mostly zero lines, which cost nothing.
    int64_t sum[18] = {};
    for (int k = 0; k < 18; ++k) {
        const int64_t line = x[k];
        if (line == 0) continue;
        for (int n = 0; n < 18; ++n) sum[n] += line * mp3Dct4x18[n][k];
    }
    for (int n = 0; n < 18; ++n)
        y[n] = saturate32((sum[n] + (1 << (MP3ImdctFractionBits - 1))) >> MP3ImdctFractionBits);
}

// Window w of a short block: x[3k + w], k = 0 ... 5.
void dct4x6(const int* lines, int w, int32_t* u) {
    for (int n = 0; n < 6; ++n) {
        const int32_t* c = mp3Dct4x6[n];
        int64_t sum = 0;
        for (int k = 0; k < 6; ++k) sum += static_cast<int64_t>(lines[3 * k + w]) * c[k];
        u[n] = saturate32((sum + (1 << (MP3ImdctFractionBits - 1))) >> MP3ImdctFractionBits);
    }
}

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

int MP3IMDCT(mp3DecodeContext* context, int granule, int channel) {
    const mp3GranuleInfo& gi = context->granuleInfo[granule][channel];
    int* lines = context->spectrum + channel * MP3SpectrumStride;
    int* overlap = context->overlap + channel * Subbands * MP3OverlapValues;
    int* out = context->imdctOutput + channel * MP3ImdctStride;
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
    antialias(lines, boundaries);
    if (!isShort || mixed) bound = std::max(bound, 18 * boundaries + 8);
    bound = std::min(bound, 576);

    const int transformed = (bound + 17) / 18;
    const int previousWithData = context->previousBlocksWithData[channel];
    const int previousType = context->previousBlockType[channel];
    const int previousLong = context->previousLongSubbands[channel];
    uint32_t orAll = 0;
    int64_t previous[18];
    int64_t current[18];

    for (int sb = 0; sb < std::max(transformed, previousWithData); ++sb) {
        int* keep = overlap + sb * MP3OverlapValues;
        winPrevious(keep, previous, sb < previousLong ? 0 : previousType);
        if (sb < transformed) {
            const int* x = lines + sb * 18;
            if (isShort && !(mixed && sb < 2)) {
                int32_t u[3][6];
                for (int w = 0; w < 3; ++w) dct4x6(x, w, u[w]);
                const int32_t* ws = mp3ShortWindow;
                for (int j = 0; j < 6; ++j) current[j] = 0;
                for (int j = 0; j < 3; ++j) {
                    current[6 + j] = windowed(u[0][3 + j], ws[j]);
                    current[9 + j] = windowed(-u[0][5 - j], ws[3 + j]);
                    const int64_t secondHalf0 = windowed(-u[0][2 - j], ws[6 + j]);
                    const int64_t secondHalf1 = windowed(-u[0][j], ws[9 + j]);
                    current[12 + j] = secondHalf0 + windowed(u[1][3 + j], ws[j]);
                    current[15 + j] = secondHalf1 + windowed(-u[1][5 - j], ws[3 + j]);
                }
                keep[0] = u[1][0];
                keep[1] = u[1][1];
                keep[2] = u[1][2];
                keep[3] = u[2][3];
                keep[4] = u[2][4];
                keep[5] = u[2][5];
                keep[6] = u[2][0];
                keep[7] = u[2][1];
                keep[8] = u[2][2];
            } else {
                int32_t y[18];
                dct4x18(x, y);
                const int32_t* w = mp3LongWindow[mixedFlag && sb < 2 ? 0 : blockType];
                for (int i = 0; i < 9; ++i) {
                    current[i] = windowed(y[9 + i], w[i]);
                    current[9 + i] = windowed(-y[17 - i], w[9 + i]);
                }
                std::memcpy(keep, y, sizeof(int32_t) * MP3OverlapValues);
            }
        } else {
            for (int j = 0; j < 18; ++j) current[j] = 0;
            std::memset(keep, 0, sizeof(int) * MP3OverlapValues);
        }
        uint32_t orBand = 0;
        for (int t = 0; t < Slots; ++t) {
            int32_t v = saturate32(current[t] + previous[t]);
            if ((sb & 1) && (t & 1)) v = -v;
            out[t * Subbands + sb] = v;
            orBand |= static_cast<uint32_t>(std::abs(v));
        }
        orAll |= orBand;
    }
    for (int sb = std::max(transformed, previousWithData); sb < Subbands; ++sb)
        for (int t = 0; t < Slots; ++t) out[t * Subbands + sb] = 0;

    // Overlap above `transformed` was cleared, so only those subbands carry into the next granule.
    context->previousBlocksWithData[channel] = transformed;
    context->previousBlockType[channel] = blockType;
    context->previousLongSubbands[channel] = mixedFlag ? 2 : 0;
    context->nonZeroBound[channel] = bound;
    context->imdctGuardBits[channel] = mp3GuardBits(orAll);
    return context->imdctGuardBits[channel];
}
