// see mp3DecodeContext.h
//
// Dequantisation (sign(x) |x|^(4/3) 2^(-E/4) in Q25, saturated), short-block reordering and
// joint stereo (mid/side, MPEG-1 intensity stereo) of one granule.
//
// The gain exponent E counts quarter powers of two downwards from the standard's
// 2^((global_gain - 210) / 4); mid/side adds 2 quarter steps, folding its 1/sqrt(2) into the gain.
// Short blocks leave the three windows of each frequency line next to each other (window 0
// first), the order the inverse transform reads.
//
// Intensity stereo follows ISO/IEC 11172-3: the region starts above the right channel's last
// non-zero band (at band 0 when the right channel is all zero), per window for short blocks; the
// last band, which carries no scale factor, takes the position of the band below it; position 7
// is invalid and leaves the band to mid/side (or left/right) coding.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "decoder/mp3/mp3DecodeContext.h"
#include "decoder/mp3/mp3DequantizeKernels.h"
#include "decoder/mp3/mp3Tables.h"
#include "foundation/CpuFeatures.h"

// One line at any magnitude and exponent: mp3Pow43 (Q13 ... Q25) times 2^(-f/4) (Q30), down to
// Q25 and by 2^(-whole), saturated.
uint32_t mp3detail::dequantLine(int magnitude, int whole, uint64_t quarter) {
    magnitude = std::min(magnitude, MP3Pow43Limit - 1);
    const int shift = mp3Pow43FractionBits(magnitude) + 5 + whole;
    if (shift >= 63) return 0;
    const uint64_t product = mp3Pow43[magnitude] * quarter;
    const uint64_t value = shift > 0 ? (product + (uint64_t{1} << (shift - 1))) >> shift : product;
    return static_cast<uint32_t>(std::min<uint64_t>(value, INT32_MAX));
}

namespace {

constexpr int Lines = 576;
constexpr int BlockTypeShort = 2;
constexpr int MixedLongBands = 8;   // long bands 0 ... 7 (lines 0 ... 35) of a mixed block
constexpr int MixedShortStart = 3;  // first short band of a mixed block
constexpr int NoBand = -1;

inline int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX));
}

// Dequantises `count` lines; returns the OR of the output magnitudes and ORs the input
// magnitudes into *anyInput (so a band can tell it held non-zero values even if they underflow).
// `countOne` promises lines of the count1 region, which hold only -1, 0 and 1.
uint32_t dequantRun(const int* source, int* destination, int count, int exponent, uint32_t* anyInput,
                    bool countOne = false) {
    const int fraction = exponent & 3;
    const int whole = exponent >> 2;  // arithmetic: floors for negative exponents
    const uint64_t quarter = static_cast<uint64_t>(mp3Pow2Quarter[fraction]);
    // Magnitudes below 16 (nearly all lines) are Q25 in the table; for whole in 0 ... 32 their
    // product needs neither the range nor the saturation test (15^(4/3) < 2^6).
    const bool smallInRange = whole >= 0 && whole <= 32;
    const int smallShift = smallInRange ? 30 + whole : 30;
    const uint64_t smallRounding = uint64_t{1} << (smallShift - 1);
    if (countOne && smallInRange) {
        const int one = static_cast<int>((mp3Pow43[1] * quarter + smallRounding) >> smallShift);
        uint32_t any = 0;
        for (int i = 0; i < count; ++i) {
            // Unsigned: a caller breaking the promise gets wrong values, never an overflow.
            any |= static_cast<uint32_t>(source[i]);
            destination[i] = static_cast<int>(static_cast<uint32_t>(source[i]) * static_cast<uint32_t>(one));
        }
        if (any == 0) return 0;
        *anyInput |= 1;
        return static_cast<uint32_t>(one);
    }
#if FULGOR_X86_KERNELS
    if (smallInRange && Fulgor::simdLevel() != Fulgor::SimdLevel::Baseline)
        return mp3detail::dequantRunAvx2(source, destination, count, whole, static_cast<uint32_t>(quarter), anyInput);
#endif
    uint32_t inOr = 0;
    for (int i = 0; i < count; ++i) inOr |= static_cast<uint32_t>(std::abs(source[i]));
    *anyInput |= inOr;
    if (inOr == 0) {
        std::fill(destination, destination + count, 0);
        return 0;
    }
    if (inOr == 1 && smallInRange) {
        // Only -1, 0 and 1 (the count1 region, most upper bands): one value times the line.
        const int one = static_cast<int>((mp3Pow43[1] * quarter + smallRounding) >> smallShift);
        for (int i = 0; i < count; ++i) destination[i] = source[i] * one;
        return static_cast<uint32_t>(one);
    }
    uint32_t outOr = 0;
    // Zero lines take the small path too (the table holds 0 for them): no branch on the mix of
    // zero and non-zero lines, which is unpredictable.
    for (int i = 0; i < count; ++i) {
        const int x = source[i];
        const int magnitude = std::abs(x);
        uint32_t value;
        if (magnitude < 16 && smallInRange)
            value = static_cast<uint32_t>((mp3Pow43[magnitude] * quarter + smallRounding) >> smallShift);
        else
            value = mp3detail::dequantLine(magnitude, whole, quarter);
        outOr |= value;
        destination[i] = x < 0 ? -static_cast<int>(value) : static_cast<int>(value);
    }
    return outOr;
}

}  // namespace

int fastDequantBlock(const int* source, int* destination, int count, int exponent) {
    uint32_t ignored = 0;
    return static_cast<int>(dequantRun(source, destination, count, exponent, &ignored));
}

int MP3DequantChannel(int* lines, int* nonZeroBound, mp3DecodeContext* context, int granule, int channel) {
    const mp3GranuleInfo& gi = context->granuleInfo[granule][channel];
    const uint8_t* sf = context->scaleFactors[granule][channel];
    const int32_t* row = context->sfBandRow;
    mp3BandInfo& info = context->bandInfo[channel];
    const int base = 210 - gi.global_gain + ((context->mode_extension & 2) ? 2 : 0);
    const int step = gi.scalefac_scale ? 4 : 2;
    const bool isShort = gi.block_type == BlockTypeShort;
    const bool mixed = isShort && gi.mixed_block_flag;
    int bound = *nonZeroBound;
    const int countOneStart = 2 * gi.big_values;  // the Huffman stage writes only -1, 0, 1 from here
    uint32_t outOr = 0;

    info.lastLongBand = NoBand;
    const int longBands = isShort ? (mixed ? MixedLongBands : 0) : 22;
    for (int band = 0; band < longBands && row[band] < bound; ++band) {
        const int from = row[band];
        const int to = std::min<int>(row[band + 1], bound);
        const int pre = gi.preflag ? preTab[band] : 0;
        uint32_t any = 0;
        outOr |= dequantRun(lines + from, lines + from, to - from, base + step * (sf[MP3ScaleFactorsLong + band] + pre), &any,
                            from >= countOneStart);
        if (any) info.lastLongBand = band;
    }

    if (!isShort) {
        info.bandType = 0;
        for (int w = 0; w < 3; ++w) info.lastShortBand[w] = NoBand;
        info.lastShortBandMax = NoBand;
    } else {
        const int firstShort = mixed ? MixedShortStart : 0;
        const int32_t* shortRow = row + MP3SfBandShortStart;
        info.bandType = mixed ? 2 : 1;
        for (int w = 0; w < 3; ++w) info.lastShortBand[w] = firstShort - 1;
        int reordered[576];  // one short band of three windows (at most 3 x 66 lines at 48 kHz)
        int band = firstShort;
        for (; band < 13 && 3 * shortRow[band] < bound; ++band) {
            const int start = 3 * shortRow[band];
            const int width = shortRow[band + 1] - shortRow[band];
            for (int w = 0; w < 3; ++w) {
                const int exponent = base + gi.subblock_gain[w] + step * sf[MP3ScaleFactorsShort + band * 3 + w];
                uint32_t any = 0;
                int* window = lines + start + w * width;
                outOr |= dequantRun(window, window, width, exponent, &any, start + w * width >= countOneStart);
                if (any) info.lastShortBand[w] = band;
                for (int f = 0; f < width; ++f) reordered[3 * f + w] = window[f];
            }
            std::memcpy(lines + start, reordered, sizeof(int) * static_cast<size_t>(3 * width));
        }
        if (band > firstShort) bound = std::max(bound, 3 * static_cast<int>(shortRow[band]));
        info.lastShortBandMax = std::max({info.lastShortBand[0], info.lastShortBand[1], info.lastShortBand[2]});
    }
    *nonZeroBound = std::min(bound, Lines);
    return mp3GuardBits(outOr);
}

namespace {

// Applies the intensity factors of position p to lines [from, to) stepping by `stride`.
void intensityLines(int* left, int* right, int from, int to, int stride, int position, bool midSide) {
    int32_t kLeft, kRight;
    if (position >= 7) {  // invalid position: the band keeps mid/side (or left/right) coding
        kLeft = 1 << 30;
        kRight = midSide ? 1 << 30 : 0;
    } else {
        const int column = midSide ? 1 : 0;
        kLeft = IntensityScaleFactorMPEG1[position][column];
        kRight = IntensityScaleFactorMPEG1[6][column] - kLeft;
    }
    for (int i = from; i < to; i += stride) {
        const int64_t x = left[i];
        left[i] = saturate32((x * kLeft + (1 << 29)) >> 30);
        right[i] = saturate32((x * kRight + (1 << 29)) >> 30);
    }
}

void intensityStereo(mp3DecodeContext* context, int granule, int* left, int* right, bool midSide) {
    const mp3GranuleInfo& gi = context->granuleInfo[granule][1];
    const uint8_t* sf = context->scaleFactors[granule][1];
    const int32_t* row = context->sfBandRow;
    const mp3BandInfo& info = context->bandInfo[1];
    if (gi.block_type != BlockTypeShort) {
        for (int band = info.lastLongBand + 1; band < 22; ++band) {
            const int position = sf[MP3ScaleFactorsLong + std::min(band, 20)];
            intensityLines(left, right, row[band], row[band + 1], 1, position, midSide);
        }
        return;
    }
    const int32_t* shortRow = row + MP3SfBandShortStart;
    const bool mixed = gi.mixed_block_flag != 0;
    const int firstShort = mixed ? MixedShortStart : 0;
    for (int w = 0; w < 3; ++w) {
        for (int band = std::max(info.lastShortBand[w] + 1, firstShort); band < 13; ++band) {
            const int position = sf[MP3ScaleFactorsShort + std::min(band, 11) * 3 + w];
            intensityLines(left, right, 3 * shortRow[band] + w, 3 * shortRow[band + 1], 3, position, midSide);
        }
    }
    if (mixed && info.lastShortBandMax < firstShort) {
        for (int band = info.lastLongBand + 1; band < MixedLongBands; ++band)
            intensityLines(left, right, row[band], row[band + 1], 1, sf[MP3ScaleFactorsLong + band], midSide);
    }
}

uint32_t orOfMagnitudes(const int* lines, int count) {
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) result |= static_cast<uint32_t>(std::abs(lines[i]));
    return result;
}

}  // namespace

void MP3Dequantize(mp3DecodeContext* context, int granule) {
    for (int ch = 0; ch < context->channels; ++ch) {
        int* lines = context->spectrum + ch * MP3SpectrumStride;
        context->dequantGuardBits[ch] = MP3DequantChannel(lines, &context->nonZeroBound[ch], context, granule, ch);
    }
    if (context->channels != 2 || context->mode_extension == 0) return;

    int* left = context->spectrum;
    int* right = context->spectrum + MP3SpectrumStride;
    const bool midSide = (context->mode_extension & 2) != 0;
    const bool intensity = (context->mode_extension & 1) != 0;
    // Intensity lines lie below the left channel's bound, so the larger bound covers every line.
    const int used = std::max(context->nonZeroBound[0], context->nonZeroBound[1]);
    if (midSide) {
        for (int i = 0; i < used; ++i) {
            const int64_t mid = left[i];
            const int64_t side = right[i];
            left[i] = saturate32(mid + side);
            right[i] = saturate32(mid - side);
        }
    }
    if (intensity) intensityStereo(context, granule, left, right, midSide);
    context->nonZeroBound[0] = context->nonZeroBound[1] = used;
    context->dequantGuardBits[0] = mp3GuardBits(orOfMagnitudes(left, used));
    context->dequantGuardBits[1] = mp3GuardBits(orOfMagnitudes(right, used));
}
