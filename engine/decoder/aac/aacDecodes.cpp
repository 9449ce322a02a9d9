// Element parsing of AAC raw data blocks: element headers, ics_info, section data, scale
// factors, pulse, TNS and gain control side information, and spectral data.
//
// The reader reads zeros past the block's end; each step checks its budget at its end, so a
// truncated block fails where it overran. Every index written here is bounded by a field width
// (max_sfb, group counts, filter counts) that the array sizes in aacDecoderContext.h cover.
#include <cmath>
#include <cstring>

#include "decoder/aac/aacChannelLayout.h"
#include "decoder/aac/aacHuffmanLookup.h"
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"

namespace Fulgor::aac {

// Parses the elements of a raw data block and leaves the results in the shared aacDecoderContext.
// AACDecodeNextElement reads an element's id and header; data, program and fill elements are
// consumed whole, while for a channel or coupling element the reader stops where
// AACDecodeNoiselessData must continue, once per channel. That call reads sections first, because
// the codebooks decide which bands have scale factors and how the spectrum is coded.
// AACDecodeCouplingGains comes after a coupling element's channel data, since it needs those
// codebooks and window groups. Band arrays are packed as group * maxSFB + band.
const uint16_t* bandOffsets(int sampleRateIndex, bool shortWindows) {
    return shortWindows ? AACSFBandShort + AACSFBandShortOffsets[sampleRateIndex]
                        : AACSFBandLong + AACSFBandLongOffsets[sampleRateIndex];
}

namespace {

inline constexpr int kMaxSampleRateIndex = 11;

// Windows per group, location-code widths of window 0 and of the others, per window sequence.
struct GainBits {
    uint8_t windows, firstWidth, otherWidth;
};
constexpr GainBits gainBits[4] = {{1, 5, 5}, {2, 4, 2}, {8, 2, 2}, {2, 4, 5}};

}  // namespace

namespace {

// Only moves the reader past the data; nothing is kept. An adjustment costs 4 bits plus a location
// code whose width depends on the window: in a long-start block, 3 adjustments in window 0 skip 3
// * (4 + 4) = 24 bits, and 3 in window 1 skip 3 * (4 + 2) = 18.
void skipGainControl(BitReader& r, int windowSequence) {
    const int maxBand = int(r.read(2));
    const GainBits& g = gainBits[windowSequence & 3];
    for (int band = 0; band < maxBand; band++) {
        for (int w = 0; w < g.windows; w++) {
            const int adjust = int(r.read(3));
            r.skip(adjust * (4 + (w == 0 ? g.firstWidth : g.otherWidth)));
        }
    }
}

// Expands run-length coded sections into one codebook per band. Sections restart in each window
// group and must fill it exactly up to maxSFB.
bool readSectionData(BitReader& r, const ICSInfoStruct& ics, uint8_t* codebooks) {
    const bool shortWindows = ics.windowSequence == kEightShort;
    const int lengthBits = shortWindows ? 3 : 5;
    const int escape = (1 << lengthBits) - 1;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        int band = 0;
        while (band < ics.maxSFB) {
            // This check also guarantees an end: a section may have length 0, and the zeros read
            // past the block would yield such sections forever without advancing band.
            if (r.position() + 4 + lengthBits > r.limit()) return false;
            const int book = int(r.read(4));
            int length = 0;
            for (;;) {
                if (r.position() + lengthBits > r.limit()) return false;
                const int part = int(r.read(lengthBits));
                length += part;
                // An all-ones part means that another part follows. With 5-bit parts, 31 then 4
                // gives 35 bands, and a section of exactly 31 bands is coded as 31 then 0.
                if (part != escape) break;
            }
            // Rejecting a section that runs past its group keeps the writes below inside the
            // codebook array.
            if (length > ics.maxSFB - band) return false;
            for (int b = band; b < band + length; b++) codebooks[g * ics.maxSFB + b] = uint8_t(book);
            band += length;
        }
    }
    return true;
}

// Three running values share one pass: spectral scale factors starting at globalGain, intensity
// positions starting at 0 and noise energies starting at globalGain - 90. Each code is a
// difference to the last value of its own kind, so a noise band between two spectral bands does
// not disturb their chain. The chains carry on across window groups. Overruns are not reported
// here; AACDecodeNoiselessData checks at its end.
void readScaleFactors(BitReader& r, const ICSInfoStruct& ics, int globalGain, const uint8_t* codebooks,
                      int16_t* scaleFactors) {
    BitCache bits(r);
    int scaleFactor = globalGain;
    int position = 0;
    int noiseEnergy = globalGain - 90;
    bool firstNoise = true;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        for (int b = 0; b < ics.maxSFB; b++) {
            const int i = g * ics.maxSFB + b;
            switch (codebooks[i]) {
                // These bands have no code in the stream; reading one would shift everything after
                // it.
                case 0: case 12:
                    scaleFactors[i] = 0;
                    break;
                case 13:
                    if (firstNoise) {
                        bits.fill();
                        // The first noise band holds a plain 9-bit number offset by 256 instead of
                        // a Huffman code. With globalGain 150 and a field of 300, the energy is 60
                        // + 300 - 256 = 104.
                        noiseEnergy += int(bits.peek32() >> 23) - 256;
                        bits.skip(9);
                        firstNoise = false;
                    } else {
                        noiseEnergy += decodeScaleFactor(bits);
                    }
                    scaleFactors[i] = int16_t(noiseEnergy);
                    break;
                case 14: case 15:
                    position += decodeScaleFactor(bits);
                    scaleFactors[i] = int16_t(position);
                    break;
                default:
                    scaleFactor += decodeScaleFactor(bits);
                    scaleFactors[i] = int16_t(scaleFactor);
                    break;
            }
        }
    }
    // The cache reads ahead on its own, so the reader's position is only right for the pulse data
    // once this has run.
    bits.commit(r);
}

// The count is 1 to 4, matching the arrays. Without the present flag the other fields keep values
// of an earlier block and must not be used.
void readPulse(BitReader& r, PulseInfo& pulse) {
    pulse.present = uint8_t(r.read1());
    if (!pulse.present) return;
    pulse.count = uint8_t(r.read(2) + 1);
    pulse.startBand = uint8_t(r.read(6));
    for (int i = 0; i < pulse.count; i++) {
        pulse.offset[i] = uint8_t(r.read(5));
        pulse.amplitude[i] = uint8_t(r.read(4));
    }
}

// Filters are numbered through all windows, and their coefficients are packed one after another. A
// long block has at most 3 filters and a short one at most 1 in each of 8 windows, so the arrays
// of 8 suffice.
bool readTns(BitReader& r, const ICSInfoStruct& ics, TNSInfo& tns) {
    tns.present = uint8_t(r.read1());
    if (!tns.present) return true;
    const bool shortWindows = ics.windowSequence == kEightShort;
    const int windows = shortWindows ? 8 : 1;
    const int filtBits = shortWindows ? 1 : 2;
    const int lengthBits = shortWindows ? 4 : 6;
    const int orderBits = shortWindows ? 3 : 5;
    int filter = 0;
    int coefCount = 0;
    for (int w = 0; w < windows; w++) {
        tns.numFilters[w] = uint8_t(r.read(filtBits));
        if (tns.numFilters[w] == 0) continue;
        tns.coefResolution[w] = uint8_t(r.read1() ? 4 : 3);
        for (int f = 0; f < tns.numFilters[w]; f++, filter++) {
            tns.length[filter] = uint8_t(r.read(lengthBits));
            tns.order[filter] = uint8_t(r.read(orderBits));
            // A filter of order 0 has neither direction nor coefficients in the stream, but it
            // keeps its number and its length.
            if (tns.order[filter] == 0) continue;
            tns.direction[filter] = uint8_t(r.read1());
            // A set bit means that the coefficients are sent one bit narrower than their
            // resolution, so the width is 2 to 4 bits.
            const int bits = tns.coefResolution[w] - int(r.read1());
            // Three long filters of order 31 would need 93 entries; the limit keeps the total at
            // 63 or less.
            if (coefCount + tns.order[filter] >= 64) return false;
            for (int k = 0; k < tns.order[filter]; k++) {
                int v = int(r.read(bits));
                // Sign extension: with 3 bits, a raw 6 has its top bit set and becomes 6 - 8 = -2.
                if (v & (1 << (bits - 1))) v -= 1 << bits;
                tns.coef[coefCount++] = int8_t(v);
            }
        }
    }
    return true;
}

// step^-exponent, kept within float range for any accumulated exponent.
float gainOf(double step, int exponent) {
    // The step is given as a base-2 logarithm: step 0.25 with exponent 4 gives power -1, a gain of
    // 0.5.
    double power = -step * exponent;
    if (power > 60.0) power = 60.0;
    if (power < -60.0) power = -60.0;
    return float(std::exp2(power));
}

// Coupling element header up to its channel stream: the targets with the gain list each of their
// channels uses (a pair coupled with neither flag set uses one list for both), then domain, gain
// sign and scale.
void readCouplingHeader(BitReader& r, aacDecoderContext& ctx) {
    CouplingInfo& cc = ctx.coupling;
    // Cleared before the targets are overwritten, so that an earlier element is not applied with
    // this one's targets.
    cc.pending = 0;
    ctx.elementTag = int32_t(r.read(4));
    cc.independent = uint8_t(r.read1());
    cc.targetCount = uint8_t(r.read(3) + 1);
    int lists = 0;
    // The variable lists is the number of the next free gain list. A pair with both flags set
    // followed by a single channel takes lists 0 and 1, then 2, for a total of 3. Eight pairs with
    // two lists each reach 16, which is kAacMaxGainLists.
    for (int t = 0; t < cc.targetCount; t++) {
        cc.targetIsPair[t] = uint8_t(r.read1());
        cc.targetTag[t] = uint8_t(r.read(4));
        cc.leftList[t] = int8_t(lists);
        cc.rightList[t] = -1;
        if (cc.targetIsPair[t]) {
            const bool left = r.read1() != 0, right = r.read1() != 0;
            if (left && right) {
                cc.rightList[t] = int8_t(++lists);
            } else if (right) {
                cc.leftList[t] = -1;
                cc.rightList[t] = int8_t(lists);
            } else if (!left) {
                cc.rightList[t] = int8_t(lists);
            }
        }
        lists++;
    }
    cc.gainLists = uint8_t(lists);
    cc.afterTns = uint8_t(r.read1());
    cc.gainSign = uint8_t(r.read1());
    cc.gainScale = uint8_t(r.read(2));
}

}  // namespace

bool AACDecodeCouplingGains(aacDecoderContext& ctx, BitReader& r) {
    CouplingInfo& cc = ctx.coupling;
    const ICSInfoStruct& ics = ctx.icsInfo[0];
    // Copied because later elements of the block overwrite icsInfo[0] while this coupling may
    // still be pending.
    cc.ics = ics;
    const int bands = ics.numWindowGroups * ics.maxSFB;
    if (bands > kAacMaxGainBands) return false;
    const uint8_t* books = ctx.sectionCodebooks[0];
    // One gain step is 2^(1/8), 2^(1/4), 2^(1/2) or 2; a gain element e scales by step^-e.
    const double step = double(1 << cc.gainScale) / 8.0;
    for (int list = 0; list < cc.gainLists; list++) {
        float* gain = cc.gain[list];
        cc.commonGain[list] = 1.0f;
        if (list == 0) {  // the element's own scale factors set its level for the first list
            for (int i = 0; i < bands; i++) gain[i] = books[i] ? 1.0f : 0.0f;
            continue;
        }
        // An independent element has no flag bit in the stream; the short circuit keeps one from
        // being read.
        const bool common = cc.independent || r.read1();
        if (common) {
            const float value = gainOf(step, AACDecodeOneScaleFactor(r));
            cc.commonGain[list] = value;
            for (int i = 0; i < bands; i++) gain[i] = books[i] ? value : 0.0f;
            continue;
        }
        // Gain codes are differences within one list, so the sum starts again at 0 for each list.
        // Bands of book 0 have no code and leave it unchanged.
        int element = 0;
        for (int i = 0; i < bands; i++) {
            if (!books[i]) {
                gain[i] = 0.0f;
                continue;
            }
            element += AACDecodeOneScaleFactor(r);
            int exponent = element;
            float sign = 1.0f;
            if (cc.gainSign) {  // the lowest bit carries the sign
                // Example: element 5 is odd, so the sign is negative and the exponent is 2; with
                // step 0.25 the gain is -2^-0.5, about -0.707.
                if (element & 1) sign = -1.0f;
                exponent = element >> 1;
            }
            gain[i] = sign * gainOf(step, exponent);
        }
    }
    return !r.overrun();
}

void AACDecodeICSInfo(BitReader& r, ICSInfoStruct& ics, int sampleRateIndex) {
    r.skip(1);  // reserved
    ics.windowSequence = uint8_t(r.read(2));
    ics.windowShape = uint8_t(r.read1());
    if (ics.windowSequence == kEightShort) {
        ics.maxSFB = uint8_t(r.read(4));
        const uint32_t grouping = r.read(7);
        ics.numWindowGroups = 1;
        ics.windowGroupLength[0] = 1;
        // Each bit stands for one of windows 1 to 7, highest first: 1 joins the window to the
        // current group, 0 opens a new one. The bits 1101100 give groups of 3, 3, 1 and 1. The
        // lengths always add up to 8, which the short spectrum relies on to cover all its windows.
        for (int bit = 6; bit >= 0; bit--) {
            if (grouping & (1u << bit)) {
                ics.windowGroupLength[ics.numWindowGroups - 1]++;
            } else {
                ics.windowGroupLength[ics.numWindowGroups++] = 1;
            }
        }
    } else {
        ics.maxSFB = uint8_t(r.read(6));
        ics.numWindowGroups = 1;
        ics.windowGroupLength[0] = 1;
        if (r.read1()) {  // predictor data: parsed past, prediction is not part of LC
            if (r.read1()) r.skip(5);
            const int limit = predictorSFBMax[sampleRateIndex];
            // There is one flag per band, but only up to the rate's limit, so the smaller count is
            // skipped.
            r.skip(ics.maxSFB < limit ? ics.maxSFB : limit);
        }
    }
}

// Returns false only on overrun. The end element returns true as well, so the caller has to look
// at elementId to stop.
bool AACDecodeNextElement(aacDecoderContext& ctx, BitReader& r) {
    ctx.previousElementId = ctx.elementId;
    ctx.elementId = int32_t(r.read(3));
    // Reset for each element; otherwise a single channel after a pair with a common window would
    // skip its own ics_info.
    ctx.commonWindow = 0;
    switch (ctx.elementId) {
        case kElementSCE:
        case kElementLFE:
            ctx.elementTag = int32_t(r.read(4));
            break;
        case kElementCPE: {
            ctx.elementTag = int32_t(r.read(4));
            ctx.commonWindow = int32_t(r.read1());
            if (ctx.commonWindow) {
                ICSInfoStruct& ics = ctx.icsInfo[0];
                AACDecodeICSInfo(r, ics, ctx.sampleRateIndex);
                ctx.msMaskPresent = int32_t(r.read(2));
                if (ctx.msMaskPresent == 1) {
                    // The loop only sets bits, so flags of an earlier pair have to go first.
                    std::memset(ctx.msUsed, 0, sizeof ctx.msUsed);
                    for (int g = 0; g < ics.numWindowGroups; g++) {
                        for (int b = 0; b < ics.maxSFB; b++) {
                            const int bit = g * ics.maxSFB + b;
                            // With maxSFB 10, band 3 of group 2 is bit 23, held in byte 2 as bit
                            // 7.
                            if (r.read1()) ctx.msUsed[bit >> 3] = uint8_t(ctx.msUsed[bit >> 3] | (1u << (bit & 7)));
                        }
                    }
                }
            }
            break;
        }
        case kElementCCE:
            readCouplingHeader(r, ctx);
            break;
        case kElementDSE: {
            r.skip(4);
            const bool align = r.read1() != 0;
            int count = int(r.read(8));
            if (count == 255) count += int(r.read(8));
            // Alignment follows the count fields, because the padding lies between them and the
            // data bytes.
            if (align) r.byteAlign();
            r.skipBytes(count);
            break;
        }
        case kElementPCE:
            ctx.streamProgramRead = AACReadProgramConfig(r, ctx.streamProgram);
            break;
        case kElementFIL: {
            int count = int(r.read(4));
            // The escape adds its byte less one: 15 followed by 20 gives 34 bytes, and the largest
            // count is 269, which fits fillPayload.
            if (count == 15) count += int(r.read(8)) - 1;
            ctx.fillCount = count;
            for (int i = 0; i < count; i++) ctx.fillPayload[i] = uint8_t(r.read(8));
            ctx.fillExtensionType = count > 0 ? ctx.fillPayload[0] >> 4 : 0;
            if (ctx.fillExtensionType == 13 || ctx.fillExtensionType == 14) ctx.sbrPresent = true;
            break;
        }
        default:
            break;  // END
    }
    return !r.overrun();
}

bool AACDecodeNoiselessData(aacDecoderContext& ctx, BitReader& r, int ch) {
    const int globalGain = int(r.read(8));
    // With a common window the element header has already supplied the ics_info, and reading
    // another would lose the position in the stream.
    if (!(ctx.commonWindow && ch == 1) && !ctx.commonWindow) AACDecodeICSInfo(r, ctx.icsInfo[ch], ctx.sampleRateIndex);
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    if (!readSectionData(r, ics, ctx.sectionCodebooks[ch])) return false;
    readScaleFactors(r, ics, globalGain, ctx.sectionCodebooks[ch], ctx.scaleFactors[ch]);
    // Has to precede the spectrum: the long decoder adds the pulses and chooses its dequantisation
    // by their presence.
    readPulse(r, ctx.pulse[ch]);
    if (!readTns(r, ics, ctx.tns[ch])) return false;
    if (r.read1()) skipGainControl(r, ics.windowSequence);
    const bool ok = ics.windowSequence == kEightShort ? AACDecodeSpectrumShort(ctx, r, ch)
                                                      : AACDecodeSpectrumLong(ctx, r, ch);
    return ok && !r.overrun();
}

namespace {

// Whether every coded band's scale factor lies in 0..255, so that its values can be dequantised
// as they are read.
bool scaleFactorsInRange(const uint8_t* books, const int16_t* scaleFactors, int bands) {
    // Only books 1 to 11 count. Noise and intensity bands store energies and positions in the same
    // array, and a negative one there is no obstacle.
    for (int i = 0; i < bands; i++)
        if (books[i] >= 1 && books[i] <= 11 && (scaleFactors[i] < 0 || scaleFactors[i] > 255)) return false;
    return true;
}

// Runs of one book collected over consecutive bands, decoded together when the book changes.
class RunList {
public:
    RunList(BitReader& reader, bool dequantize) : reader_(reader), dequantize_(dequantize) {}

    // Adds a band of `book` (a coded book or not): false when decoding failed.
    [[nodiscard]] bool add(int book, int32_t* out, int width, int scaleFactor) {
        // Pending runs are decoded under the old book before book_ changes, which also keeps the
        // reader in stream order.
        if (book != book_ && !flush()) return false;
        book_ = book;
        if (book >= 1 && book <= 11) {
            runs_[count_++] = SpectrumRun{out, width, scaleFactor};
            if (count_ == kCapacity) return flush();
        } else {
            // Bands without coded values take no bits, but must not keep numbers from an earlier
            // block.
            std::memset(out, 0, sizeof(int32_t) * size_t(width));
        }
        return true;
    }
    // Callers must flush after their last band, as nothing else decodes the remaining runs. With
    // no runs pending it succeeds without reading.
    [[nodiscard]] bool flush() {
        const int n = count_;
        count_ = 0;
        return n == 0 || AACUnpackSpectrumRuns(book_, reader_, runs_, n, dequantize_);
    }

private:
    static constexpr int kCapacity = 64;
    BitReader& reader_;
    bool dequantize_;
    int book_ = 0;
    int count_ = 0;
    SpectrumRun runs_[kCapacity];
};

}  // namespace

bool AACDecodeSpectrumLong(aacDecoderContext& ctx, BitReader& r, int ch) {
    if (ctx.sampleRateIndex > kMaxSampleRateIndex) return false;
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, false);
    int32_t* coef = ctx.coef[ch];
    const uint8_t* books = ctx.sectionCodebooks[ch];
    const int16_t* scaleFactors = ctx.scaleFactors[ch];
    // Pulses add to the quantised values: with them, dequantisation stays a later step.
    const bool inPlace = !ctx.pulse[ch].present && scaleFactorsInRange(books, scaleFactors, ics.maxSFB);
    ctx.dequantizedInPlace[ch] = uint8_t(inPlace);
    RunList runs(r, inPlace);
    for (int b = 0; b < ics.maxSFB; b++) {
        const int start = offsets[b];
        const int width = offsets[b + 1] - start;
        // maxSFB can be as large as 63, beyond the rate's last band. There the next offset is 0,
        // the width is negative and decoding fails before that band is written.
        if (width <= 0) return runs.flush() && false;
        if (!runs.add(books[b], coef + start, width, scaleFactors[b])) return false;
    }
    if (!runs.flush()) return false;
    const int end = offsets[ics.maxSFB];
    // Clears everything above the last transmitted band; with maxSFB 0 that is the whole spectrum.
    std::memset(coef + end, 0, sizeof(int32_t) * size_t(1024 - end));

    const PulseInfo& pulse = ctx.pulse[ch];
    if (pulse.present) {
        int k = offsets[pulse.startBand];
        for (int i = 0; i < pulse.count; i++) {
            k += pulse.offset[i];
            if (k >= 1024) break;  // beyond the spectrum: ignored
            // The amplitude moves a value away from zero: with amplitude 3, 7 becomes 10 and -7
            // becomes -10. A zero goes negative, to -3.
            if (coef[k] > 0) {
                coef[k] += pulse.amplitude[i];
            } else {
                coef[k] -= pulse.amplitude[i];
            }
        }
    }
    return true;
}

// Writes eight windows of 128 coefficients each, in window order. The stream instead interleaves a
// group's windows band by band, so each run is directed to its own window.
bool AACDecodeSpectrumShort(aacDecoderContext& ctx, BitReader& r, int ch) {
    if (ctx.sampleRateIndex > kMaxSampleRateIndex) return false;
    const ICSInfoStruct& ics = icsFor(ctx, ch);
    int32_t* coef = ctx.coef[ch];
    ctx.dequantizedInPlace[ch] = 0;
    if (ics.maxSFB == 0) {
        std::memset(coef, 0, sizeof(int32_t) * 1024);
        return true;
    }
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, true);
    const uint8_t* books = ctx.sectionCodebooks[ch];
    const int16_t* scaleFactors = ctx.scaleFactors[ch];
    const bool inPlace = scaleFactorsInRange(books, scaleFactors, ics.numWindowGroups * ics.maxSFB);
    ctx.dequantizedInPlace[ch] = uint8_t(inPlace);
    RunList runs(r, inPlace);
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        const int groupLength = ics.windowGroupLength[g];
        for (int b = 0; b < ics.maxSFB; b++) {
            const int start = offsets[b];
            const int width = offsets[b + 1] - start;
            if (width <= 0) return runs.flush() && false;
            const int i = g * ics.maxSFB + b;
            // All windows of a group share the band's book and scale factor. In a group that
            // starts at window 3, its second window with a band start of 8 writes from (3 + 1) *
            // 128 + 8 = 520.
            for (int w = 0; w < groupLength; w++)
                if (!runs.add(books[i], coef + (window + w) * 128 + start, width, scaleFactors[i])) return false;
        }
        if (!runs.flush()) return false;
        const int end = offsets[ics.maxSFB];
        for (int w = 0; w < groupLength; w++) {
            std::memset(coef + (window + w) * 128 + end, 0, sizeof(int32_t) * size_t(128 - end));
        }
        window += groupLength;
    }
    return true;
}

}  // namespace Fulgor::aac
