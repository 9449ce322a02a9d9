/*
 * Creates the high band by copying low QMF bands upward through a second-order prediction filter
 * that flattens tonal peaks. chirpFactors sets the filter strength per noise band and, on a reset,
 * rebuilds the patches, which say which source bands go where. hfGeneration_black needs both and
 * writes from band kx up, where hfAdjustment then corrects the levels. buildLimitTable also reads
 * the patches, so it has to run after they are built.
 */
#include "decoder/sbr/sbrHfGeneration.h"

#include <algorithm>
#include <cstdlib>

#include "decoder/sbr/sbrHfKernels.h"
#include "decoder/sbr/sbrPayload.h"
#include "foundation/CpuFeatures.h"

namespace Fulgor::sbr {

namespace {

// Wanted border per rate index. Entries of 64 and more are never below kx + m, which is at most
// 64, so with them the search starts at the top of the master table.
constexpr unsigned char goalSbTab[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};

}  // namespace

// Covers the range from kx upward with copies of the bands just below k0. Here usb is the first
// band not yet covered, and msb sets how far the next patch may reach. The result goes into the
// context and serves both channels.
void buildPatches(sbrContext* ctx) {
    const SbrFrequencyTables& t = ctx->tables;
    ctx->numPatches = 0;
    if (t.nMaster == 0) return;
    const int kx = t.kx, m = t.m, k0 = t.k0;
    const int goalSb = goalSbTab[ctx->rateIndex];
    int k = t.nMaster;
    if (goalSb < kx + m) {
        for (k = 0; k < t.nMaster && t.fMaster[k] < goalSb; ++k) {
        }
    }
    int msb = k0, usb = kx;
    int patches = 0;
    unsigned char num[sbrMaxPatches] = {}, start[sbrMaxPatches] = {};
    // Each pass either advances usb or resets msb (every accepted header ends within 9 passes);
    // the pass count bounds a hostile header.
    for (int pass = 0; pass < 16; ++pass) {
        // The variable odd makes the shift from source to target even, so even bands stay even and
        // odd ones odd. With k0 = 12, usb = 16 and sb = 21, odd is 1 and 5 bands start at 12 - 1 -
        // 5 = 6: bands 6 to 10 go to 16 to 20, a shift of 10.
        int j = k, sb = t.fMaster[j], odd = (sb - 2 + k0) % 2;
        // Steps down to the highest border the source range can reach. As msb never exceeds usb,
        // this limit also keeps the source start at 1 or above.
        while (j > 0 && sb > k0 - 1 + msb - odd) {
            --j;
            sb = t.fMaster[j];
            odd = (sb - 2 + k0) % 2;
        }
        const int bands = std::max(sb - usb, 0);
        if (bands > 0) {
            if (patches < sbrMaxPatches) {
                num[patches] = static_cast<unsigned char>(bands);
                start[patches] = static_cast<unsigned char>(std::max(k0 - odd - bands, 0));
                ++patches;
            }
            usb = sb;
            msb = sb;
        } else {
            // Nothing fitted from the present reach, so the next pass may reach further, measured
            // from kx.
            msb = kx;
        }
        // Once within 3 bands of the goal border, aims for the top of the range, where the next
        // line ends the search.
        if (t.fMaster[k] - sb < 3) k = t.nMaster;
        if (sb == kx + m) break;
    }
    // Drops a last patch of one or two bands, unless it is the only one.
    if (patches > 1 && num[patches - 1] < 3) --patches;
    ctx->numPatches = patches;
    for (int p = 0; p < patches; ++p) {
        ctx->patchNumSubbands[p] = num[p];
        ctx->patchStartSubband[p] = start[p];
    }
}

// Call once per channel and frame, as each call moves the smoothing one step and overwrites the
// previous mode. Channel 0 has to come first after a reset, because only its call rebuilds the
// shared patches.
void chirpFactors(sbrContext* ctx, unsigned char ch) {
    SbrChannelData& c = ctx->channel[ch];
    for (int i = 0; i < ctx->tables.nQ && i < 8; ++i) {
        const int mode = c.invfMode[i], prev = c.prevInvfMode[i];
        float nb = mode == 3 ? 0.98f : mode == 2 ? 0.9f : mode == 1 ? (prev == 0 ? 0.6f : 0.75f) : (prev == 1 ? 0.6f : 0.0f);
        const float old = c.bwArray[i];
        // Rising values follow the target faster than falling ones. From 0 to mode 2 gives 0.90625
        // * 0.9 = 0.816 in the first frame; back from 0.9 to a target of 0 leaves 0.225.
        nb = nb < old ? 0.75f * nb + 0.25f * old : 0.90625f * nb + 0.09375f * old;
        // A true 0 lets hfGeneration_black skip the filter and copy the band as it is.
        if (nb < 0.015625f) nb = 0.0f;
        if (nb > 0.99609375f) nb = 0.99609375f;
        c.bwArray[i] = nb;
        c.prevInvfMode[i] = static_cast<unsigned char>(mode);
    }
    if (ch == 0 && ctx->reset) buildPatches(ctx);
}

namespace {

// Prediction coefficients of source bands: the covariances over frame slots 0..37 and the
// second-order solution, in double, per band.
struct Predictors {
    // Indexed by absolute source band; entries outside the range last given to covariances are not
    // set.
    double b0r[64], b0i[64], b1r[64], b1i[64];
};

// Covariances phi(i, j) = sum x(n - i) conj(x(n - j)) of source bands [lo, hi), every band's
// sums in slot order, the bands side by side.
void covariances(const SbrSlots* s, int lo, int hi, Predictors& out) {
    detail::Covariances sums{};
    double *p01r = sums.p01r, *p01i = sums.p01i, *p02r = sums.p02r, *p02i = sums.p02i, *p11 = sums.p11,
           *p12r = sums.p12r, *p12i = sums.p12i, *p22 = sums.p22;
#if FULGOR_X86_KERNELS
    // When the kernels are built in, the plain block below is the else branch and runs only at the
    // Baseline level.
    if (Fulgor::simdLevel() != Fulgor::SimdLevel::Baseline) {
        detail::covariancesAvx2(s->re, s->im, lo, hi, sums);
    } else
#endif
    {
        for (int n = 0; n < 38; ++n) {
            // Slot 0 reads the two rows before it, so the end of the previous frame must already
            // lie there.
            const int r0 = n + sbrSlotOffset;
            const float *x0re = s->re[r0], *x0im = s->im[r0];
            const float *x1re = s->re[r0 - 1], *x1im = s->im[r0 - 1];
            const float *x2re = s->re[r0 - 2], *x2im = s->im[r0 - 2];
            for (int src = lo; src < hi; ++src) {
                // The product of two floats is exact in double, which matters because the solution
                // below subtracts products of similar size.
                const double x0r = double(x0re[src]), x0i = double(x0im[src]);
                const double x1r = double(x1re[src]), x1i = double(x1im[src]);
                const double x2r = double(x2re[src]), x2i = double(x2im[src]);
                p01r[src] += x0r * x1r + x0i * x1i;
                p01i[src] += x0i * x1r - x0r * x1i;
                p02r[src] += x0r * x2r + x0i * x2i;
                p02i[src] += x0i * x2r - x0r * x2i;
                p11[src] += x1r * x1r + x1i * x1i;
                p12r[src] += x1r * x2r + x1i * x2i;
                p12i[src] += x1i * x2r - x1r * x2i;
                p22[src] += x2r * x2r + x2i * x2i;
            }
        }
    }
    for (int src = lo; src < hi; ++src) {
        // Determinant of the two equations. The small divisor lowers the second term slightly, so
        // a perfectly predictable band, with both terms equal to 1, still gives about 1e-6 instead
        // of 0.
        const double d = p22[src] * p11[src] - (p12r[src] * p12r[src] + p12i[src] * p12i[src]) / (1.0 + 1e-6);
        double b1r = 0, b1i = 0, b0r = 0, b0i = 0;
        if (d != 0.0) {
            b1r = ((p01r[src] * p12r[src] - p01i[src] * p12i[src]) - p02r[src] * p11[src]) / d;
            b1i = ((p01r[src] * p12i[src] + p01i[src] * p12r[src]) - p02i[src] * p11[src]) / d;
        }
        // Works with b1 at 0 too and then gives the first-order predictor; a silent band keeps
        // zero coefficients and becomes a plain copy.
        if (p11[src] != 0.0) {
            // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
            b0r = -(p01r[src] + b1r * p12r[src] + b1i * p12i[src]) / p11[src];
            b0i = -(p01i[src] + b1i * p12r[src] - b1r * p12i[src]) / p11[src];
        }
        // A coefficient with magnitude 4 or more makes the filter unreliable, so both are dropped
        // together and the band is copied unfiltered.
        if (b0r * b0r + b0i * b0i >= 16.0 || b1r * b1r + b1i * b1i >= 16.0) b0r = b0i = b1r = b1i = 0.0;
        out.b0r[src] = b0r;
        out.b0i[src] = b0i;
        out.b1r[src] = b1r;
        out.b1i[src] = b1i;
    }
}

// One patch: bands k0.. from sources src0.. with coefficients a (per patch band), over frame
// slots [first, last); the patch bands side by side.
void generatePatch(SbrSlots* s, int k0, int src0, int count, int first, int last, const float (*a)[64]) {
#if FULGOR_X86_KERNELS
    if (Fulgor::simdLevel() != Fulgor::SimdLevel::Baseline)
        return detail::generatePatchAvx2(s->re, s->im, k0, src0, count, first + sbrSlotOffset, last + sbrSlotOffset, a);
#endif
    // Adds the weighted samples of the two slots before to each source sample. Source and target
    // bands must not overlap, as __restrict promises that to the compiler; coefficient column 0
    // belongs to the first band passed in.
    for (int l = first; l < last; ++l) {
        const int r = l + sbrSlotOffset;
        const float* __restrict x0re = s->re[r] + src0;
        const float* __restrict x0im = s->im[r] + src0;
        const float* __restrict x1re = s->re[r - 1] + src0;
        const float* __restrict x1im = s->im[r - 1] + src0;
        const float* __restrict x2re = s->re[r - 2] + src0;
        const float* __restrict x2im = s->im[r - 2] + src0;
        float* __restrict yre = s->re[r] + k0;
        float* __restrict yim = s->im[r] + k0;
        for (int j = 0; j < count; ++j) {
            const float xr = x0re[j], xi = x0im[j], x1r = x1re[j], x1i = x1im[j], x2r = x2re[j], x2i = x2im[j];
            const float a0r = a[0][j], a0i = a[1][j], a1r = a[2][j], a1i = a[3][j];
            yre[j] = xr + a0r * x1r - a0i * x1i + a1r * x2r - a1i * x2i;
            yim[j] = xi + a0r * x1i + a0i * x1r + a1r * x2i + a1i * x2r;
        }
    }
}

}  // namespace

void hfGeneration_black(sbrContext* ctx, SbrSlots* s, unsigned char ch) {
    const SbrChannelData& c = ctx->channel[ch];
    const SbrFrequencyTables& t = ctx->tables;
    // Covers all envelopes of the frame, from the first border to the last, which may differ from
    // the slots the covariances use.
    const int first = c.tE[0], last = c.tE[c.numEnvelopes];
    // Every source band's predictor, once: patches may share sources. Sources lie below kx,
    // where the patches write; were one at or above kx, a patch could rewrite it before another
    // reads it, so then each band's predictor is made just before its band, in patch order.
    int lo = 64, hi = 0;
    bool disjoint = true;
    // A dry run over the patches that finds the range of source bands and whether all of them end
    // at or below kx.
    for (int p = 0, k = t.kx; p < ctx->numPatches && k < 64; k += ctx->patchNumSubbands[p], ++p) {
        const int start = ctx->patchStartSubband[p], count = std::min<int>(ctx->patchNumSubbands[p], 64 - k);
        if (count <= 0) continue;
        lo = std::min(lo, start);
        hi = std::max(hi, start + count);
        disjoint = disjoint && start + count <= t.kx;
    }
    if (lo >= hi) return;
    Predictors predictors;
    if (disjoint) covariances(s, lo, hi, predictors);
    int k = t.kx;
    for (int p = 0; p < ctx->numPatches && k < 64; ++p) {
        const int count = std::min<int>(ctx->patchNumSubbands[p], 64 - k);
        for (int from = 0; from < count;) {
            // All of the patch at once, or one band at a time.
            const int to = disjoint ? count : from + 1;
            float a[4][64];
            for (int j = from; j < to; ++j) {
                const int src = ctx->patchStartSubband[p] + j;
                if (!disjoint) covariances(s, src, src + 1, predictors);
                // The strength comes from the noise band of the target band, not of the source.
                const float bw = c.bwArray[t.noiseBandOfQmfBand[k + j]];
                a[0][j - from] = a[1][j - from] = a[2][j - from] = a[3][j - from] = 0.0f;
                if (bw > 0.0f) {
                    a[0][j - from] = static_cast<float>(predictors.b0r[src]) * bw;
                    a[1][j - from] = static_cast<float>(predictors.b0i[src]) * bw;
                    // The second coefficient takes the square of bw because it acts two slots
                    // back: bw = 0.9 scales the pair by 0.9 and 0.81.
                    a[2][j - from] = static_cast<float>(predictors.b1r[src]) * bw * bw;
                    a[3][j - from] = static_cast<float>(predictors.b1i[src]) * bw * bw;
                }
            }
            generatePatch(s, k + from, ctx->patchStartSubband[p] + from, to - from, first, last, a);
            from = to;
        }
        k += count;
    }
}

// Table 0 treats the whole range as one limiter band. The others start from the low resolution
// borders plus the inner patch borders and merge neighbours that lie too close, with table 3 the
// finest.
void buildLimitTable(sbrContext* ctx) {
    static constexpr float compare[3] = {1.327152f, 1.185093f, 1.119872f};
    const SbrFrequencyTables& t = ctx->tables;
    ctx->limiter[0].count = 1;
    ctx->limiter[0].borders[0] = 0;
    ctx->limiter[0].borders[1] = t.m;
    int patchBorders[sbrMaxPatches + 1];
    patchBorders[0] = t.kx;
    for (int p = 0; p < ctx->numPatches; ++p) patchBorders[p + 1] = patchBorders[p] + ctx->patchNumSubbands[p];
    for (int table = 1; table < 4; ++table) {
        int32_t list[80];
        int n = 0;
        for (int i = 0; i <= t.n[0]; ++i) list[n++] = t.fTable[0][i];
        for (int p = 1; p < ctx->numPatches; ++p) list[n++] = patchBorders[p];
        // The merge below compares neighbours only, so the borders must be in rising order.
        std::qsort(list, static_cast<size_t>(n), sizeof list[0], intcmp);
        // Counts kx as a patch border as well, which keeps the first entry from being removed.
        auto isPatchBorder = [&](int v) {
            for (int p = 0; p <= ctx->numPatches; ++p)
                if (patchBorders[p] == v) return true;
            return false;
        };
        int k = 1;
        while (k < n) {
            // Borders 20 and 23 have the ratio 1.15: too close for tables 1 and 2, far enough
            // apart for table 3.
            const bool remove = list[k] == list[k - 1] ||
                                (list[k - 1] > 0 && static_cast<float>(list[k]) / static_cast<float>(list[k - 1]) < compare[table - 1]);
            if (!remove) {
                ++k;
                continue;
            }
            int victim;
            // Of two close borders the one that is no patch border goes, so limiter bands keep to
            // the patch edges. Of two equal ones either may go.
            if (list[k] == list[k - 1] || !isPatchBorder(list[k])) {
                victim = k;
            } else if (!isPatchBorder(list[k - 1])) {
                victim = k - 1;
            } else {
                ++k;  // both are patch borders: both stay
                continue;
            }
            // After a removal k stays, so the border that moved into its place is compared next.
            for (int i = victim; i + 1 < n; ++i) list[i] = list[i + 1];
            --n;
        }
        SbrLimiterTable& lim = ctx->limiter[table];
        lim.count = static_cast<unsigned char>(std::max(n - 1, 0));
        // Stored relative to kx, the way hfAdjustment numbers its bands.
        for (int i = 0; i < n && i < 65; ++i) lim.borders[i] = static_cast<unsigned char>(std::max(list[i] - t.kx, 0));
    }
}

}  // namespace Fulgor::sbr
