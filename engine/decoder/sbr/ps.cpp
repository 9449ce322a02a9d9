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

void psParseData(psContext* ps) {
    const bool fine = ps->iidMode >= 3;
    const int iidLimit = fine ? 15 : 7;
    if (ps->dataPresent && ps->numEnv > 0) {
        for (int e = 0; e < ps->numEnv; ++e) {
            const bool ten = ps->iidMode % 3 == 0;
            if (ps->enableIID)
                reconstruct(ps->iidRaw[e], e ? ps->iid[e - 1] : ps->iidLast, ps->iidDt[e], ps->nrIID, ps->nrIID == 10, -iidLimit,
                            iidLimit, false, ps->iid[e]);
            else
                std::memset(ps->iid[e], 0, 34);
            (void)ten;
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
    } else {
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
    // Borders.
    if (ps->frameClass == 0) {
        for (int e = 0; e <= ps->numEnv; ++e) ps->border[e] = slots * e / ps->numEnv;
    } else {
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
    const int last = ps->numEnv - 1;
    std::memcpy(ps->iidLast, ps->iid[last], 34);
    std::memcpy(ps->iccLast, ps->icc[last], 34);
    std::memcpy(ps->ipdLast, ps->ipd[last], 17);
    std::memcpy(ps->opdLast, ps->opd[last], 17);
    ps->dataPresent = 0;

    if (ps->use34) {
        for (int e = 0; e < ps->numEnv; ++e) {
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
            map(ps->iid[e], ps->nrIID);
            map(ps->icc[e], ps->nrICC);
        }
    }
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

void psDecode(psContext* ps, float (*Xre)[64], float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]) {
    psParseData(ps);
    const bool is34 = ps->use34 != 0;
    const int configuration = is34 ? 34 : 20;
    if (configuration != ps->configuration) {
        resetState(ps);
        ps->configuration = configuration;
    }
    const int numBands = is34 ? 91 : 71;
    const int splitBands = is34 ? 5 : 3;
    const int firstQmfBand = is34 ? 32 : 10;  // hybrid band of QMF band splitBands
    const int allpassBands = is34 ? 50 : 30;
    const int shortDelayBand = is34 ? 62 : 42;
    const int decayCutoff = is34 ? 32 : 10;
    const unsigned char* paramOf = is34 ? psParamBandOfK34 : psParamBandOfK20;
    const int numParams = is34 ? 34 : 20;

    // Hybrid analysis of the split bands (12 slots of history, frame slots 6..37).
    int k = 0;
    int subStart[5] = {}, subCount[5] = {};
    for (int m = 0; m < splitBands; ++m) {
        float re[44], im[44];
        std::memcpy(re, ps->hybridHistRe[m], sizeof ps->hybridHistRe[m]);
        std::memcpy(im, ps->hybridHistIm[m], sizeof ps->hybridHistIm[m]);
        for (int n = 0; n < 32; ++n) {
            re[12 + n] = Xre[6 + n][m];
            im[12 + n] = Xim[6 + n][m];
        }
        std::memcpy(ps->hybridHistRe[m], re + 32, sizeof ps->hybridHistRe[m]);
        std::memcpy(ps->hybridHistIm[m], im + 32, sizeof ps->hybridHistIm[m]);
        float outRe[12][slots], outIm[12][slots];
        if (!is34) {
            if (m == 0) {
                hybridFilter(re, im, psProto20_8, 8, false, outRe, outIm);
                static constexpr int order[6][2] = {{6, -1}, {7, -1}, {0, -1}, {1, -1}, {2, 5}, {3, 4}};
                for (int h = 0; h < 6; ++h)
                    for (int n = 0; n < slots; ++n) {
                        ps->sRe[h][n] = outRe[order[h][0]][n] + (order[h][1] >= 0 ? outRe[order[h][1]][n] : 0.0f);
                        ps->sIm[h][n] = outIm[order[h][0]][n] + (order[h][1] >= 0 ? outIm[order[h][1]][n] : 0.0f);
                    }
                subStart[0] = 0;
                subCount[0] = 6;
                k = 6;
            } else {
                hybridFilter(re, im, psProto20_2, 2, true, outRe, outIm);
                for (int h = 0; h < 2; ++h) {
                    const int from = m == 1 ? 1 - h : h;  // QMF band 1 is spectrally inverted
                    std::memcpy(ps->sRe[k + h], outRe[from], sizeof ps->sRe[0]);
                    std::memcpy(ps->sIm[k + h], outIm[from], sizeof ps->sIm[0]);
                }
                subStart[m] = k;
                subCount[m] = 2;
                k += 2;
            }
        } else {
            const int q = m == 0 ? 12 : m == 1 ? 8 : 4;
            hybridFilter(re, im, m == 0 ? psProto34_12 : m == 1 ? psProto34_8 : psProto34_4, q, false, outRe, outIm);
            for (int h = 0; h < q; ++h) {
                std::memcpy(ps->sRe[k + h], outRe[h], sizeof ps->sRe[0]);
                std::memcpy(ps->sIm[k + h], outIm[h], sizeof ps->sIm[0]);
            }
            subStart[m] = k;
            subCount[m] = q;
            k += q;
        }
    }
    for (int m = splitBands; m < 64; ++m)
        for (int n = 0; n < slots; ++n) {
            ps->sRe[firstQmfBand + m - splitBands][n] = Xre[n][m];
            ps->sIm[firstQmfBand + m - splitBands][n] = Xim[n][m];
        }

    // Transient reduction ratios per parameter band and slot.
    for (int n = 0; n < slots; ++n) {
        float energy[34] = {};
        for (int b = 0; b < numBands; ++b) energy[paramOf[b]] += ps->sRe[b][n] * ps->sRe[b][n] + ps->sIm[b][n] * ps->sIm[b][n];
        for (int i = 0; i < numParams; ++i) {
            ps->peakDecay[i] = std::max(0.76592833f * ps->peakDecay[i], energy[i]);
            ps->smoothEnergy[i] = 0.75f * ps->smoothEnergy[i] + 0.25f * energy[i];
            ps->smoothDiff[i] = 0.75f * ps->smoothDiff[i] + 0.25f * (ps->peakDecay[i] - energy[i]);
            const float ratio = ps->smoothEnergy[i] / (1.5f * ps->smoothDiff[i] + 1e-10f);
            ps->transientRatio[i][n] = std::min(ratio, 1.0f);
        }
    }

    // Decorrelation.
    const float* phi = is34 ? &psPhiFract34[0][0] : &psPhiFract20[0][0];
    const float* qFract = is34 ? &psQFract34[0][0][0] : &psQFract20[0][0][0];
    const int startCounter = ps->delayCounter;
    for (int b = 0; b < numBands; ++b) {
        int counter = startCounter;
        const float decay = b <= decayCutoff ? 1.0f : std::max(0.0f, 1.0f - 0.05f * static_cast<float>(b - decayCutoff));
        for (int n = 0; n < slots; ++n, counter = (counter + 1) % delayPeriod) {
            const Complex x = {ps->sRe[b][n], ps->sIm[b][n]};
            Complex y;
            if (b < allpassBands) {
                Complex* line = ps->delay[b];
                const Complex delayed = line[counter % 2];
                line[counter % 2] = x;
                Complex v = mul(delayed, {phi[2 * b], phi[2 * b + 1]});
                for (int m = 0; m < 3; ++m) {
                    const float ag = psAllpassA[m] * decay;
                    const Complex q = {qFract[(b * 3 + m) * 2], qFract[(b * 3 + m) * 2 + 1]};
                    Complex* w = ps->link[m][b];
                    const int slot = counter % linkDelay[m];
                    const Complex wd = mul(q, w[slot]);
                    const Complex wn = {v.re + ag * wd.re, v.im + ag * wd.im};
                    w[slot] = wn;
                    v = {wd.re - ag * wn.re, wd.im - ag * wn.im};
                }
                y = v;
            } else if (b < shortDelayBand) {
                Complex* line = ps->delay[b];
                y = line[counter % 14];
                line[counter % 14] = x;
            } else {
                y = ps->delay[b][0];
                ps->delay[b][0] = x;
            }
            const float g = ps->transientRatio[paramOf[b]][n];
            ps->dRe[b][n] = y.re * g;
            ps->dIm[b][n] = y.im * g;
        }
    }
    ps->delayCounter = (startCounter + slots) % delayPeriod;

    // Mixing per group and envelope, interpolated from the previous coefficients.
    const int groups = is34 ? 50 : 22;
    const unsigned char* groupBorders = is34 ? psGroupBorders34 : psGroupBorders20;
    const unsigned char* groupBand = is34 ? psGroupBand34 : psGroupBand20;
    const unsigned char* groupNegate = is34 ? psGroupNegate34 : psGroupNegate20;
    const bool fine = ps->iidMode >= 3;
    const bool procedureB = ps->iccMode >= 3;
    float lRe[maxBands][slots], lIm[maxBands][slots];
    const int ipdBands = (ps->iidMode == 2 || ps->iidMode == 5) ? 17 : 11;
    for (int e = 0; e < ps->numEnv; ++e) {
        // Smoothed IPD/OPD phasors over this and the two previous envelopes.
        Complex opdPhasor[17], rightPhasor[17];
        if (ps->enableIPDOPD) {
            for (int b = 0; b < ipdBands; ++b) {
                auto smooth = [&](signed char now, signed char prev1, signed char prev2) {
                    constexpr float step = 3.14159265358979f / 4.0f;
                    Complex v = {std::cos(step * now) + 0.5f * std::cos(step * prev1) + 0.25f * std::cos(step * prev2),
                                 std::sin(step * now) + 0.5f * std::sin(step * prev1) + 0.25f * std::sin(step * prev2)};
                    const float a = std::fabs(v.re), c = std::fabs(v.im);
                    const float mag = 0.94805944f * std::max(a, c) + 0.39269909f * std::min(a, c);
                    if (mag == 0.0f) return Complex{0.0f, 0.0f};
                    return Complex{v.re / mag, v.im / mag};
                };
                const Complex opd = smooth(ps->opd[e][b], ps->opdHistory[0][b], ps->opdHistory[1][b]);
                const Complex ipd = smooth(ps->ipd[e][b], ps->ipdHistory[0][b], ps->ipdHistory[1][b]);
                opdPhasor[b] = opd;
                rightPhasor[b] = mul(opd, {ipd.re, -ipd.im});  // OPD - IPD
                ps->opdHistory[1][b] = ps->opdHistory[0][b];
                ps->opdHistory[0][b] = ps->opd[e][b];
                ps->ipdHistory[1][b] = ps->ipdHistory[0][b];
                ps->ipdHistory[0][b] = ps->ipd[e][b];
            }
        }
        for (int g = 0; g < groups; ++g) {
            const int param = groupBand[g];
            const float sign = groupNegate[g] ? -1.0f : 1.0f;
            // Indices kept from a frame in the other IID resolution may lie outside this table.
            const int iidLimit = fine ? 15 : 7;
            const int iid = std::clamp<int>(ps->iid[e][param], -iidLimit, iidLimit) + iidLimit;
            const int icc = std::clamp<int>(ps->icc[e][param], 0, 7);
            const float* h = procedureB ? (fine ? psMixBFine[iid][icc] : psMixBDefault[iid][icc])
                                        : (fine ? psMixAFine[iid][icc] : psMixADefault[iid][icc]);
            Complex target[4] = {{h[0], 0.0f}, {h[1], 0.0f}, {h[2], 0.0f}, {h[3], 0.0f}};
            if (ps->enableIPDOPD && param < ipdBands) {
                const Complex left = {opdPhasor[param].re, sign * opdPhasor[param].im};
                const Complex right = {rightPhasor[param].re, sign * rightPhasor[param].im};
                target[0] = mul(target[0], left);
                target[2] = mul(target[2], left);
                target[1] = mul(target[1], right);
                target[3] = mul(target[3], right);
            }
            const int b0 = ps->border[e], b1 = ps->border[e + 1];
            const float width = static_cast<float>(std::max(b1 - b0, 1));
            for (int n = b0; n < b1 && n < slots; ++n) {
                const float t = static_cast<float>(n - b0 + 1) / width;
                Complex c[4];
                for (int i = 0; i < 4; ++i) {
                    c[i].re = ps->hPrev[g][i].re + (target[i].re - ps->hPrev[g][i].re) * t;
                    c[i].im = ps->hPrev[g][i].im + (target[i].im - ps->hPrev[g][i].im) * t;
                }
                for (int b = groupBorders[g]; b < groupBorders[g + 1]; ++b) {
                    const Complex sv = {ps->sRe[b][n], ps->sIm[b][n]};
                    const Complex dv = {ps->dRe[b][n], ps->dIm[b][n]};
                    const Complex l0 = mul(c[0], sv), l1 = mul(c[2], dv);
                    const Complex r0 = mul(c[1], sv), r1 = mul(c[3], dv);
                    lRe[b][n] = l0.re + l1.re;
                    lIm[b][n] = l0.im + l1.im;
                    ps->dRe[b][n] = r0.re + r1.re;  // the right channel reuses the decorrelated buffer
                    ps->dIm[b][n] = r0.im + r1.im;
                }
            }
            for (int i = 0; i < 4; ++i) ps->hPrev[g][i] = target[i];
        }
    }

    // Hybrid synthesis: each split QMF band is the sum of its sub-subbands.
    for (int n = 0; n < slots; ++n) {
        for (int m = 0; m < splitBands; ++m) {
            float lr = 0, li = 0, rr = 0, ri = 0;
            for (int h = subStart[m]; h < subStart[m] + subCount[m]; ++h) {
                lr += lRe[h][n];
                li += lIm[h][n];
                rr += ps->dRe[h][n];
                ri += ps->dIm[h][n];
            }
            Xre[n][m] = lr;
            Xim[n][m] = li;
            Rre[n][m] = rr;
            Rim[n][m] = ri;
        }
        for (int m = splitBands; m < 64; ++m) {
            const int b = firstQmfBand + m - splitBands;
            Xre[n][m] = lRe[b][n];
            Xim[n][m] = lIm[b][n];
            Rre[n][m] = ps->dRe[b][n];
            Rim[n][m] = ps->dIm[b][n];
        }
    }
}

}  // namespace Fulgor::sbr
