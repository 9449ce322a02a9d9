/*
 * Shapes the generated high band to the transmitted envelope, in place in the slot buffers. For
 * each envelope hfAdjustment measures the present energy, spreads the envelope, noise and sine
 * data over the QMF bands, works out limited gains per limiter band, and then has adjustSlot apply
 * them slot by slot. All levels are energies until approxSqrt makes amplitudes of them just before
 * use. The high band, the frequency tables and the limiter tables must be ready beforehand. The
 * noise position and the sine phase live in the channel and run on from frame to frame.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "decoder/sbr/sbrHfGeneration.h"
#include "decoder/sbr/sbrTables.h"

#if (defined(__SSE2__) || defined(__x86_64__)) && !defined(FULGOR_NO_SIMD)
// Without this macro the #if in adjustSlot reads 0 and the scalar loop does all bands, with the
// same formulas.
#define SBR_ADJUST_SSE2 1
#include <emmintrin.h>
#endif

namespace Fulgor::sbr {

namespace {

// Factors on an energy ratio, chosen by limiterGains; the last one in effect switches the limiter
// off.
constexpr float limGain[4] = {0.5f, 1.0f, 2.0f, 1e10f};
constexpr float gainMaxCap = 1e10f;
// Also an energy ratio, about 4 dB.
constexpr float boostCap = 2.5118864f;

// Square root by halving the exponent of the float's bit pattern.
float approxSqrt(float v) {
    // The shift halves the exponent along with its bias, and the constant puts the bias back. The
    // result is close but not exact: 1.0 gives about 0.982. An input of 0 gives a tiny positive
    // number rather than 0, so callers must handle zero themselves.
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = (bits >> 1) + 0x1FBB4F2E;
    float r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

// Index of the envelope at which a transient starts, or -1 for none. In the default case the
// pointer counts from the end: 4 envelopes and pointer 3 give 2, while pointer 1 gives 4, past the
// last envelope, so none of this frame matches. With -1 the test l >= lA holds for every envelope.
int transientEnvelope(const SbrChannelData& c) {
    switch (c.frameClass) {
        case FIXFIX: return -1;
        case VARFIX: return c.pointer >= 2 ? c.pointer - 1 : -1;
        default: return c.pointer >= 1 ? c.numEnvelopes + 1 - c.pointer : -1;
    }
}

// The noise table followed by its first 64 entries again, so that the 64 bands of a slot read it
// from any position without wrapping; made when the library loads.
struct NoiseRows {
    float re[512 + 64], im[512 + 64];
    NoiseRows() {
        for (int i = 0; i < 512 + 64; ++i) {
            re[i] = noiseTableRe[i & 511];
            im[i] = noiseTableIm[i & 511];
        }
    }
};
const NoiseRows noiseRows;

// One slot of m bands: the gains, the noise where no sinusoid is (noiseAmp null: no noise at
// all), from table position `position`, then the sinusoid's contribution `sine` on the real or
// the imaginary parts.
void adjustSlot(float* __restrict re, float* __restrict im, int m, const float* gain, const float* noiseAmp,
                const float* sineAmp, int position, bool sineOnReal, const float* sine) {
    const float* noiseRe = noiseRows.re + position;
    const float* noiseIm = noiseRows.im + position;
    if (noiseAmp) {
        int k = 0;
#if SBR_ADJUST_SSE2
        // Four bands at a time: both sums made, one kept.
        for (; k + 4 <= m; k += 4) {
            const __m128 g = _mm_loadu_ps(gain + k), a = _mm_loadu_ps(noiseAmp + k);
            const __m128 yr = _mm_mul_ps(_mm_loadu_ps(re + k), g), yi = _mm_mul_ps(_mm_loadu_ps(im + k), g);
            const __m128 nr = _mm_add_ps(yr, _mm_mul_ps(a, _mm_loadu_ps(noiseRe + k)));
            const __m128 ni = _mm_add_ps(yi, _mm_mul_ps(a, _mm_loadu_ps(noiseIm + k)));
            // Compares with exact zero, so sineAmp must be a true 0 in bands without a sinusoid; a
            // tiny leftover would switch their noise off.
            const __m128 noise = _mm_cmpeq_ps(_mm_loadu_ps(sineAmp + k), _mm_setzero_ps());
            _mm_storeu_ps(re + k, _mm_or_ps(_mm_and_ps(noise, nr), _mm_andnot_ps(noise, yr)));
            _mm_storeu_ps(im + k, _mm_or_ps(_mm_and_ps(noise, ni), _mm_andnot_ps(noise, yi)));
        }
#endif
        // Does the bands left over from the groups of four, or all of them without SSE2.
        for (; k < m; ++k) {
            const float yr = re[k] * gain[k], yi = im[k] * gain[k];
            const float nr = yr + noiseAmp[k] * noiseRe[k], ni = yi + noiseAmp[k] * noiseIm[k];
            const bool noise = sineAmp[k] == 0.0f;
            re[k] = noise ? nr : yr;
            im[k] = noise ? ni : yi;
        }
    } else {
        for (int k = 0; k < m; ++k) {
            re[k] = re[k] * gain[k];
            im[k] = im[k] * gain[k];
        }
    }
    // Only one of the two parts gets the sinusoid in a given slot; the entries of bands without
    // one are zero.
    float* target = sineOnReal ? re : im;
    for (int k = 0; k < m; ++k) target[k] += sine[k];
}

}  // namespace

void hfAdjustment(sbrContext* ctx, SbrSlots* s, unsigned char ch) {
    SbrChannelData& c = ctx->channel[ch];
    const SbrFrequencyTables& t = ctx->tables;
    const int kx = t.kx, m = t.m;
    if (m <= 0) return;
    // Stored in the channel as well; lAPrev and the previous harmonics are only read here.
    c.lA = transientEnvelope(c);
    const int lA = c.lA;

    // Sine flags per QMF band from this frame's harmonics, and for "sinusoid in the previous frame".
    unsigned char sineMid[64] = {}, prevSineMid[64] = {};
    // A harmonic is flagged per high resolution band and placed in its middle QMF band: borders 20
    // and 23 give band 21.
    for (int i = 0; i < t.n[1]; ++i) {
        const int mid = (t.fTable[1][i] + t.fTable[1][i + 1]) / 2;
        if (mid < 64) {
            sineMid[mid] = c.addHarmonicFlag ? c.addHarmonic[i] : 0;
            prevSineMid[mid] = c.prevAddHarmonicFlag ? c.prevAddHarmonic[i] : 0;
        }
    }

    const SbrLimiterTable& lim = ctx->limiter[std::min<int>(ctx->limiterBands, 3)];
    int floorIndex = 0;
    for (int l = 0; l < c.numEnvelopes; ++l) {
        const int start = c.tE[l], stop = c.tE[l + 1];
        // Moves to the second noise floor at the first envelope that ends after its border and
        // stays there. With tQ[1] = 16, an envelope from 0 to 16 uses floor 0 and one from 16 to
        // 32 uses floor 1.
        if (c.numNoiseFloors > 1 && floorIndex == 0 && c.tQ[1] < stop) floorIndex = 1;
        // An empty envelope has no slots to adjust and would divide by zero below.
        if (stop <= start) continue;
        const int res = c.freqRes[l];
        const int nBands = t.n[res];
        const float slotsInv = 1.0f / static_cast<float>(stop - start);

        // Current energy per QMF band.
        float eCurr[64] = {};
        if (ctx->interpolFreq) {
            // Every band's sum in slot order, the bands side by side.
            for (int r = start; r < stop; ++r) {
                const float* xre = s->re[r + sbrSlotOffset] + kx;
                const float* xim = s->im[r + sbrSlotOffset] + kx;
                for (int k = 0; k < m; ++k) eCurr[k] += xre[k] * xre[k] + xim[k] * xim[k];
            }
            for (int k = 0; k < m; ++k) eCurr[k] *= slotsInv;
        } else {
            // Without interpolation all QMF bands of an SBR band share their mean energy, so they
            // all start from the same level.
            for (int b = 0; b < nBands; ++b) {
                const int lo = t.fTable[res][b], hi = t.fTable[res][b + 1];
                float sum = 0.0f;
                for (int q = lo; q < hi; ++q)
                    for (int r = start; r < stop; ++r) {
                        const float xr = s->re[r + sbrSlotOffset][q], xi = s->im[r + sbrSlotOffset][q];
                        sum += xr * xr + xi * xi;
                    }
                float div = static_cast<float>((hi - lo) * (stop - start));
                if (div == 0.0f) div = 1.0f;
                for (int q = lo; q < hi; ++q) eCurr[q - kx] = sum / div;
            }
        }

        // Per QMF band: E_orig, noise pair, sine in SBR band / in this band.
        float eOrig[64] = {}, qa[64] = {}, qb[64] = {};
        unsigned char sineBand[64] = {}, sineHere[64] = {};
        for (int b = 0; b < nBands; ++b) {
            const int lo = t.fTable[res][b], hi = t.fTable[res][b + 1];
            bool sine = false;
            for (int q = lo; q < hi; ++q) sine = sine || sineMid[q];
            bool prevSine = false;
            for (int q = lo; q < hi; ++q) prevSine = prevSine || prevSineMid[q];
            // A sinusoid that is new in this frame starts at the transient envelope; one already
            // present in the previous frame sounds from the first envelope on.
            const bool sineCounts = sine && (l >= lA || prevSine);
            for (int q = lo; q < hi && q < 64; ++q) {
                const int k = q - kx;
                eOrig[k] = c.envelopeOrig[l][b];
                const int nb = t.noiseBandOfQmfBand[q];
                qa[k] = c.noisePair[floorIndex][nb][0];
                qb[k] = c.noisePair[floorIndex][nb][1];
                sineBand[k] = sineCounts ? 1 : 0;
                // Set for the one QMF band that carries the sinusoid, while sineBand marks its
                // whole SBR band.
                sineHere[k] = (sineMid[q] && (l >= lA || prevSineMid[q])) ? 1 : 0;
            }
        }

        float gain[64] = {}, noiseAmp[64] = {}, sineAmp[64] = {};
        for (int lb = 0; lb < lim.count; ++lb) {
            const int lo = lim.borders[lb], hi = std::min<int>(lim.borders[lb + 1], m);
            float sumOrig = 0.0f, sumCurr = 0.0f;
            for (int k = lo; k < hi; ++k) {
                sumOrig += eOrig[k];
                sumCurr += eCurr[k];
            }
            float gMax;
            if (sumCurr == 0.0f)
                gMax = sumOrig == 0.0f ? gainMaxCap : 0.0f;
            else
                gMax = std::min(sumOrig / sumCurr, gainMaxCap);
            // The limit is the mean gain of the limiter band times the chosen factor: energies 8
            // wanted and 2 present give 4, and limiterGains 2 raises that to 8.
            gMax *= limGain[std::min<int>(ctx->limiterGains, 3)];

            float g[64], qm[64], sm[64];
            for (int k = lo; k < hi; ++k) {
                const float e = eOrig[k];
                float num;
                if (sineBand[k])
                    num = e * qb[k];
                else if (l == lA || l == c.lAPrev)
                    num = e;
                else
                    num = e * qa[k];
                // Adding 1 keeps the division defined for a silent band and bounds the gain of a
                // very weak one.
                g[k] = num / (1.0f + eCurr[k]);
                qm[k] = e * qb[k];
                // Noise is cut by the same ratio as the gain, which keeps their balance: a gain of
                // 8 limited to 2 leaves a quarter of the noise.
                if (g[k] > gMax) {
                    qm[k] = g[k] > 0.0f ? qm[k] * gMax / g[k] : 0.0f;
                    g[k] = gMax;
                }
                sm[k] = sineHere[k] ? e * qa[k] : 0.0f;
            }
            // Energy the limited gains would produce. A band counts either its sinusoid or its
            // noise, as adjustSlot adds noise only where there is no sinusoid.
            float denom = 0.0f;
            for (int k = lo; k < hi; ++k) {
                denom += eCurr[k] * g[k];
                if (sineHere[k])
                    denom += sm[k];
                else if (l != lA)
                    denom += qm[k];
            }
            // Makes up for energy lost to the limiter: 10 wanted and 5 reached give 2, but 10
            // wanted and 2 reached stop at the cap.
            float boost;
            if (denom == 0.0f)
                boost = sumOrig == 0.0f ? boostCap : 0.0f;
            else
                boost = std::min(sumOrig / denom, boostCap);
            for (int k = lo; k < hi; ++k) {
                gain[k] = approxSqrt(g[k] * boost);
                noiseAmp[k] = approxSqrt(qm[k] * boost);
                const float sp = sm[k] * boost;
                sineAmp[k] = sp == 0.0f ? 0.0f : approxSqrt(sp);
                // Replaces the tiny value approxSqrt returns for zero.
                if (g[k] * boost == 0.0f) gain[k] = 0.0f;
                if (qm[k] * boost == 0.0f) noiseAmp[k] = 0.0f;
            }
        }

        const bool noNoise = (l == lA || l == c.lAPrev);
        // The sinusoid's contribution per phase: +A, +/-A on the imaginary part by band parity,
        // -A, -/+A.
        float sineRe[2][64], sineIm[2][64];
        for (int k = 0; k < m; ++k) {
            // The sign follows the absolute band number, so neighbouring bands turn in opposite
            // directions over the four phases.
            const float sign = ((kx + k) & 1) ? -1.0f : 1.0f;
            sineRe[0][k] = sineAmp[k];
            sineRe[1][k] = -sineAmp[k];
            sineIm[0][k] = sign * sineAmp[k];
            sineIm[1][k] = -(sign * sineAmp[k]);
        }
        // Rounds up to a multiple of 8, so 20 bands move the noise position on by 24.
        const int advance = (m + 7) & ~7;
        for (int r = start; r < stop; ++r) {
            // Must come before the read: from at most 511, the 64 bands of a slot stay inside the
            // 576 entries of noiseRows.
            c.noisePosition &= 511;
            const int phase = c.sinePhase;
            adjustSlot(s->re[r + sbrSlotOffset] + kx, s->im[r + sbrSlotOffset] + kx, m, gain, noNoise ? nullptr : noiseAmp,
                       sineAmp, c.noisePosition, (phase & 1) == 0, phase & 1 ? sineIm[phase >> 1] : sineRe[phase >> 1]);
            c.noisePosition += advance;
            // Advances in every slot, with or without a sinusoid, so that the phase runs on across
            // envelopes.
            c.sinePhase = (c.sinePhase + 1) & 3;
        }
    }
}

}  // namespace Fulgor::sbr
