#include "decoder/sbr/sbrHfGeneration.h"

#include <algorithm>
#include <cstdlib>

#include "decoder/sbr/sbrPayload.h"

namespace Fulgor::sbr {

namespace {

constexpr unsigned char goalSbTab[12] = {21, 23, 32, 43, 46, 64, 85, 93, 128, 0, 0, 0};

}  // namespace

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
        int j = k, sb = t.fMaster[j], odd = (sb - 2 + k0) % 2;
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
            msb = kx;
        }
        if (t.fMaster[k] - sb < 3) k = t.nMaster;
        if (sb == kx + m) break;
    }
    if (patches > 1 && num[patches - 1] < 3) --patches;
    ctx->numPatches = patches;
    for (int p = 0; p < patches; ++p) {
        ctx->patchNumSubbands[p] = num[p];
        ctx->patchStartSubband[p] = start[p];
    }
}

void chirpFactors(sbrContext* ctx, unsigned char ch) {
    SbrChannelData& c = ctx->channel[ch];
    for (int i = 0; i < ctx->tables.nQ && i < 8; ++i) {
        const int mode = c.invfMode[i], prev = c.prevInvfMode[i];
        float nb = mode == 3 ? 0.98f : mode == 2 ? 0.9f : mode == 1 ? (prev == 0 ? 0.6f : 0.75f) : (prev == 1 ? 0.6f : 0.0f);
        const float old = c.bwArray[i];
        nb = nb < old ? 0.75f * nb + 0.25f * old : 0.90625f * nb + 0.09375f * old;
        if (nb < 0.015625f) nb = 0.0f;
        if (nb > 0.99609375f) nb = 0.99609375f;
        c.bwArray[i] = nb;
        c.prevInvfMode[i] = static_cast<unsigned char>(mode);
    }
    if (ch == 0 && ctx->reset) buildPatches(ctx);
}

void hfGeneration_black(sbrContext* ctx, SbrSlots* s, unsigned char ch) {
    const SbrChannelData& c = ctx->channel[ch];
    const SbrFrequencyTables& t = ctx->tables;
    const int first = c.tE[0], last = c.tE[c.numEnvelopes];
    int k = t.kx;
    for (int p = 0; p < ctx->numPatches; ++p) {
        for (int j = 0; j < ctx->patchNumSubbands[p]; ++j, ++k) {
            if (k >= 64) return;
            const int src = ctx->patchStartSubband[p] + j;
            const float bw = c.bwArray[t.noiseBandOfQmfBand[k]];
            float a0r = 0, a0i = 0, a1r = 0, a1i = 0;
            if (bw > 0.0f) {
                // Covariances phi(i, j) over frame slots 0..37 (rows 2..39).
                double p01r = 0, p01i = 0, p02r = 0, p02i = 0, p11 = 0, p12r = 0, p12i = 0, p22 = 0;
                for (int n = 0; n < 38; ++n) {
                    const int r0 = n + sbrSlotOffset;
                    const double x0r = double(s->re[r0][src]), x0i = double(s->im[r0][src]);
                    const double x1r = double(s->re[r0 - 1][src]), x1i = double(s->im[r0 - 1][src]);
                    const double x2r = double(s->re[r0 - 2][src]), x2i = double(s->im[r0 - 2][src]);
                    // phi(i, j) = sum x(n - i) conj(x(n - j))
                    p01r += x0r * x1r + x0i * x1i;
                    p01i += x0i * x1r - x0r * x1i;
                    p02r += x0r * x2r + x0i * x2i;
                    p02i += x0i * x2r - x0r * x2i;
                    p11 += x1r * x1r + x1i * x1i;
                    p12r += x1r * x2r + x1i * x2i;
                    p12i += x1i * x2r - x1r * x2i;
                    p22 += x2r * x2r + x2i * x2i;
                }
                const double d = p22 * p11 - (p12r * p12r + p12i * p12i) / (1.0 + 1e-6);
                double b1r = 0, b1i = 0, b0r = 0, b0i = 0;
                if (d != 0.0) {
                    b1r = ((p01r * p12r - p01i * p12i) - p02r * p11) / d;
                    b1i = ((p01r * p12i + p01i * p12r) - p02i * p11) / d;
                }
                if (p11 != 0.0) {
                    // alpha0 = -(phi01 + alpha1 conj(phi12)) / phi11
                    b0r = -(p01r + b1r * p12r + b1i * p12i) / p11;
                    b0i = -(p01i + b1i * p12r - b1r * p12i) / p11;
                }
                if (b0r * b0r + b0i * b0i >= 16.0 || b1r * b1r + b1i * b1i >= 16.0) b0r = b0i = b1r = b1i = 0.0;
                a0r = static_cast<float>(b0r) * bw;
                a0i = static_cast<float>(b0i) * bw;
                a1r = static_cast<float>(b1r) * bw * bw;
                a1i = static_cast<float>(b1i) * bw * bw;
            }
            for (int l = first; l < last; ++l) {
                const int r = l + sbrSlotOffset;
                const float xr = s->re[r][src], xi = s->im[r][src];
                const float x1r = s->re[r - 1][src], x1i = s->im[r - 1][src];
                const float x2r = s->re[r - 2][src], x2i = s->im[r - 2][src];
                s->re[r][k] = xr + a0r * x1r - a0i * x1i + a1r * x2r - a1i * x2i;
                s->im[r][k] = xi + a0r * x1i + a0i * x1r + a1r * x2i + a1i * x2r;
            }
        }
    }
}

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
        std::qsort(list, static_cast<size_t>(n), sizeof list[0], intcmp);
        auto isPatchBorder = [&](int v) {
            for (int p = 0; p <= ctx->numPatches; ++p)
                if (patchBorders[p] == v) return true;
            return false;
        };
        int k = 1;
        while (k < n) {
            const bool remove = list[k] == list[k - 1] ||
                                (list[k - 1] > 0 && static_cast<float>(list[k]) / static_cast<float>(list[k - 1]) < compare[table - 1]);
            if (!remove) {
                ++k;
                continue;
            }
            int victim;
            if (list[k] == list[k - 1] || !isPatchBorder(list[k])) {
                victim = k;
            } else if (!isPatchBorder(list[k - 1])) {
                victim = k - 1;
            } else {
                ++k;  // both are patch borders: both stay
                continue;
            }
            for (int i = victim; i + 1 < n; ++i) list[i] = list[i + 1];
            --n;
        }
        SbrLimiterTable& lim = ctx->limiter[table];
        lim.count = static_cast<unsigned char>(std::max(n - 1, 0));
        for (int i = 0; i < n && i < 65; ++i) lim.borders[i] = static_cast<unsigned char>(std::max(list[i] - t.kx, 0));
    }
}

}  // namespace Fulgor::sbr
