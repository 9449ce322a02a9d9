/*
 * Turns the bits of one SBR payload into dequantised envelope and noise values in an sbrContext.
 * sbrReadExtensionData reads the optional header, rebuilds the band tables when the header
 * changed, and then hands over to the reader for one channel or for a pair. In both readers the
 * time grid comes first, because its envelope and noise floor counts decide how many flags and
 * Huffman values follow. Raw integers go into each channel's envelope and noise arrays; a last
 * step turns them into floats, per channel or jointly for a coupled pair. Time-direction deltas
 * build on the values kept from the previous frame.
 */
#include "decoder/sbr/sbrPayload.h"

#include <algorithm>
#include <cstring>

#include "decoder/sbr/ps.h"
#include "decoder/sbr/sbrTables.h"

namespace Fulgor::sbr {

namespace {

// Bits needed for the grid pointer, indexed by the number of envelopes plus one: the base-2
// logarithm rounded up, so 4 envelopes look up entry 5 and read 3 bits.
constexpr unsigned char log2Table[10] = {0, 0, 1, 2, 2, 3, 3, 3, 3, 4};
constexpr int huffmanMaxDepth = 32;  // longer than any codeword of the books

// Gives each of the six fields its own byte, so one integer comparison finds any change that needs
// new band tables. Amplitude resolution and the limiter settings are left out, so a change in
// those alone causes no reset.
uint64_t packHeader(const SbrHeaderFields& h) {
    return uint64_t{h.startFreq} | uint64_t{h.stopFreq} << 8 | uint64_t{h.freqScale} << 16 |
           uint64_t{h.alterScale} << 24 | uint64_t{h.xoverBand} << 32 | uint64_t{h.noiseBands} << 40;
}

// Walks a tree stored as pairs: entries 2 * node and 2 * node + 1 are the branches for a 0 and a 1
// bit. A negative entry is a leaf, and adding the bias gives the signed delta. The depth limit
// ends the walk on damaged data, which then yields 0.
int huffDecode(bitfile* bf, const signed char* tree) {
    int node = 0;
    for (int depth = 0; depth < huffmanMaxDepth; ++depth) {
        const int entry = tree[2 * node + static_cast<int>(get1Bit(bf))];
        if (entry < 0) return entry + sbrHuffmanLeafBias;
        node = entry;
    }
    return 0;
}

// The standard's sbr_grid, borders stored in QMF slots (two per SBR time slot).
bool getGrid(bitfile* bf, SbrChannelData& ch) {
    // Borders and resolutions are gathered in locals and reach ch only once the whole grid is
    // accepted, so a rejected grid leaves the channel's earlier one in force.
    const unsigned char savedClass = ch.frameClass, savedLE = ch.numEnvelopes, savedLQ = ch.numNoiseFloors;
    auto fail = [&] {
        ch.frameClass = savedClass;
        ch.numEnvelopes = savedLE;
        ch.numNoiseFloors = savedLQ;
        return false;
    };
    int borders[sbrMaxEnvelopes + 1] = {};
    unsigned char freqRes[sbrMaxEnvelopes] = {};
    int numEnvelopes = 1;
    unsigned pointer = 0;
    const unsigned frameClass = getBits(bf, 2);
    switch (frameClass) {
        case FIXFIX: {
            const unsigned tmp = getBits(bf, 2);
            // The two bits stand for 1, 2, 4 or 8 envelopes, and 8 is cut to 4. With 4 envelopes
            // the borders below become 0, 4, 8, 12 and 16.
            numEnvelopes = std::min(1 << tmp, 4);
            const unsigned res = get1Bit(bf);
            for (int l = 0; l < numEnvelopes; ++l) {
                freqRes[l] = static_cast<unsigned char>(res);
                borders[l] = 16 * l / numEnvelopes;
            }
            borders[numEnvelopes] = 16;
            break;
        }
        case FIXVAR: {
            // The last border is variable, 16 to 19, and the inner ones are found backwards from
            // it in steps of 2 to 8. With an end of 17 and steps 4 and 6 the borders are 0, 7, 13,
            // 17. A negative border is refused, since it could not be stored in the unsigned tE.
            const int varBord1 = static_cast<int>(getBits(bf, 2));
            const int numRel1 = static_cast<int>(getBits(bf, 2));
            numEnvelopes = numRel1 + 1;
            borders[0] = 0;
            borders[numEnvelopes] = 16 + varBord1;
            for (int i = 0; i < numRel1; ++i) {
                const int rel = 2 * static_cast<int>(getBits(bf, 2)) + 2;
                borders[numEnvelopes - 1 - i] = borders[numEnvelopes - i] - rel;
                if (borders[numEnvelopes - 1 - i] < 0) return fail();
            }
            pointer = getBits(bf, log2Table[numEnvelopes + 1]);
            // In this class the resolution flags arrive last envelope first, the same direction as
            // the steps above.
            for (int l = numEnvelopes - 1; l >= 0; --l) freqRes[l] = static_cast<unsigned char>(get1Bit(bf));
            break;
        }
        case VARFIX: {
            const int varBord0 = static_cast<int>(getBits(bf, 2));
            const int numRel0 = static_cast<int>(getBits(bf, 2));
            numEnvelopes = numRel0 + 1;
            borders[0] = varBord0;
            borders[numEnvelopes] = 16;
            for (int i = 0; i < numRel0; ++i) {
                borders[i + 1] = borders[i] + 2 * static_cast<int>(getBits(bf, 2)) + 2;
                if (borders[i + 1] >= 20) return fail();
            }
            pointer = getBits(bf, log2Table[numEnvelopes + 1]);
            for (int l = 0; l < numEnvelopes; ++l) freqRes[l] = static_cast<unsigned char>(get1Bit(bf));
            break;
        }
        default: {  // VARVAR
            const int varBord0 = static_cast<int>(getBits(bf, 2));
            const int varBord1 = static_cast<int>(getBits(bf, 2));
            const int numRel0 = static_cast<int>(getBits(bf, 2));
            const int numRel1 = static_cast<int>(getBits(bf, 2));
            numEnvelopes = std::min(numRel0 + numRel1 + 1, sbrMaxEnvelopes);
            // Both lists of steps are read in full before any border is placed, so the reader
            // stays in step with the bitstream even if the envelope count was clamped.
            int rel0[3], rel1[3];
            for (int i = 0; i < numRel0; ++i) rel0[i] = 2 * static_cast<int>(getBits(bf, 2)) + 2;
            for (int i = 0; i < numRel1; ++i) rel1[i] = 2 * static_cast<int>(getBits(bf, 2)) + 2;
            borders[0] = varBord0;
            borders[numEnvelopes] = 16 + varBord1;
            for (int i = 0; i < numRel0 && i + 1 < numEnvelopes; ++i) {
                borders[i + 1] = borders[i] + rel0[i];
                if (borders[i + 1] >= 20) return fail();
            }
            for (int i = 0; i < numRel1 && numEnvelopes - 1 - i > 0; ++i) {
                borders[numEnvelopes - 1 - i] = borders[numEnvelopes - i] - rel1[i];
                if (borders[numEnvelopes - 1 - i] < 0) return fail();
            }
            // The pointer's width follows the transmitted counts, not the clamped number of
            // envelopes: counts of 1 and 2 look up entry 5 and read 3 bits.
            pointer = getBits(bf, log2Table[numRel0 + numRel1 + 2]);
            for (int l = 0; l < numEnvelopes; ++l) freqRes[l] = static_cast<unsigned char>(get1Bit(bf));
            break;
        }
    }
    ch.frameClass = static_cast<unsigned char>(frameClass);
    ch.pointer = static_cast<unsigned char>(pointer);
    ch.numEnvelopes = static_cast<unsigned char>(numEnvelopes);
    ch.numNoiseFloors = numEnvelopes == 1 ? 1 : 2;
    // Doubling turns SBR time slots into QMF slots: the nominal end 16 becomes 32, and the latest
    // possible end 19 becomes 38.
    for (int l = 0; l <= numEnvelopes; ++l) ch.tE[l] = static_cast<unsigned char>(2 * borders[l]);
    for (int l = 0; l < numEnvelopes; ++l) ch.freqRes[l] = freqRes[l];

    ch.tQ[0] = ch.tE[0];
    if (numEnvelopes == 1) {
        ch.tQ[1] = ch.tE[1];
    } else {
        // Index of the envelope border that separates the two noise floors. FIXFIX splits halfway;
        // the other classes take it from the pointer, counted from the front for VARFIX and from
        // the back otherwise. With 5 envelopes and pointer 3 that is border 2 for VARFIX and
        // border 3 for FIXVAR.
        int middle;
        if (frameClass == FIXFIX)
            middle = numEnvelopes / 2;
        else if (frameClass == VARFIX)
            middle = pointer == 0 ? 1 : pointer == 1 ? numEnvelopes - 1 : static_cast<int>(pointer) - 1;
        else
            middle = pointer < 2 ? numEnvelopes - 1 : numEnvelopes + 1 - static_cast<int>(pointer);
        // The pointer can hold more than the grid has borders: with 4 envelopes a pointer of 7
        // gives -2 for FIXVAR and 6 for VARFIX. Clamping keeps the index inside tE; at either
        // extreme one of the two noise floors is empty.
        if (middle < 1) middle = 0;
        if (middle > numEnvelopes) middle = numEnvelopes;
        ch.tQ[1] = ch.tE[middle];
        ch.tQ[2] = ch.tE[numEnvelopes];
    }
    return true;
}

// A flag of 0 means deltas along frequency and 1 means deltas from the previous envelope or noise
// floor. The counts must already be set by getGrid.
void getDirections(bitfile* bf, SbrChannelData& ch) {
    for (int l = 0; l < ch.numEnvelopes; ++l) ch.dfEnv[l] = static_cast<unsigned char>(get1Bit(bf));
    for (int l = 0; l < ch.numNoiseFloors; ++l) ch.dfNoise[l] = static_cast<unsigned char>(get1Bit(bf));
}

void getInvfModes(bitfile* bf, SbrChannelData& ch, int numNoiseBands) {
    for (int n = 0; n < numNoiseBands; ++n) ch.invfMode[n] = static_cast<unsigned char>(getBits(bf, 2));
}

// The value of band k of an envelope at resolution `res` taken from the previous envelope's
// values at resolution `prevRes`.
int16_t mappedPrevious(const SbrFrequencyTables& t, const int16_t* prev, int prevRes, int res, int k) {
    if (prevRes == res) return prev[k];
    if (res == 1) {  // low to high: the low band whose range holds the high band's start
        const int f = t.fTable[1][k];
        for (int j = 0; j < t.n[0]; ++j)
            if (t.fTable[0][j] <= f && f < t.fTable[0][j + 1]) return prev[j];
        // No low band holds the start, so the last one is used; the max keeps the index at 0 when
        // the table is empty.
        return prev[std::max(0, t.n[0] - 1)];
    }
    const int f = t.fTable[0][k];  // high to low: the high band that starts at the low band's start
    for (int j = 0; j < t.n[1]; ++j)
        if (t.fTable[1][j] == f) return prev[j];
    return 0;
}

void getEnvelope(bitfile* bf, sbrContext* ctx, int c, bool balance) {
    SbrChannelData& ch = ctx->channel[c];
    const SbrFrequencyTables& t = ctx->tables;
    // A single FIXFIX envelope always uses the fine resolution, whatever the header chose. The
    // result is kept per channel because dequantisation has to use the same choice.
    ch.ampRes = (ch.numEnvelopes == 1 && ch.frameClass == FIXFIX) ? 0 : ctx->ampRes;
    const bool fine = ch.ampRes == 0;
    const signed char* tBook;
    const signed char* fBook;
    int startBits;
    if (balance) {
        tBook = fine ? tHuffmanEnvbal_1_5dB : tHuffmanEnvbal_3_0dB;
        fBook = fine ? fHuffmanEnvbal_1_5dB : fHuffmanEnvbal_3_0dB;
        // Fine steps are half as large, so the start value needs one more bit to cover the same
        // range.
        startBits = fine ? 6 : 5;
    } else {
        tBook = fine ? tHuffmanEnv1_5dB : tHuffmanEnv3_0dB;
        fBook = fine ? fHuffmanEnv1_5dB : fHuffmanEnv3_0dB;
        startBits = fine ? 7 : 6;
    }
    // Balance values are coded at half scale and doubled here, for the start value as well as for
    // each delta; a coded 12 is stored as 24.
    const int shift = balance ? 1 : 0;
    for (int l = 0; l < ch.numEnvelopes; ++l) {
        const int res = ch.freqRes[l];
        const int n = std::min<int>(t.n[res], 64);
        int16_t* e = ch.envelope[l];
        if (ch.dfEnv[l] == 0) {
            // Along frequency only the first band is absolute and each later one adds a delta to
            // the running value. That value is held at 0 or above, so one bad delta cannot drag
            // the following bands negative.
            int value = static_cast<int>(getBits(bf, static_cast<unsigned>(startBits))) << shift;
            e[0] = static_cast<int16_t>(value);
            for (int k = 1; k < n; ++k) {
                value += huffDecode(bf, fBook) * (1 << shift);
                if (value < 0) value = 0;
                e[k] = static_cast<int16_t>(std::min(value, 32767));
            }
        } else {
            // The first envelope continues from the previous frame, later ones from the envelope
            // just decoded. The two may differ in resolution, so the old values are mapped onto
            // the current bands before the deltas are added.
            const int16_t* prev = l == 0 ? ch.prevEnvelope : ch.envelope[l - 1];
            const int prevRes = l == 0 ? ch.prevFreqRes : ch.freqRes[l - 1];
            int16_t mapped[64];
            for (int k = 0; k < n; ++k) mapped[k] = mappedPrevious(t, prev, prevRes, res, k);
            for (int k = 0; k < n; ++k) {
                // Multiplying instead of shifting keeps the scaling well defined for negative
                // deltas.
                const int value = mapped[k] + huffDecode(bf, tBook) * (1 << shift);
                e[k] = static_cast<int16_t>(std::clamp(value, -32768, 32767));
            }
        }
    }
}

void getNoise(bitfile* bf, sbrContext* ctx, int c, bool balance) {
    SbrChannelData& ch = ctx->channel[c];
    const int nQ = ctx->tables.nQ;
    const signed char* tBook = balance ? tHuffmanNoiseBal_3_0dB : tHuffmanNoise3_0dB;
    // Deltas along frequency share the 3 dB envelope books; only the time direction has books of
    // its own for noise.
    const signed char* fBook = balance ? fHuffmanEnvbal_3_0dB : fHuffmanEnv3_0dB;
    const int shift = balance ? 1 : 0;
    if (ch.numNoiseFloors > 2) ch.numNoiseFloors = 2;
    for (int l = 0; l < ch.numNoiseFloors; ++l) {
        int32_t* q = ch.noise[l];
        if (ch.dfNoise[l] == 0) {
            int value = static_cast<int>(getBits(bf, 5)) << shift;
            q[0] = value;
            for (int k = 1; k < nQ; ++k) {
                // Noise values are not clamped here. Out-of-range results are stored as they are,
                // and dequantisation turns them into zeros.
                value += huffDecode(bf, fBook) * (1 << shift);
                q[k] = value;
            }
        } else {
            const int32_t* prev = l == 0 ? ch.prevNoise : ch.noise[l - 1];
            for (int k = 0; k < nQ; ++k) q[k] = prev[k] + huffDecode(bf, tBook) * (1 << shift);
        }
    }
}

void getAddHarmonics(bitfile* bf, sbrContext* ctx, int c) {
    SbrChannelData& ch = ctx->channel[c];
    ch.addHarmonicFlag = static_cast<unsigned char>(get1Bit(bf));
    // Cleared before the flag is tested, so a payload without added harmonics does not inherit
    // those of the previous frame.
    std::memset(ch.addHarmonic, 0, sizeof ch.addHarmonic);
    if (ch.addHarmonicFlag)
        for (int k = 0; k < ctx->tables.n[1] && k < 64; ++k) ch.addHarmonic[k] = static_cast<unsigned char>(get1Bit(bf));
}

// At the fine resolution even values use the first 64 table entries and odd ones the next 64: e =
// 7 reads entry 3 + 64 = 67. Coarse values index the table directly. Anything negative or beyond
// the table gives 0.
float dequantEnvelope(int e, int ampRes) {
    const int index = ampRes ? e : e / 2 + 64 * (e & 1);
    if (e < 0 || (ampRes ? e : e / 2) > 63) return 0.0f;
    return dequantTab[index];
}

void envelopeNoiseDequant(sbrContext* ctx, int c) {
    // With coupling, channel 1 holds balances rather than levels, so neither channel can be
    // converted alone; unmapEnvelopeNoise does both together.
    if (ctx->coupling) return;
    SbrChannelData& ch = ctx->channel[c];
    const SbrFrequencyTables& t = ctx->tables;
    for (int l = 0; l < ch.numEnvelopes; ++l)
        for (int k = 0; k < t.n[ch.freqRes[l]] && k < 64; ++k) ch.envelopeOrig[l][k] = dequantEnvelope(ch.envelope[l][k], ch.ampRes);
    for (int l = 0; l < ch.numNoiseFloors; ++l)
        for (int k = 0; k < t.nQ; ++k) {
            const int32_t q = ch.noise[l][k];
            const bool valid = q >= 0 && q <= 30;
            // The pair holds two shares that add up to 1. An invalid value sets both to 0 instead.
            ch.noisePair[l][k][0] = valid ? divTab[q] : 0.0f;
            ch.noisePair[l][k][1] = valid ? 1.0f - divTab[q] : 0.0f;
        }
}

// Channel 0 carries the common level and channel 1 the balance between the two. Channel 0's counts
// and resolutions drive the loops for both, which relies on readChannelPair having copied the grid
// across.
void unmapEnvelopeNoise(sbrContext* ctx) {
    SbrChannelData& left = ctx->channel[0];
    SbrChannelData& right = ctx->channel[1];
    const SbrFrequencyTables& t = ctx->tables;
    for (int l = 0; l < left.numEnvelopes; ++l)
        for (int k = 0; k < t.n[left.freqRes[l]] && k < 64; ++k) {
            const int e0 = left.envelope[l][k];
            const int h = left.ampRes ? e0 : (e0 >= 0 ? e0 / 2 : -((1 - e0) / 2));  // floor(e0 / 2)
            const int b = right.ampRes ? right.envelope[l][k] : right.envelope[l][k] / 2;
            float l0 = 0.0f, r0 = 0.0f;
            if (h >= -1 && h <= 62 && b >= 0 && b <= 24) {
                // The index sits one step above the one dequantEnvelope uses, which is why h may
                // be as low as -1. A fine level of 5 gives h = 2 and entry 3 + 64 = 67.
                const int index = h + 1 + ((left.ampRes == 0 && (e0 & 1)) ? 64 : 0);
                const float base = dequantTab[index];
                l0 = base * panTab[b];
                // The right channel reads the pan table mirrored around 12, so b = 12 gives both
                // channels the same value.
                r0 = base * panTab[24 - b];
            }
            left.envelopeOrig[l][k] = l0;
            right.envelopeOrig[l][k] = r0;
        }
    for (int l = 0; l < left.numNoiseFloors; ++l)
        for (int k = 0; k < t.nQ; ++k) {
            const int32_t q0 = left.noise[l][k], q1 = right.noise[l][k];
            if (q0 >= 0 && q0 <= 30 && q1 >= 0 && q1 <= 24) {
                // q1 is an even-scaled balance of 0 to 24, halved to a column of 0 to 12; the
                // right channel takes the mirrored column.
                const float fl = divTabCoupling[q0][q1 / 2];
                const float fr = divTabCoupling[q0][12 - q1 / 2];
                left.noisePair[l][k][0] = fl;
                left.noisePair[l][k][1] = 1.0f - fl;
                right.noisePair[l][k][0] = fr;
                right.noisePair[l][k][1] = 1.0f - fr;
            } else {
                left.noisePair[l][k][0] = left.noisePair[l][k][1] = 0.0f;
                right.noisePair[l][k][0] = right.noisePair[l][k][1] = 0.0f;
            }
        }
}

// Extended data; false when an element overruns the declared budget.
bool getExtendedData(bitfile* bf, sbrContext* ctx) {
    if (!get1Bit(bf)) return true;
    unsigned size = getBits(bf, 4);
    // A size of 15 is an escape that adds another 8 bits, so at most 15 + 255 = 270 bytes can be
    // declared.
    if (size == 15) size += getBits(bf, 8);
    int budget = static_cast<int>(size) * 8;
    bool psParsed = false;
    while (budget >= 8) {
        const unsigned id = getBits(bf, 2);
        budget -= 2;
        const bool parse = id == 2 && (ctx->elementType == 1 || !psParsed);
        if (!parse) {
            // Together with the 2 id bits this uses 8 bits, which the loop condition guarantees
            // are left, so skipping cannot make the budget negative.
            getBits(bf, 6);
            budget -= 6;
            continue;
        }
        if (!ctx->ps) ctx->ps = psInit();
        if (!ctx->ps) break;  // out of memory: skip the rest, parametric stereo stays as it was
        unsigned char headerFound = 0;
        const int used = psData(ctx->ps, bf, &headerFound);
        psParsed = true;
        // Parametric stereo is switched on only once one of its headers has been seen; data
        // without a header does not enable it.
        if (headerFound) ctx->psOn = 1;
        if (used > budget) return false;
        budget -= used;
    }
    // Whatever remains is read and dropped, at most 32 bits a call, so the reader ends exactly at
    // the declared size.
    while (budget > 0) {
        const int n = std::min(budget, 32);
        getBits(bf, static_cast<unsigned>(n));
        budget -= n;
    }
    return true;
}

bool readSingleChannel(bitfile* bf, sbrContext* ctx) {
    if (get1Bit(bf)) getBits(bf, 4);
    SbrChannelData& ch = ctx->channel[0];
    // Without a valid grid the lengths of all later fields are unknown, so reading stops here.
    if (!getGrid(bf, ch)) return false;
    getDirections(bf, ch);
    getInvfModes(bf, ch, ctx->tables.nQ);
    getEnvelope(bf, ctx, 0, false);
    getNoise(bf, ctx, 0, false);
    envelopeNoiseDequant(ctx, 0);
    getAddHarmonics(bf, ctx, 0);
    return getExtendedData(bf, ctx);
}

bool readChannelPair(bitfile* bf, sbrContext* ctx) {
    if (get1Bit(bf)) getBits(bf, 8);
    ctx->coupling = static_cast<unsigned char>(get1Bit(bf));
    SbrChannelData& c0 = ctx->channel[0];
    SbrChannelData& c1 = ctx->channel[1];
    if (ctx->coupling) {
        if (!getGrid(bf, c0)) return false;
        // Coupled channels share one grid, so only one is transmitted; channel 1 needs its own
        // copy before its directions, envelopes and noise are read.
        c1.frameClass = c0.frameClass;
        c1.pointer = c0.pointer;
        c1.numEnvelopes = c0.numEnvelopes;
        c1.numNoiseFloors = c0.numNoiseFloors;
        std::memcpy(c1.tE, c0.tE, sizeof c1.tE);
        std::memcpy(c1.freqRes, c0.freqRes, sizeof c1.freqRes);
        std::memcpy(c1.tQ, c0.tQ, sizeof c1.tQ);
        getDirections(bf, c0);
        getDirections(bf, c1);
        getInvfModes(bf, c0, ctx->tables.nQ);
        std::memcpy(c1.invfMode, c0.invfMode, sizeof c1.invfMode);
        // The order differs between the branches: coupled data has envelopes and noise of channel
        // 0 and then those of channel 1, while independent channels send both envelopes before
        // both noise parts.
        getEnvelope(bf, ctx, 0, false);
        getNoise(bf, ctx, 0, false);
        getEnvelope(bf, ctx, 1, true);
        getNoise(bf, ctx, 1, true);
    } else {
        // By the time the second grid fails, the first has already been written to c0. Restoring
        // the whole channel keeps the pair on matching earlier grids.
        const SbrChannelData saved0 = c0;
        if (!getGrid(bf, c0)) return false;
        if (!getGrid(bf, c1)) {
            c0 = saved0;
            return false;
        }
        getDirections(bf, c0);
        getDirections(bf, c1);
        getInvfModes(bf, c0, ctx->tables.nQ);
        getInvfModes(bf, c1, ctx->tables.nQ);
        getEnvelope(bf, ctx, 0, false);
        getEnvelope(bf, ctx, 1, false);
        getNoise(bf, ctx, 0, false);
        getNoise(bf, ctx, 1, false);
    }
    getAddHarmonics(bf, ctx, 0);
    getAddHarmonics(bf, ctx, 1);
    envelopeNoiseDequant(ctx, 0);
    envelopeNoiseDequant(ctx, 1);
    if (ctx->coupling) unmapEnvelopeNoise(ctx);
    return getExtendedData(bf, ctx);
}

}  // namespace

int intcmp(const void* a, const void* b) {
    // Comparing instead of subtracting avoids overflow for values far apart, such as the smallest
    // int32 and 1.
    const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
    return (x > y) - (x < y);
}

void sbr_initParseState(sbrContext* ctx, unsigned char elementType, unsigned sampleRate) {
    *ctx = sbrContext{};
    ctx->elementType = elementType;
    ctx->rateIndex = sbr_rateIndex(sampleRate);
    ctx->headerWord = packHeader(ctx->header);
}

int sbrReadExtensionData(bitfile* bf, sbrContext* ctx, unsigned short bytes) {
    const unsigned type = getBits(bf, 4);
    if (type == 14) getBits(bf, 10);  // CRC, not checked

    // Kept so that a header which yields no usable tables can be undone below.
    const SbrHeaderFields previous = ctx->header;
    ctx->headerFlag = static_cast<unsigned char>(get1Bit(bf));
    if (ctx->headerFlag) {
        SbrHeaderFields& h = ctx->header;
        ctx->ampRes = static_cast<unsigned char>(get1Bit(bf));
        h.startFreq = static_cast<unsigned char>(getBits(bf, 4));
        h.stopFreq = static_cast<unsigned char>(getBits(bf, 4));
        h.xoverBand = static_cast<unsigned char>(getBits(bf, 3));
        getBits(bf, 2);
        const unsigned extra1 = get1Bit(bf);
        const unsigned extra2 = get1Bit(bf);
        if (extra1) {
            h.freqScale = static_cast<unsigned char>(getBits(bf, 2));
            h.alterScale = static_cast<unsigned char>(get1Bit(bf));
            h.noiseBands = static_cast<unsigned char>(getBits(bf, 2));
        } else {
            // A header without this optional part sets these defaults; it does not keep the values
            // of an earlier header.
            h.freqScale = 2;
            h.alterScale = 1;
            h.noiseBands = 2;
        }
        if (extra2) {
            ctx->limiterBands = static_cast<unsigned char>(getBits(bf, 2));
            ctx->limiterGains = static_cast<unsigned char>(getBits(bf, 2));
            ctx->interpolFreq = static_cast<unsigned char>(get1Bit(bf));
            ctx->smoothingMode = static_cast<unsigned char>(get1Bit(bf));
        } else {
            ctx->limiterBands = 2;
            ctx->limiterGains = 2;
            ctx->interpolFreq = 1;
            ctx->smoothingMode = 1;
        }
        ++ctx->headerCount;
    }
    ctx->headerWord = packHeader(ctx->header);
    const bool changed = ctx->headerWord != ctx->storedHeaderWord;
    if (changed) ctx->storedHeaderWord = ctx->headerWord;
    ctx->reset = changed ? 1 : 0;
    // Until a first header has arrived there are no band tables to parse with, so only the bits
    // read so far are reported.
    if (ctx->headerCount == 0) return getAdvanceBits(bf);

    if (changed || (ctx->headerFlag && !ctx->headerApplied)) {
        if (!createTables(ctx->tables, ctx->rateIndex, ctx->header)) {
            // Keep decoding with the header in force before this payload.
            ctx->header = previous;
            ctx->headerWord = packHeader(previous);
            ctx->storedHeaderWord = ctx->headerWord;
            // The tables are built again for the restored header. If that fails too, the zero
            // headerCount makes later payloads return early until another header arrives.
            if (!createTables(ctx->tables, ctx->rateIndex, previous)) {
                ctx->headerCount = 0;  // no usable header yet: pass-through
                ctx->tables = SbrFrequencyTables{};
            }
            return getAdvanceBits(bf);
        }
    }

    // The result is not passed on: a failed read still reports the bits consumed. An element type
    // other than 0 or 1 reads no channel data.
    bool ok = true;
    if (ctx->elementType == 0)
        ok = readSingleChannel(bf, ctx);
    else if (ctx->elementType == 1)
        ok = readChannelPair(bf, ctx);
    (void)ok;
    const int consumed = getAdvanceBits(bf);
    // Reading past the payload's end means the last fields were not real data, and the extended
    // data comes last, so parametric stereo is switched off.
    if (consumed > static_cast<int>(bytes) * 8) ctx->psOn = 0;
    return consumed;
}

}  // namespace Fulgor::sbr
