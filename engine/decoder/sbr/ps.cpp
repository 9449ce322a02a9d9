#include "decoder/sbr/ps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "decoder/sbr/sbrTables.h"

namespace {

constexpr int maxBands = 91;    // hybrid bands of the 34-band configuration
constexpr int maxEnvelopes = 6;  // 4 read + 1 appended, and one spare
constexpr int slots = 32;
constexpr int delayPeriod = 420;  // common period of the 1, 2, 3, 4, 5 and 14-slot delay lines
constexpr int linkDelay[3] = {3, 4, 5};

struct Complex {
    float re, im;
};

inline Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Hybrid bands of the frame: left channel after mixing (the right one reuses psContext::dRe/dIm).
struct MixedLeft {
    float re[maxBands][slots], im[maxBands][slots];
};

}  // namespace

struct psContext {
    // Header.
    unsigned char headerSeen, dataPresent, enableIID, enableICC, enableExt, iidMode, iccMode;
    unsigned char nrIID, nrICC, nrIPDOPD, use34, frameClass, enableIPDOPD;
    // Parsed data of the current frame.
    int numEnv;
    int border[maxEnvelopes + 1];
    signed char iid[maxEnvelopes][34], icc[maxEnvelopes][34], ipd[maxEnvelopes][17], opd[maxEnvelopes][17];
    signed char iidLast[34], iccLast[34], ipdLast[17], opdLast[17];
    unsigned char iidDt[maxEnvelopes], iccDt[maxEnvelopes], ipdDt[maxEnvelopes], opdDt[maxEnvelopes];
    signed char iidRaw[maxEnvelopes][34], iccRaw[maxEnvelopes][34], ipdRaw[maxEnvelopes][17], opdRaw[maxEnvelopes][17];
    // Configuration in use (0 none yet, 20 or 34).
    int configuration;
    // Hybrid analysis history: 12 slots of each split QMF band.
    float hybridHistRe[5][12], hybridHistIm[5][12];
    // Signals of the frame in hybrid bands.
    float sRe[maxBands][slots], sIm[maxBands][slots];
    float dRe[maxBands][slots], dIm[maxBands][slots];
    MixedLeft mixedLeft;
    // Decorrelator state.
    Complex delay[maxBands][14];
    Complex link[3][maxBands][5];
    int delayCounter;
    // Transient reduction per parameter band.
    float peakDecay[34], smoothEnergy[34], smoothDiff[34];
    float transientRatio[34][slots];
    // Previous mixing coefficients per group: h11, h12, h21, h22.
    Complex hPrev[50][4];
    // IPD/OPD indices of the two previous envelopes per band.
    signed char ipdHistory[2][17], opdHistory[2][17];
};

namespace Fulgor::sbr {

namespace {

constexpr unsigned char nrParams[6] = {10, 20, 34, 10, 20, 34};
constexpr unsigned char nrIpdOpdParams[6] = {5, 11, 17, 5, 11, 17};
constexpr unsigned char numEnvFixed[4] = {0, 1, 2, 4};
constexpr unsigned char numEnvVariable[4] = {1, 2, 3, 4};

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

void resetState(psContext* ps) {
    std::memset(ps->hybridHistRe, 0, sizeof ps->hybridHistRe);
    std::memset(ps->hybridHistIm, 0, sizeof ps->hybridHistIm);
    std::memset(ps->delay, 0, sizeof ps->delay);
    std::memset(ps->link, 0, sizeof ps->link);
    std::memset(ps->peakDecay, 0, sizeof ps->peakDecay);
    std::memset(ps->smoothEnergy, 0, sizeof ps->smoothEnergy);
    std::memset(ps->smoothDiff, 0, sizeof ps->smoothDiff);
}

// Sums or differences of indices, per parameter set: frequency- or time-differential.
void reconstruct(const signed char* raw, const signed char* prev, bool dt, int count, bool tenBands, int lo, int hi,
                 bool wrap, signed char* out) {
    int value = 0;
    for (int k = 0; k < count; ++k) {
        if (dt)
            value = prev[tenBands ? 2 * k : k] + raw[k];
        else
            value = (k == 0 ? 0 : value) + raw[k];
        value = wrap ? (value & 7) : std::clamp(value, lo, hi);
        out[k] = static_cast<signed char>(value);
    }
    if (tenBands)
        for (int k = count - 1; k >= 0; --k) out[2 * k] = out[2 * k + 1] = out[k];
}

// Indices of every envelope of the frame from the parsed differences.
void reconstructEnvelopes(psContext* ps) {
    const int iidLimit = ps->iidMode >= 3 ? 15 : 7;
    for (int e = 0; e < ps->numEnv; ++e) {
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
        for (int e = 0; e <= ps->numEnv; ++e) ps->border[e] = slots * e / ps->numEnv;
        return;
    }
    ps->border[0] = 0;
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

void psParseData(psContext* ps) {
    if (ps->dataPresent && ps->numEnv > 0)
        reconstructEnvelopes(ps);
    else
        repeatLastEnvelope(ps);
    setBorders(ps);
    keepLastEnvelope(ps);
    ps->dataPresent = 0;
    if (ps->use34) mapParametersTo34(ps);
}

// One split QMF band through a 13-tap complex (or 2-band real) filter bank: q outputs per slot.
void hybridFilter(const float* re, const float* im, const float* proto, int q, bool real2, float (*outRe)[slots],
                  float (*outIm)[slots]) {
    for (int b = 0; b < q; ++b) {
        float cr[13], ci[13];
        for (int j = 0; j < 13; ++j) {
            if (real2) {
                cr[j] = proto[j] * (b == 0 ? 1.0f : std::cos(3.14159265358979f * static_cast<float>(j - 6)));
                ci[j] = 0.0f;
            } else {
                const float a = 2.0f * 3.14159265358979f / static_cast<float>(q) * (static_cast<float>(b) + 0.5f) * static_cast<float>(j - 6);
                cr[j] = proto[j] * std::cos(a);
                ci[j] = proto[j] * std::sin(a);
            }
        }
        for (int n = 0; n < slots; ++n) {
            float sr = 0.0f, si = 0.0f;
            for (int j = 0; j < 13; ++j) {
                const float xr = re[n + 12 - j], xi = im[n + 12 - j];
                sr += xr * cr[j] - xi * ci[j];
                si += xr * ci[j] + xi * cr[j];
            }
            outRe[b][n] = sr;
            outIm[b][n] = si;
        }
    }
}

}  // namespace

psContext* psInit() {
    auto* ps = new (std::nothrow) psContext;
    if (!ps) return nullptr;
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
        while (budget > 0) {
            const int n = std::min(budget, 32);
            getBits(bf, static_cast<unsigned>(n));
            budget -= n;
        }
    }
    ps->dataPresent = 1;
    return getAdvanceBits(bf) - start;
}

namespace {

// The band layout of one configuration: 20 bands (QMF bands 0..2 split into 6 + 2 + 2 hybrid
// bands, 22 groups) or 34 bands (bands 0..4 split into 12 + 8 + 4 + 4 + 4, 50 groups).
struct Layout {
    bool is34;
    int numBands;        // hybrid bands
    int splitBands;      // QMF bands split by the hybrid filter bank
    int firstQmfBand;    // hybrid band of QMF band splitBands
    int allpassBands;    // hybrid bands decorrelated by the all-pass links
    int shortDelayBand;  // first hybrid band with the 1-slot delay
    int decayCutoff;
    int numParams;
    int groups;
    const unsigned char* paramOf;
    const unsigned char* groupBorders;
    const unsigned char* groupBand;
    const unsigned char* groupNegate;
    const float* phi;
    const float* qFract;
};

Layout layoutOf(bool is34) {
    if (is34)
        return {true, 91, 5, 32, 50, 62, 32, 34, 50, psParamBandOfK34, psGroupBorders34, psGroupBand34, psGroupNegate34,
                &psPhiFract34[0][0], &psQFract34[0][0][0]};
    return {false, 71, 3, 10, 30, 42, 10, 20, 22, psParamBandOfK20, psGroupBorders20, psGroupBand20, psGroupNegate20,
            &psPhiFract20[0][0], &psQFract20[0][0][0]};
}

// Where the hybrid bands of each split QMF band start, and how many there are.
struct SplitBands {
    int start[5] = {};
    int count[5] = {};
};

// The previous mixing coefficients of one layout's groups in the other layout: per parameter
// band (mirrored groups hold their band's coefficients with negated imaginary parts), mapped
// 20 to 34 or 34 to 20 bands by averaging the source bands, and spread over the new groups.
void remapMixingHistory(psContext* ps, const Layout& from, const Layout& to) {
    Complex band[34][4] = {};
    for (int g = 0; g < from.groups; ++g)
        if (!from.groupNegate[g])
            for (int i = 0; i < 4; ++i) band[from.groupBand[g]][i] = ps->hPrev[g][i];
    Complex mapped[34][4] = {};
    for (int b = 0; b < to.numParams; ++b) {
        const unsigned char* sources = to.is34 ? psMap20to34[b] : psMap34to20[b];
        const int width = to.is34 ? 2 : 4;
        int count = 0;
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
    if (ps->configuration != 0) {
        remapMixingHistory(ps, layoutOf(!layout.is34), layout);
        std::memset(ps->ipdHistory, 0, sizeof ps->ipdHistory);
        std::memset(ps->opdHistory, 0, sizeof ps->opdHistory);
    }
    resetState(ps);
    ps->configuration = configuration;
}

// QMF band m of the 20-band layout: band 0 into 8 bands combined into 6, bands 1 and 2 into 2.
int splitBand20(psContext* ps, int m, const float* re, const float* im, int k) {
    float outRe[12][slots], outIm[12][slots];
    if (m == 0) {
        hybridFilter(re, im, psProto20_8, 8, false, outRe, outIm);
        static constexpr int order[6][2] = {{6, -1}, {7, -1}, {0, -1}, {1, -1}, {2, 5}, {3, 4}};
        for (int h = 0; h < 6; ++h)
            for (int n = 0; n < slots; ++n) {
                ps->sRe[h][n] = outRe[order[h][0]][n] + (order[h][1] >= 0 ? outRe[order[h][1]][n] : 0.0f);
                ps->sIm[h][n] = outIm[order[h][0]][n] + (order[h][1] >= 0 ? outIm[order[h][1]][n] : 0.0f);
            }
        return 6;
    }
    hybridFilter(re, im, psProto20_2, 2, true, outRe, outIm);
    for (int h = 0; h < 2; ++h) {
        const int from = m == 1 ? 1 - h : h;  // QMF band 1 is spectrally inverted
        std::memcpy(ps->sRe[k + h], outRe[from], sizeof ps->sRe[0]);
        std::memcpy(ps->sIm[k + h], outIm[from], sizeof ps->sIm[0]);
    }
    return 2;
}

// QMF band m of the 34-band layout: into 12, 8 or 4 bands.
int splitBand34(psContext* ps, int m, const float* re, const float* im, int k) {
    float outRe[12][slots], outIm[12][slots];
    const int q = m == 0 ? 12 : m == 1 ? 8 : 4;
    hybridFilter(re, im, m == 0 ? psProto34_12 : m == 1 ? psProto34_8 : psProto34_4, q, false, outRe, outIm);
    for (int h = 0; h < q; ++h) {
        std::memcpy(ps->sRe[k + h], outRe[h], sizeof ps->sRe[0]);
        std::memcpy(ps->sIm[k + h], outIm[h], sizeof ps->sIm[0]);
    }
    return q;
}

// Hybrid analysis of the split bands (12 slots of history, frame slots 6..37); the other QMF
// bands pass as they are.
void hybridAnalysis(psContext* ps, const Layout& layout, const float (*Xre)[64], const float (*Xim)[64],
                    SplitBands& split) {
    int k = 0;
    for (int m = 0; m < layout.splitBands; ++m) {
        float re[44], im[44];
        std::memcpy(re, ps->hybridHistRe[m], sizeof ps->hybridHistRe[m]);
        std::memcpy(im, ps->hybridHistIm[m], sizeof ps->hybridHistIm[m]);
        for (int n = 0; n < 32; ++n) {
            re[12 + n] = Xre[6 + n][m];
            im[12 + n] = Xim[6 + n][m];
        }
        std::memcpy(ps->hybridHistRe[m], re + 32, sizeof ps->hybridHistRe[m]);
        std::memcpy(ps->hybridHistIm[m], im + 32, sizeof ps->hybridHistIm[m]);
        split.start[m] = k;
        split.count[m] = layout.is34 ? splitBand34(ps, m, re, im, k) : splitBand20(ps, m, re, im, k);
        k += split.count[m];
    }
    for (int m = layout.splitBands; m < 64; ++m)
        for (int n = 0; n < slots; ++n) {
            ps->sRe[layout.firstQmfBand + m - layout.splitBands][n] = Xre[n][m];
            ps->sIm[layout.firstQmfBand + m - layout.splitBands][n] = Xim[n][m];
        }
}

// Transient reduction ratios per parameter band and slot.
void transientRatios(psContext* ps, const Layout& layout) {
    for (int n = 0; n < slots; ++n) {
        float energy[34] = {};
        for (int b = 0; b < layout.numBands; ++b)
            energy[layout.paramOf[b]] += ps->sRe[b][n] * ps->sRe[b][n] + ps->sIm[b][n] * ps->sIm[b][n];
        for (int i = 0; i < layout.numParams; ++i) {
            ps->peakDecay[i] = std::max(0.76592833f * ps->peakDecay[i], energy[i]);
            ps->smoothEnergy[i] = 0.75f * ps->smoothEnergy[i] + 0.25f * energy[i];
            ps->smoothDiff[i] = 0.75f * ps->smoothDiff[i] + 0.25f * (ps->peakDecay[i] - energy[i]);
            const float ratio = ps->smoothEnergy[i] / (1.5f * ps->smoothDiff[i] + 1e-10f);
            ps->transientRatio[i][n] = std::min(ratio, 1.0f);
        }
    }
}

// One slot of hybrid band b through the 2-slot delay, the fractional-delay phase and the three
// all-pass links.
Complex allpass(psContext* ps, const Layout& layout, int b, int counter, Complex x, float decay) {
    Complex* line = ps->delay[b];
    const Complex delayed = line[counter % 2];
    line[counter % 2] = x;
    Complex v = mul(delayed, {layout.phi[2 * b], layout.phi[2 * b + 1]});
    for (int m = 0; m < 3; ++m) {
        const float ag = psAllpassA[m] * decay;
        const Complex q = {layout.qFract[(b * 3 + m) * 2], layout.qFract[(b * 3 + m) * 2 + 1]};
        Complex* w = ps->link[m][b];
        const int slot = counter % linkDelay[m];
        const Complex wd = mul(q, w[slot]);
        const Complex wn = {v.re + ag * wd.re, v.im + ag * wd.im};
        w[slot] = wn;
        v = {wd.re - ag * wn.re, wd.im - ag * wn.im};
    }
    return v;
}

// The decorrelated signal of every hybrid band, scaled by the transient reduction ratios.
void decorrelate(psContext* ps, const Layout& layout) {
    const int startCounter = ps->delayCounter;
    for (int b = 0; b < layout.numBands; ++b) {
        int counter = startCounter;
        const float decay =
            b <= layout.decayCutoff ? 1.0f : std::max(0.0f, 1.0f - 0.05f * static_cast<float>(b - layout.decayCutoff));
        for (int n = 0; n < slots; ++n, counter = (counter + 1) % delayPeriod) {
            const Complex x = {ps->sRe[b][n], ps->sIm[b][n]};
            Complex y;
            if (b < layout.allpassBands) {
                y = allpass(ps, layout, b, counter, x, decay);
            } else if (b < layout.shortDelayBand) {
                Complex* line = ps->delay[b];
                y = line[counter % 14];
                line[counter % 14] = x;
            } else {
                y = ps->delay[b][0];
                ps->delay[b][0] = x;
            }
            const float g = ps->transientRatio[layout.paramOf[b]][n];
            ps->dRe[b][n] = y.re * g;
            ps->dIm[b][n] = y.im * g;
        }
    }
    ps->delayCounter = (startCounter + slots) % delayPeriod;
}

// A phase index smoothed with the two previous envelopes' and normalised by the approximate
// magnitude (zero magnitude gives zero).
Complex smoothedPhasor(signed char now, signed char prev1, signed char prev2) {
    constexpr float step = 3.14159265358979f / 4.0f;
    Complex v = {std::cos(step * now) + 0.5f * std::cos(step * prev1) + 0.25f * std::cos(step * prev2),
                 std::sin(step * now) + 0.5f * std::sin(step * prev1) + 0.25f * std::sin(step * prev2)};
    const float a = std::fabs(v.re), c = std::fabs(v.im);
    const float mag = 0.94805944f * std::max(a, c) + 0.39269909f * std::min(a, c);
    if (mag == 0.0f) return Complex{0.0f, 0.0f};
    return Complex{v.re / mag, v.im / mag};
}

// Phasors of envelope e per IPD/OPD band: the left channel's (OPD) and the right's (OPD - IPD).
// Moves the envelope's indices into the smoothing history.
void envelopePhasors(psContext* ps, int e, int ipdBands, Complex* left, Complex* right) {
    for (int b = 0; b < ipdBands; ++b) {
        const Complex opd = smoothedPhasor(ps->opd[e][b], ps->opdHistory[0][b], ps->opdHistory[1][b]);
        const Complex ipd = smoothedPhasor(ps->ipd[e][b], ps->ipdHistory[0][b], ps->ipdHistory[1][b]);
        left[b] = opd;
        right[b] = mul(opd, {ipd.re, -ipd.im});
        ps->opdHistory[1][b] = ps->opdHistory[0][b];
        ps->opdHistory[0][b] = ps->opd[e][b];
        ps->ipdHistory[1][b] = ps->ipdHistory[0][b];
        ps->ipdHistory[0][b] = ps->ipd[e][b];
    }
}

// The mixing coefficients of group g in envelope e (h11, h12, h21, h22 in the order the mixing
// uses them), with the IPD/OPD phases where they apply.
void targetCoefficients(const psContext* ps, const Layout& layout, int e, int g, int ipdBands, const Complex* left,
                        const Complex* right, Complex* target) {
    const bool fine = ps->iidMode >= 3;
    const bool procedureB = ps->iccMode >= 3;
    const int param = layout.groupBand[g];
    const float sign = layout.groupNegate[g] ? -1.0f : 1.0f;
    // Indices kept from a frame in the other IID resolution may lie outside this table.
    const int iidLimit = fine ? 15 : 7;
    const int iid = std::clamp<int>(ps->iid[e][param], -iidLimit, iidLimit) + iidLimit;
    const int icc = std::clamp<int>(ps->icc[e][param], 0, 7);
    const float* h = procedureB ? (fine ? psMixBFine[iid][icc] : psMixBDefault[iid][icc])
                                : (fine ? psMixAFine[iid][icc] : psMixADefault[iid][icc]);
    for (int i = 0; i < 4; ++i) target[i] = {h[i], 0.0f};
    if (ps->enableIPDOPD && param < ipdBands) {
        const Complex l = {left[param].re, sign * left[param].im};
        const Complex r = {right[param].re, sign * right[param].im};
        target[0] = mul(target[0], l);
        target[2] = mul(target[2], l);
        target[1] = mul(target[1], r);
        target[3] = mul(target[3], r);
    }
}

// Mixes the slots of envelope e in group g with coefficients interpolated from the previous
// ones towards `target`, which then become the previous ones.
void mixGroup(psContext* ps, const Layout& layout, int e, int g, const Complex* target, MixedLeft& mixed) {
    const int b0 = ps->border[e], b1 = ps->border[e + 1];
    const float width = static_cast<float>(std::max(b1 - b0, 1));
    for (int n = b0; n < b1 && n < slots; ++n) {
        const float t = static_cast<float>(n - b0 + 1) / width;
        Complex c[4];
        for (int i = 0; i < 4; ++i) {
            c[i].re = ps->hPrev[g][i].re + (target[i].re - ps->hPrev[g][i].re) * t;
            c[i].im = ps->hPrev[g][i].im + (target[i].im - ps->hPrev[g][i].im) * t;
        }
        for (int b = layout.groupBorders[g]; b < layout.groupBorders[g + 1]; ++b) {
            const Complex sv = {ps->sRe[b][n], ps->sIm[b][n]};
            const Complex dv = {ps->dRe[b][n], ps->dIm[b][n]};
            const Complex l0 = mul(c[0], sv), l1 = mul(c[2], dv);
            const Complex r0 = mul(c[1], sv), r1 = mul(c[3], dv);
            mixed.re[b][n] = l0.re + l1.re;
            mixed.im[b][n] = l0.im + l1.im;
            ps->dRe[b][n] = r0.re + r1.re;  // the right channel reuses the decorrelated buffer
            ps->dIm[b][n] = r0.im + r1.im;
        }
    }
    for (int i = 0; i < 4; ++i) ps->hPrev[g][i] = target[i];
}

// Mixing per envelope and group.
void mixEnvelopes(psContext* ps, const Layout& layout, MixedLeft& mixed) {
    const int ipdBands = (ps->iidMode == 2 || ps->iidMode == 5) ? 17 : 11;
    for (int e = 0; e < ps->numEnv; ++e) {
        Complex left[17], right[17];
        if (ps->enableIPDOPD) envelopePhasors(ps, e, ipdBands, left, right);
        for (int g = 0; g < layout.groups; ++g) {
            Complex target[4];
            targetCoefficients(ps, layout, e, g, ipdBands, left, right, target);
            mixGroup(ps, layout, e, g, target, mixed);
        }
    }
}

// Hybrid synthesis: each split QMF band is the sum of its hybrid bands.
void hybridSynthesis(const psContext* ps, const Layout& layout, const SplitBands& split, const MixedLeft& mixed,
                     float (*Xre)[64], float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]) {
    for (int n = 0; n < slots; ++n) {
        for (int m = 0; m < layout.splitBands; ++m) {
            float lr = 0, li = 0, rr = 0, ri = 0;
            for (int h = split.start[m]; h < split.start[m] + split.count[m]; ++h) {
                lr += mixed.re[h][n];
                li += mixed.im[h][n];
                rr += ps->dRe[h][n];
                ri += ps->dIm[h][n];
            }
            Xre[n][m] = lr;
            Xim[n][m] = li;
            Rre[n][m] = rr;
            Rim[n][m] = ri;
        }
        for (int m = layout.splitBands; m < 64; ++m) {
            const int b = layout.firstQmfBand + m - layout.splitBands;
            Xre[n][m] = mixed.re[b][n];
            Xim[n][m] = mixed.im[b][n];
            Rre[n][m] = ps->dRe[b][n];
            Rim[n][m] = ps->dIm[b][n];
        }
    }
}

}  // namespace

void psDecode(psContext* ps, float (*Xre)[64], float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]) {
    psParseData(ps);
    const Layout layout = layoutOf(ps->use34 != 0);
    selectConfiguration(ps, layout);
    SplitBands split;
    hybridAnalysis(ps, layout, Xre, Xim, split);
    transientRatios(ps, layout);
    decorrelate(ps, layout);
    MixedLeft& mixed = ps->mixedLeft;
    mixEnvelopes(ps, layout, mixed);
    hybridSynthesis(ps, layout, split, mixed, Xre, Xim, Rre, Rim);
}

}  // namespace Fulgor::sbr
