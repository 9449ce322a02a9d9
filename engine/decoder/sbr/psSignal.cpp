// Parametric stereo signal stages. Hybrid signals are held slot by slot with the bands side by
// side, so that the loops over bands (decorrelation, gains, mixing) and over slots (hybrid
// filters) run four lanes at a time; every lane does exactly the arithmetic of the one-value
// form, so the results do not depend on how many lanes the compiler uses.
#include "decoder/sbr/psSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "decoder/sbr/sbrTables.h"

namespace Fulgor::sbr::psDetail {

namespace {

inline Complex mul(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

// Hybrid filter coefficients: a 13-tap complex filter per hybrid band of a split QMF band (or the
// 2-band real filter), made when the library loads.
struct HybridFilter {
    int bands = 0;
    float cr[12][13] = {}, ci[12][13] = {};

    HybridFilter(const float* proto, int q, bool real2) : bands(q) {
        for (int b = 0; b < q; ++b)
            for (int j = 0; j < 13; ++j) {
                if (real2) {
                    cr[b][j] = proto[j] * (b == 0 ? 1.0f : std::cos(3.14159265358979f * static_cast<float>(j - 6)));
                    ci[b][j] = 0.0f;
                } else {
                    const float a = 2.0f * 3.14159265358979f / static_cast<float>(q) * (static_cast<float>(b) + 0.5f) *
                                    static_cast<float>(j - 6);
                    cr[b][j] = proto[j] * std::cos(a);
                    ci[b][j] = proto[j] * std::sin(a);
                }
            }
    }
};

const HybridFilter filter20x8(psProto20_8, 8, false);
const HybridFilter filter20x2(psProto20_2, 2, true);
const HybridFilter filter34x12(psProto34_12, 12, false);
const HybridFilter filter34x8(psProto34_8, 8, false);
const HybridFilter filter34x4(psProto34_4, 4, false);

// The all-pass coefficients of each layout per band: fractional-delay phasor, link phasors and
// link gains (the all-pass factor times the band's decay).
struct AllpassBands {
    float phiRe[bandStride] = {}, phiIm[bandStride] = {};
    float qRe[3][bandStride] = {}, qIm[3][bandStride] = {};
    float gain[3][bandStride] = {};

    explicit AllpassBands(bool is34) {
        const Layout layout = layoutOf(is34);
        for (int b = 0; b < layout.allpassBands; ++b) {
            phiRe[b] = layout.phi[2 * b];
            phiIm[b] = layout.phi[2 * b + 1];
            const float decay =
                b <= layout.decayCutoff ? 1.0f : std::max(0.0f, 1.0f - 0.05f * static_cast<float>(b - layout.decayCutoff));
            for (int m = 0; m < 3; ++m) {
                qRe[m][b] = layout.qFract[(b * 3 + m) * 2];
                qIm[m][b] = layout.qFract[(b * 3 + m) * 2 + 1];
                gain[m][b] = psAllpassA[m] * decay;
            }
        }
    }
};

const AllpassBands allpass20(false);
const AllpassBands allpass34(true);

// One split QMF band (44 slots: 12 of history, then the frame's 32) through a filter: out rows are
// the filter's bands, 32 slots each.
void filterBand(const HybridFilter& f, const float* re, const float* im, float (*outRe)[slots], float (*outIm)[slots]) {
    for (int b = 0; b < f.bands; ++b) {
        float sr[slots], si[slots];
        for (int n = 0; n < slots; ++n) sr[n] = si[n] = 0.0f;
        for (int j = 0; j < 13; ++j) {
            const float cr = f.cr[b][j], ci = f.ci[b][j];
            const float* xr = re + 12 - j;
            const float* xi = im + 12 - j;
            for (int n = 0; n < slots; ++n) {
                sr[n] += xr[n] * cr - xi[n] * ci;
                si[n] += xr[n] * ci + xi[n] * cr;
            }
        }
        std::memcpy(outRe[b], sr, sizeof sr);
        std::memcpy(outIm[b], si, sizeof si);
    }
}

// One filter output band (32 slots) as hybrid band k of the frame.
void placeBand(psContext* ps, int k, const float* re, const float* im) {
    for (int n = 0; n < slots; ++n) {
        ps->s.re[n][k] = re[n];
        ps->s.im[n][k] = im[n];
    }
}

// QMF band m of the 20-band layout: band 0 into 8 bands combined into 6, bands 1 and 2 into 2.
int splitBand20(psContext* ps, int m, const float* re, const float* im, int k) {
    float outRe[12][slots], outIm[12][slots];
    if (m == 0) {
        filterBand(filter20x8, re, im, outRe, outIm);
        static constexpr int order[6][2] = {{6, -1}, {7, -1}, {0, -1}, {1, -1}, {2, 5}, {3, 4}};
        for (int h = 0; h < 6; ++h)
            for (int n = 0; n < slots; ++n) {
                ps->s.re[n][h] = outRe[order[h][0]][n] + (order[h][1] >= 0 ? outRe[order[h][1]][n] : 0.0f);
                ps->s.im[n][h] = outIm[order[h][0]][n] + (order[h][1] >= 0 ? outIm[order[h][1]][n] : 0.0f);
            }
        return 6;
    }
    filterBand(filter20x2, re, im, outRe, outIm);
    for (int h = 0; h < 2; ++h) {
        const int from = m == 1 ? 1 - h : h;  // QMF band 1 is spectrally inverted
        placeBand(ps, k + h, outRe[from], outIm[from]);
    }
    return 2;
}

// QMF band m of the 34-band layout: into 12, 8 or 4 bands.
int splitBand34(psContext* ps, int m, const float* re, const float* im, int k) {
    float outRe[12][slots], outIm[12][slots];
    const HybridFilter& f = m == 0 ? filter34x12 : m == 1 ? filter34x8 : filter34x4;
    filterBand(f, re, im, outRe, outIm);
    for (int h = 0; h < f.bands; ++h) placeBand(ps, k + h, outRe[h], outIm[h]);
    return f.bands;
}

// One slot of the all-pass bands: the 2-slot delay, the fractional-delay phase and the three
// links, then the gain.
void allpassSlot(psContext* ps, const AllpassBands& a, int bands, int n, int counter) {
    const int tap = counter % 2;
    const int linkSlot[3] = {counter % linkDelay[0], counter % linkDelay[1], counter % linkDelay[2]};
    const float* __restrict xRe = ps->s.re[n];
    const float* __restrict xIm = ps->s.im[n];
    const float* __restrict g = ps->bandGain[n];
    float* __restrict lineRe = ps->delayRe[tap];
    float* __restrict lineIm = ps->delayIm[tap];
    float* __restrict yRe = ps->d.re[n];
    float* __restrict yIm = ps->d.im[n];
    float vRe[bandStride], vIm[bandStride];
    for (int b = 0; b < bands; ++b) {
        const float delayedRe = lineRe[b], delayedIm = lineIm[b];
        lineRe[b] = xRe[b];
        lineIm[b] = xIm[b];
        vRe[b] = delayedRe * a.phiRe[b] - delayedIm * a.phiIm[b];
        vIm[b] = delayedRe * a.phiIm[b] + delayedIm * a.phiRe[b];
    }
    for (int m = 0; m < 3; ++m) {
        float* __restrict wRe = ps->linkRe[m][linkSlot[m]];
        float* __restrict wIm = ps->linkIm[m][linkSlot[m]];
        const float* __restrict qRe = a.qRe[m];
        const float* __restrict qIm = a.qIm[m];
        const float* __restrict ag = a.gain[m];
        for (int b = 0; b < bands; ++b) {
            const float wdRe = qRe[b] * wRe[b] - qIm[b] * wIm[b];
            const float wdIm = qRe[b] * wIm[b] + qIm[b] * wRe[b];
            const float wnRe = vRe[b] + ag[b] * wdRe, wnIm = vIm[b] + ag[b] * wdIm;
            wRe[b] = wnRe;
            wIm[b] = wnIm;
            vRe[b] = wdRe - ag[b] * wnRe;
            vIm[b] = wdIm - ag[b] * wnIm;
        }
    }
    for (int b = 0; b < bands; ++b) {
        yRe[b] = vRe[b] * g[b];
        yIm[b] = vIm[b] * g[b];
    }
}

// One slot of bands [from, to) through a plain delay line row `tap`, then the gain.
void delaySlot(psContext* ps, int from, int to, int n, int tap) {
    float* __restrict lineRe = ps->delayRe[tap];
    float* __restrict lineIm = ps->delayIm[tap];
    const float* __restrict xRe = ps->s.re[n];
    const float* __restrict xIm = ps->s.im[n];
    const float* __restrict g = ps->bandGain[n];
    float* __restrict yRe = ps->d.re[n];
    float* __restrict yIm = ps->d.im[n];
    for (int b = from; b < to; ++b) {
        const float re = lineRe[b], im = lineIm[b];
        lineRe[b] = xRe[b];
        lineIm[b] = xIm[b];
        yRe[b] = re * g[b];
        yIm[b] = im * g[b];
    }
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

// Per hybrid band the mixing coefficients of its group, before (previous) and after (target) an
// envelope: h11, h12, h21, h22 as real and imaginary rows.
struct BandCoefficients {
    float prevRe[4][bandStride], prevIm[4][bandStride];
    float targetRe[4][bandStride], targetIm[4][bandStride];
};

// Mixes slot n of every band with its group's coefficients interpolated at t: left into
// mixedLeft, right into d.
void mixSlot(psContext* ps, int n, int bands, float t, const BandCoefficients& h) {
    const float* __restrict sRe = ps->s.re[n];
    const float* __restrict sIm = ps->s.im[n];
    float* __restrict dRe = ps->d.re[n];
    float* __restrict dIm = ps->d.im[n];
    float* __restrict lRe = ps->mixedLeft.re[n];
    float* __restrict lIm = ps->mixedLeft.im[n];
    for (int b = 0; b < bands; ++b) {
        Complex c[4];
        for (int i = 0; i < 4; ++i) {
            c[i].re = h.prevRe[i][b] + (h.targetRe[i][b] - h.prevRe[i][b]) * t;
            c[i].im = h.prevIm[i][b] + (h.targetIm[i][b] - h.prevIm[i][b]) * t;
        }
        const Complex sv = {sRe[b], sIm[b]};
        const Complex dv = {dRe[b], dIm[b]};
        const Complex l0 = mul(c[0], sv), l1 = mul(c[2], dv);
        const Complex r0 = mul(c[1], sv), r1 = mul(c[3], dv);
        lRe[b] = l0.re + l1.re;
        lIm[b] = l0.im + l1.im;
        dRe[b] = r0.re + r1.re;  // the right channel reuses the decorrelated rows
        dIm[b] = r0.im + r1.im;
    }
}

// The coefficients of envelope e for every band; the targets become the previous ones.
void envelopeCoefficients(psContext* ps, const Layout& layout, int e, BandCoefficients& h) {
    const int ipdBands = (ps->iidMode == 2 || ps->iidMode == 5) ? 17 : 11;
    Complex left[17], right[17];
    if (ps->enableIPDOPD) envelopePhasors(ps, e, ipdBands, left, right);
    for (int g = 0; g < layout.groups; ++g) {
        Complex target[4];
        targetCoefficients(ps, layout, e, g, ipdBands, left, right, target);
        for (int b = layout.groupBorders[g]; b < layout.groupBorders[g + 1]; ++b)
            for (int i = 0; i < 4; ++i) {
                h.prevRe[i][b] = ps->hPrev[g][i].re;
                h.prevIm[i][b] = ps->hPrev[g][i].im;
                h.targetRe[i][b] = target[i].re;
                h.targetIm[i][b] = target[i].im;
            }
        for (int i = 0; i < 4; ++i) ps->hPrev[g][i] = target[i];
    }
}

}  // namespace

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
    const int passed = 64 - layout.splitBands;
    for (int n = 0; n < slots; ++n) {
        std::memcpy(ps->s.re[n] + layout.firstQmfBand, Xre[n] + layout.splitBands, passed * sizeof(float));
        std::memcpy(ps->s.im[n] + layout.firstQmfBand, Xim[n] + layout.splitBands, passed * sizeof(float));
    }
}

void transientGains(psContext* ps, const Layout& layout) {
    // Energy per parameter band and slot, each the sum over its bands in band order; the slots'
    // sums run side by side (the bands of one parameter band would chain their additions).
    float bandEnergy[slots][bandStride];
    float energy[slots][34] = {};
    for (int n = 0; n < slots; ++n) {
        const float* __restrict re = ps->s.re[n];
        const float* __restrict im = ps->s.im[n];
        for (int b = 0; b < layout.numBands; ++b) bandEnergy[n][b] = re[b] * re[b] + im[b] * im[b];
    }
    for (int b = 0; b < layout.numBands; ++b) {
        const int param = layout.paramOf[b];
        for (int n = 0; n < slots; ++n) energy[n][param] += bandEnergy[n][b];
    }
    for (int n = 0; n < slots; ++n) {
        float ratio[34];
        for (int i = 0; i < layout.numParams; ++i) {
            ps->peakDecay[i] = std::max(0.76592833f * ps->peakDecay[i], energy[n][i]);
            ps->smoothEnergy[i] = 0.75f * ps->smoothEnergy[i] + 0.25f * energy[n][i];
            ps->smoothDiff[i] = 0.75f * ps->smoothDiff[i] + 0.25f * (ps->peakDecay[i] - energy[n][i]);
            ratio[i] = std::min(ps->smoothEnergy[i] / (1.5f * ps->smoothDiff[i] + 1e-10f), 1.0f);
        }
        for (int b = 0; b < layout.numBands; ++b) ps->bandGain[n][b] = ratio[layout.paramOf[b]];
    }
}

void decorrelate(psContext* ps, const Layout& layout) {
    const AllpassBands& a = layout.is34 ? allpass34 : allpass20;
    int counter = ps->delayCounter;
    for (int n = 0; n < slots; ++n, counter = (counter + 1) % delayPeriod) {
        allpassSlot(ps, a, layout.allpassBands, n, counter);
        delaySlot(ps, layout.allpassBands, layout.shortDelayBand, n, counter % longDelay);
        delaySlot(ps, layout.shortDelayBand, layout.numBands, n, 0);
    }
    ps->delayCounter = counter;
}

void mixEnvelopes(psContext* ps, const Layout& layout) {
    BandCoefficients h;
    for (int e = 0; e < ps->numEnv; ++e) {
        envelopeCoefficients(ps, layout, e, h);
        // Coefficients move from the previous ones to the targets over the envelope's slots.
        const int b0 = ps->border[e], b1 = ps->border[e + 1];
        const float width = static_cast<float>(std::max(b1 - b0, 1));
        for (int n = b0; n < b1 && n < slots; ++n)
            mixSlot(ps, n, layout.numBands, static_cast<float>(n - b0 + 1) / width, h);
    }
}

void hybridSynthesis(const psContext* ps, const Layout& layout, const SplitBands& split, float (*Xre)[64],
                     float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]) {
    const int passed = 64 - layout.splitBands;
    for (int n = 0; n < slots; ++n) {
        for (int m = 0; m < layout.splitBands; ++m) {
            float lr = 0, li = 0, rr = 0, ri = 0;
            for (int h = split.start[m]; h < split.start[m] + split.count[m]; ++h) {
                lr += ps->mixedLeft.re[n][h];
                li += ps->mixedLeft.im[n][h];
                rr += ps->d.re[n][h];
                ri += ps->d.im[n][h];
            }
            Xre[n][m] = lr;
            Xim[n][m] = li;
            Rre[n][m] = rr;
            Rim[n][m] = ri;
        }
        std::memcpy(Xre[n] + layout.splitBands, ps->mixedLeft.re[n] + layout.firstQmfBand, passed * sizeof(float));
        std::memcpy(Xim[n] + layout.splitBands, ps->mixedLeft.im[n] + layout.firstQmfBand, passed * sizeof(float));
        std::memcpy(Rre[n] + layout.splitBands, ps->d.re[n] + layout.firstQmfBand, passed * sizeof(float));
        std::memcpy(Rim[n] + layout.splitBands, ps->d.im[n] + layout.firstQmfBand, passed * sizeof(float));
    }
}

}  // namespace Fulgor::sbr::psDetail
