/*
 * Parses parametric stereo data and drives the stages that turn one mono frame into left and
 * right. psData stores only flags, borders and raw differences in the context; psDecode turns them
 * into indices, picks the 20- or 34-band layout and calls the signal stages in order. The context
 * carries the state between frames: the last envelope's indices, the mixing history and the filter
 * and delay lines. A frame that brought no new data can still be decoded, as the last envelope is
 * then repeated.
 */
#include "decoder/sbr/ps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "decoder/sbr/psSignal.h"
#include "decoder/sbr/sbrTables.h"

namespace Fulgor::sbr {

namespace {

using psDetail::slots;

constexpr unsigned char nrParams[6] = {10, 20, 34, 10, 20, 34};
constexpr unsigned char nrIpdOpdParams[6] = {5, 11, 17, 5, 11, 17};
// Indexed by a 2-bit field. A fixed frame may announce 0 envelopes, which psParseData turns into a
// repeat of the last one.
constexpr unsigned char numEnvFixed[4] = {0, 1, 2, 4};
constexpr unsigned char numEnvVariable[4] = {1, 2, 3, 4};

// Walks a binary tree stored as pairs: the entry at 2 * node + bit is the next node or, when
// negative, a leaf whose value is the entry plus the bias. After 32 bits without a leaf it gives
// up with 0, which bounds the loop.
int huffValue(bitfile* bf, const signed char* tree) {
    int node = 0;
    for (int depth = 0; depth < 32; ++depth) {
        const int entry = tree[2 * node + static_cast<int>(get1Bit(bf))];
        if (entry < 0) return entry + sbrHuffmanLeafBias;
        node = entry;
    }
    return 0;
}

void huff(bitfile* bf, bool dt, int count, const signed char* tTable, const signed char* fTable, signed char* out) {
    for (int i = 0; i < count; ++i) out[i] = static_cast<signed char>(huffValue(bf, dt ? tTable : fTable));
}

// Leaves out hPrev and the IPD/OPD histories, because selectConfiguration remaps the first and
// clears the others itself.
void resetState(psContext* ps) {
    std::memset(ps->hybridHistRe, 0, sizeof ps->hybridHistRe);
    std::memset(ps->hybridHistIm, 0, sizeof ps->hybridHistIm);
    std::memset(ps->delayRe, 0, sizeof ps->delayRe);
    std::memset(ps->delayIm, 0, sizeof ps->delayIm);
    std::memset(ps->linkRe, 0, sizeof ps->linkRe);
    std::memset(ps->linkIm, 0, sizeof ps->linkIm);
    std::memset(ps->peakDecay, 0, sizeof ps->peakDecay);
    std::memset(ps->smoothEnergy, 0, sizeof ps->smoothEnergy);
    std::memset(ps->smoothDiff, 0, sizeof ps->smoothDiff);
}

// Sums or differences of indices, per parameter set: frequency- or time-differential.
void reconstruct(const signed char* raw, const signed char* prev, bool dt, int count, bool tenBands, int lo, int hi,
                 bool wrap, signed char* out) {
    int value = 0;
    for (int k = 0; k < count; ++k) {
        // Ten-band sets are stored with each value doubled, so band k of the previous envelope
        // sits at index 2 * k.
        if (dt)
            value = prev[tenBands ? 2 * k : k] + raw[k];
        else
            value = (k == 0 ? 0 : value) + raw[k];
        // IPD and OPD are phases and wrap around 8 steps, so 6 + 3 gives 1 and 0 - 1 gives 7; IID
        // and ICC stop at their limits.
        value = wrap ? (value & 7) : std::clamp(value, lo, hi);
        out[k] = static_cast<signed char>(value);
    }
    // Spreads ten values over twenty in place. Going down, the writes land at or above k, so lower
    // values are still intact when read; going up would overwrite out[1] before its turn.
    if (tenBands)
        for (int k = count - 1; k >= 0; --k) out[2 * k] = out[2 * k + 1] = out[k];
}

// Indices of every envelope of the frame from the parsed differences.
void reconstructEnvelopes(psContext* ps) {
    const int iidLimit = ps->iidMode >= 3 ? 15 : 7;
    for (int e = 0; e < ps->numEnv; ++e) {
        // The first envelope builds on the previous frame's last one and later ones on their
        // predecessor, so the envelopes must be handled in order.
        if (ps->enableIID)
            reconstruct(ps->iidRaw[e], e ? ps->iid[e - 1] : ps->iidLast, ps->iidDt[e], ps->nrIID, ps->nrIID == 10, -iidLimit,
                        iidLimit, false, ps->iid[e]);
        else
            std::memset(ps->iid[e], 0, 34);
        if (ps->enableICC)
            reconstruct(ps->iccRaw[e], e ? ps->icc[e - 1] : ps->iccLast, ps->iccDt[e], ps->nrICC, ps->nrICC == 10, 0, 7, false,
                        ps->icc[e]);
        else
            std::memset(ps->icc[e], 0, 34);
        if (ps->enableIPDOPD) {
            reconstruct(ps->ipdRaw[e], e ? ps->ipd[e - 1] : ps->ipdLast, ps->ipdDt[e], ps->nrIPDOPD, false, 0, 7, true, ps->ipd[e]);
            reconstruct(ps->opdRaw[e], e ? ps->opd[e - 1] : ps->opdLast, ps->opdDt[e], ps->nrIPDOPD, false, 0, 7, true, ps->opd[e]);
        } else {
            std::memset(ps->ipd[e], 0, 17);
            std::memset(ps->opd[e], 0, 17);
        }
    }
}

// A frame without new parameters: one envelope repeating the previous frame's last one.
void repeatLastEnvelope(psContext* ps) {
    ps->numEnv = 1;
    ps->frameClass = 0;
    std::memcpy(ps->iid[0], ps->enableIID ? ps->iidLast : ps->iid[5], 34);
    if (!ps->enableIID) std::memset(ps->iid[0], 0, 34);
    std::memcpy(ps->icc[0], ps->iccLast, 34);
    if (!ps->enableICC) std::memset(ps->icc[0], 0, 34);
    std::memcpy(ps->ipd[0], ps->ipdLast, 17);
    std::memcpy(ps->opd[0], ps->opdLast, 17);
    if (!ps->enableIPDOPD) {
        std::memset(ps->ipd[0], 0, 17);
        std::memset(ps->opd[0], 0, 17);
    }
}

// Fixed borders divide the frame evenly; variable ones end at 32 (appending an envelope that
// repeats the last one when they stop short) and rise strictly.
void setBorders(psContext* ps) {
    if (ps->frameClass == 0) {
        // Four envelopes give borders 0, 8, 16, 24 and 32.
        for (int e = 0; e <= ps->numEnv; ++e) ps->border[e] = slots * e / ps->numEnv;
        return;
    }
    ps->border[0] = 0;
    // At most 4 envelopes are read, so the appended one has index 4 at most and fits the arrays.
    if (ps->border[ps->numEnv] < slots) {
        const int e = ps->numEnv;
        std::memcpy(ps->iid[e], ps->iid[e - 1], 34);
        std::memcpy(ps->icc[e], ps->icc[e - 1], 34);
        std::memcpy(ps->ipd[e], ps->ipd[e - 1], 17);
        std::memcpy(ps->opd[e], ps->opd[e - 1], 17);
        ++ps->numEnv;
        ps->border[ps->numEnv] = slots;
    }
    for (int e = 1; e < ps->numEnv; ++e) {
        // The cap leaves at least one slot for each later envelope. Two envelopes with borders 20
        // and 10 first gain a third ending at 32; the caps are then 30 and 31, so 20 stays and 10
        // is lifted to 21, giving 0, 20, 21, 32.
        if (ps->border[e] > slots + e - ps->numEnv)
            ps->border[e] = slots + e - ps->numEnv;
        else if (ps->border[e] <= ps->border[e - 1])
            ps->border[e] = ps->border[e - 1] + 1;
    }
    ps->border[ps->numEnv] = slots;
}

void keepLastEnvelope(psContext* ps) {
    const int last = ps->numEnv - 1;
    std::memcpy(ps->iidLast, ps->iid[last], 34);
    std::memcpy(ps->iccLast, ps->icc[last], 34);
    std::memcpy(ps->ipdLast, ps->ipd[last], 17);
    std::memcpy(ps->opdLast, ps->opd[last], 17);
}

// 10- and 20-band IID and ICC indices onto the 34 bands of the 34-band configuration.
void mapParametersTo34(psContext* ps) {
    auto map = [](signed char* v, int nr) {
        if (nr == 34) return;
        signed char src[34];
        // A copy is needed because v is overwritten while later bands still read its old values.
        std::memcpy(src, v, 34);
        for (int b = 0; b < 34; ++b) {
            const unsigned char* m = nr == 10 ? psMap10to34[b] : psMap20to34[b];
            const int scale = nr == 10 ? 2 : 1;  // 10-band values are stored duplicated
            v[b] = static_cast<signed char>((src[m[0] * scale] + src[m[1] * scale]) / 2);
        }
    };
    for (int e = 0; e < ps->numEnv; ++e) {
        map(ps->iid[e], ps->nrIID);
        map(ps->icc[e], ps->nrICC);
    }
}

// The order matters: setBorders may append an envelope, and keepLastEnvelope must save the indices
// before they are mapped, since the next frame's time differences apply to the bands as coded.
void psParseData(psContext* ps) {
    if (ps->dataPresent && ps->numEnv > 0)
        reconstructEnvelopes(ps);
    else
        repeatLastEnvelope(ps);
    setBorders(ps);
    keepLastEnvelope(ps);
    // Cleared so that a further decode without new data repeats the last envelope instead of
    // adding the same differences again.
    ps->dataPresent = 0;
    if (ps->use34) mapParametersTo34(ps);
}

}  // namespace

psContext* psInit() {
    auto* ps = new (std::nothrow) psContext;
    if (!ps) return nullptr;
    // Zero leaves headerSeen unset and configuration at 0, which selectConfiguration takes as no
    // layout yet.
    std::memset(static_cast<void*>(ps), 0, sizeof *ps);
    for (auto& h : ps->hPrev) {
        h[0] = {1.0f, 0.0f};
        h[2] = {0.0f, 1.0f};
    }
    return ps;
}

void psFree(psContext* ps) { delete ps; }

int psData(psContext* ps, bitfile* bf, unsigned char* headerFound) {
    const int start = getAdvanceBits(bf);
    *headerFound = 0;
    if (get1Bit(bf)) {
        ps->headerSeen = 1;
        // Decided afresh by each header: 34 bands as soon as IID or ICC is coded with 34.
        ps->use34 = 0;
        *headerFound = 1;
        ps->enableIID = static_cast<unsigned char>(get1Bit(bf));
        if (ps->enableIID) {
            ps->iidMode = static_cast<unsigned char>(getBits(bf, 3));
            if (ps->iidMode > 5) ps->iidMode = 5;  // reserved modes read as the last defined one
            ps->nrIID = nrParams[ps->iidMode];
            ps->nrIPDOPD = nrIpdOpdParams[ps->iidMode];
            if (ps->iidMode == 2 || ps->iidMode == 5) ps->use34 = 1;
        }
        ps->enableICC = static_cast<unsigned char>(get1Bit(bf));
        if (ps->enableICC) {
            ps->iccMode = static_cast<unsigned char>(getBits(bf, 3));
            if (ps->iccMode > 5) ps->iccMode = 5;
            ps->nrICC = nrParams[ps->iccMode];
            if (ps->iccMode == 2 || ps->iccMode == 5) ps->use34 = 1;
        }
        ps->enableExt = static_cast<unsigned char>(get1Bit(bf));
    }
    // Until a header has come the modes and band counts are unknown, so nothing after the header
    // bit is read.
    if (!ps->headerSeen) {
        ps->dataPresent = 0;
        return getAdvanceBits(bf) - start;
    }
    ps->frameClass = static_cast<unsigned char>(get1Bit(bf));
    const unsigned envIndex = getBits(bf, 2);
    ps->numEnv = ps->frameClass ? numEnvVariable[envIndex] : numEnvFixed[envIndex];
    if (ps->frameClass)
        for (int e = 1; e <= ps->numEnv; ++e) ps->border[e] = static_cast<int>(getBits(bf, 5)) + 1;
    const bool fine = ps->iidMode >= 3;
    // The IID parameters of every envelope come first, then the ICC parameters of every envelope.
    if (ps->enableIID)
        for (int e = 0; e < ps->numEnv; ++e) {
            ps->iidDt[e] = static_cast<unsigned char>(get1Bit(bf));
            huff(bf, ps->iidDt[e], ps->nrIID, fine ? psHuffIidFineDt : psHuffIidDt, fine ? psHuffIidFineDf : psHuffIidDf,
                 ps->iidRaw[e]);
        }
    if (ps->enableICC)
        for (int e = 0; e < ps->numEnv; ++e) {
            ps->iccDt[e] = static_cast<unsigned char>(get1Bit(bf));
            huff(bf, ps->iccDt[e], ps->nrICC, psHuffIccDt, psHuffIccDf, ps->iccRaw[e]);
        }
    if (ps->enableExt) {
        unsigned size = getBits(bf, 4);
        // 15 is an escape: a following byte of 3 makes 18 bytes, a budget of 144 bits.
        if (size == 15) size += getBits(bf, 8);
        int budget = static_cast<int>(size) * 8;
        while (budget > 7) {
            const int before = getAdvanceBits(bf);
            const unsigned id = getBits(bf, 2);
            if (id == 0) {
                ps->enableIPDOPD = static_cast<unsigned char>(get1Bit(bf));
                if (ps->enableIPDOPD)
                    for (int e = 0; e < ps->numEnv; ++e) {
                        ps->ipdDt[e] = static_cast<unsigned char>(get1Bit(bf));
                        huff(bf, ps->ipdDt[e], ps->nrIPDOPD, psHuffIpdDt, psHuffIpdDf, ps->ipdRaw[e]);
                        ps->opdDt[e] = static_cast<unsigned char>(get1Bit(bf));
                        huff(bf, ps->opdDt[e], ps->nrIPDOPD, psHuffOpdDt, psHuffOpdDf, ps->opdRaw[e]);
                    }
                get1Bit(bf);  // reserved
            }
            budget -= getAdvanceBits(bf) - before;
        }
        // Skips what is left of the extension, at most 32 bits per read, so that it is not taken
        // for whatever follows the element.
        while (budget > 0) {
            const int n = std::min(budget, 32);
            getBits(bf, static_cast<unsigned>(n));
            budget -= n;
        }
    }
    ps->dataPresent = 1;
    return getAdvanceBits(bf) - start;
}

namespace psDetail {

// The values are positional and must follow the field order of Layout. The band totals are the
// hybrid bands plus the QMF bands left whole: 32 + (64 - 5) = 91 and 10 + (64 - 3) = 71.
Layout layoutOf(bool is34) {
    if (is34)
        return {true, 91, 5, 32, 50, 62, 32, 34, 50, psParamBandOfK34, psGroupBorders34, psGroupBand34, psGroupNegate34,
                &psPhiFract34[0][0], &psQFract34[0][0][0]};
    return {false, 71, 3, 10, 30, 42, 10, 20, 22, psParamBandOfK20, psGroupBorders20, psGroupBand20, psGroupNegate20,
            &psPhiFract20[0][0], &psQFract20[0][0][0]};
}

}  // namespace psDetail

namespace {

using psDetail::Complex;
using psDetail::Layout;
using psDetail::layoutOf;

// The previous mixing coefficients of one layout's groups in the other layout: per parameter
// band (mirrored groups hold their band's coefficients with negated imaginary parts), mapped
// 20 to 34 or 34 to 20 bands by averaging the source bands, and spread over the new groups.
void remapMixingHistory(psContext* ps, const Layout& from, const Layout& to) {
    // The old coefficients are all gathered here before hPrev is rewritten, as both layouts use
    // that one array.
    Complex band[34][4] = {};
    for (int g = 0; g < from.groups; ++g)
        if (!from.groupNegate[g])
            for (int i = 0; i < 4; ++i) band[from.groupBand[g]][i] = ps->hPrev[g][i];
    Complex mapped[34][4] = {};
    for (int b = 0; b < to.numParams; ++b) {
        const unsigned char* sources = to.is34 ? psMap20to34[b] : psMap34to20[b];
        const int width = to.is34 ? 2 : 4;
        int count = 0;
        // 255 ends a row early: three bands followed by 255 are averaged over 3. Each row needs at
        // least one band, or count stays 0 and the averages divide by zero.
        for (int j = 0; j < width && sources[j] != 255; ++j, ++count)
            for (int i = 0; i < 4; ++i) {
                mapped[b][i].re += band[sources[j]][i].re;
                mapped[b][i].im += band[sources[j]][i].im;
            }
        for (int i = 0; i < 4; ++i) mapped[b][i] = {mapped[b][i].re / float(count), mapped[b][i].im / float(count)};
    }
    for (int g = 0; g < to.groups; ++g)
        for (int i = 0; i < 4; ++i) {
            const Complex c = mapped[to.groupBand[g]][i];
            ps->hPrev[g][i] = {c.re, to.groupNegate[g] ? -c.im : c.im};
        }
}

// A header that changes the band configuration: the mixing history moves to the new layout and
// the IPD/OPD smoothing starts afresh.
void selectConfiguration(psContext* ps, const Layout& layout) {
    const int configuration = layout.is34 ? 34 : 20;
    if (configuration == ps->configuration) return;
    // On first use there is no old layout to convert from, so the coefficients set by psInit
    // stand.
    if (ps->configuration != 0) {
        remapMixingHistory(ps, layoutOf(!layout.is34), layout);
        std::memset(ps->ipdHistory, 0, sizeof ps->ipdHistory);
        std::memset(ps->opdHistory, 0, sizeof ps->opdHistory);
    }
    // These histories are stored by hybrid band or parameter band, whose meaning differs between
    // the layouts, so old values would land in the wrong bands.
    resetState(ps);
    ps->configuration = configuration;
}

}  // namespace

void psDecode(psContext* ps, float (*Xre)[64], float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]) {
    psParseData(ps);
    const Layout layout = layoutOf(ps->use34 != 0);
    // Has to precede the signal stages, because a change of layout clears the state they carry
    // from frame to frame.
    selectConfiguration(ps, layout);
    psDetail::SplitBands split;
    psDetail::hybridAnalysis(ps, layout, Xre, Xim, split);
    psDetail::transientGains(ps, layout);
    psDetail::decorrelate(ps, layout);
    psDetail::mixEnvelopes(ps, layout);
    psDetail::hybridSynthesis(ps, layout, split, Xre, Xim, Rre, Rim);
}

}  // namespace Fulgor::sbr
