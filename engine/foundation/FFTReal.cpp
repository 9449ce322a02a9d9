// Real and polar FFTs: N real samples through one complex FFT of N/2 points. see FFT.h
//
// IMPLEMENTATION NOTES
// Forward: z[n] = x[2n] + i x[2n+1] goes through the complex FFT (Z), then each pair of bins
// k and M - k (M = N/2, k = 1 ... M/2) is separated with A = Z[k], B = Z[M - k], c + i s =
// e^(2 pi i k / N), E = A + conj(B), D = A - conj(B):
//   2 X[k]     = (E.re + P, E.im - Q),   2 X[M - k] = (E.re - P, -E.im - Q),
//   P = c D.im - s D.re,  Q = s D.im + c D.re.
// Inverse: the same pairs run backwards into G[k] = F[k] + F[k+M] + i e^(2 pi i k / N)
// (F[k] - F[k+M]) of the full Hermitian spectrum F, whose inverse complex FFT of M points is
// y[2n] + i y[2n+1]. With E, D from Y[k] and Y[M - k]:
//   G[k] = (E.re - U, E.im + V),  G[M - k] = (E.re + U, -E.im + V),
//   U = s D.re + c D.im,  V = c D.re - s D.im.
// Pairs are taken four at a time: bins k ... k + 3 with M - k - 3 ... M - k, lanes reversed.
#include <cmath>

#include "foundation/FFT.h"
#include "foundation/FFTKernel.h"
#include "foundation/FFTTables.h"
#include "foundation/Float4.h"

namespace Fulgor {
namespace {

using detail::F4;

// Doubled half spectrum from the complex transform Z held in (re, im), M = n/2 bins.
void splitForward(float* re, float* im, int logN) {
    const int m = 1 << (logN - 1), quarter = m / 2;
    const float* const cosTable = detail::splitTwiddles.v + detail::splitOffset(logN);
    const float* const sinTable = cosTable + quarter;
    const float z0r = re[0], z0i = im[0];
    re[0] = (z0r + z0i) * 2.0f;
    im[0] = (z0r - z0i) * 2.0f;
    int k = 1;
    for (; k + 3 < quarter; k += 4) {
        const int j = m - k - 3;  // partners of k ... k + 3, in reverse order
        const F4 ar = detail::load(re + k), ai = detail::load(im + k);
        const F4 br = detail::reverse(detail::load(re + j)), bi = detail::reverse(detail::load(im + j));
        const F4 c = detail::load(cosTable + k - 1), s = detail::load(sinTable + k - 1);
        const F4 er = ar + br, ei = ai - bi, dr = ar - br, di = ai + bi;
        const F4 p = c * di - s * dr, q = s * di + c * dr;
        detail::store(re + k, er + p);
        detail::store(im + k, ei - q);
        detail::store(re + j, detail::reverse(er - p));
        detail::store(im + j, detail::reverse(detail::splat(0.0f) - ei - q));
    }
    for (; k <= quarter; k++) {
        const int j = m - k;
        const float ar = re[k], ai = im[k], br = re[j], bi = im[j];
        const float c = cosTable[k - 1], s = sinTable[k - 1];
        const float er = ar + br, ei = ai - bi, dr = ar - br, di = ai + bi;
        const float p = c * di - s * dr, q = s * di + c * dr;
        re[j] = er - p;
        im[j] = (0.0f - ei) - q;
        re[k] = er + p;
        im[k] = ei - q;
    }
}

// Backward separation of a half spectrum into the complex sequence G, in place.
void splitInverse(float* re, float* im, int logN) {
    const int m = 1 << (logN - 1), quarter = m / 2;
    const float* const cosTable = detail::splitTwiddles.v + detail::splitOffset(logN);
    const float* const sinTable = cosTable + quarter;
    const float dc = re[0], nyquist = im[0];
    re[0] = dc + nyquist;
    im[0] = dc - nyquist;
    int k = 1;
    for (; k + 3 < quarter; k += 4) {
        const int j = m - k - 3;
        const F4 pr = detail::load(re + k), pi = detail::load(im + k);
        const F4 qr = detail::reverse(detail::load(re + j)), qi = detail::reverse(detail::load(im + j));
        const F4 c = detail::load(cosTable + k - 1), s = detail::load(sinTable + k - 1);
        const F4 er = pr + qr, ei = pi - qi, dr = pr - qr, di = pi + qi;
        const F4 u = s * dr + c * di, v = c * dr - s * di;
        detail::store(re + k, er - u);
        detail::store(im + k, ei + v);
        detail::store(re + j, detail::reverse(er + u));
        detail::store(im + j, detail::reverse(v - ei));
    }
    for (; k <= quarter; k++) {
        const int j = m - k;
        const float pr = re[k], pi = im[k], qr = re[j], qi = im[j];
        const float c = cosTable[k - 1], s = sinTable[k - 1];
        const float er = pr + qr, ei = pi - qi, dr = pr - qr, di = pi + qi;
        const float u = s * dr + c * di, v = c * dr - s * di;
        re[j] = er + u;
        im[j] = v - ei;
        re[k] = er - u;
        im[k] = ei + v;
    }
}

// Phase unit constants for valueOfPi: scale s (radians to the unit), the angles pi/4 and
// 3 pi/4 in the unit, and the factor from the unit to half turns.
struct PhaseUnit {
    float scale, quarterPi, threeQuarterPi, toHalfTurns;
};

PhaseUnit phaseUnit(float valueOfPi) {
    if (valueOfPi == 0.0f) return {1.0f, 0.78539818f, 2.3561945f, 0.31830987f};
    if (valueOfPi == 0.5f) return {0.15915494f, 0.125f, 0.375f, 2.0f};
    if (valueOfPi == 1.0f) return {0.31830987f, 0.25f, 0.75f, 1.0f};
    return {static_cast<float>(static_cast<double>(valueOfPi) / 3.14159265358979323846), valueOfPi * 0.25f,
            valueOfPi * 0.75f, 1.0f / valueOfPi};
}

// Fast angle of (a, b) within 0.0102 rad: a cubic in r = (a - |b|) / (a + |b|) around pi/4
// (or (a + |b|) / (|b| - a) around 3 pi/4), mirrored for negative b. The 1e-10 keeps a bin
// of exactly zero defined (it reports pi/2).
inline F4 fastAngle(F4 a, F4 b, const PhaseUnit& unit) {
    const F4 e = detail::abs(b) + detail::splat(1e-10f);
    const F4 num = detail::selectNonNegative(a, a - e, a + e);
    const F4 den = detail::selectNonNegative(a, a + e, e - a);
    const F4 base = detail::selectNonNegative(a, detail::splat(unit.quarterPi), detail::splat(unit.threeQuarterPi));
    const F4 r = num / den;
    const F4 poly = detail::splat(0.1963f) * ((r * r) * r) - detail::splat(0.9817f) * r;
    return detail::negateWhereNegative(b, poly * detail::splat(unit.scale) + base);
}

// Fast sine of pi a (a in half turns) within 0.0011: y = a reduced to [-1, 1] by the nearest
// even integer (1.5 x 2^24 added and subtracted rounds to multiples of 2), y' = y - y |y|,
// sin ~ y' (3.1 + 3.6 |y'|), the parabola 4 y (1 - |y|) corrected by (0.775 + 0.225 |P|).
inline F4 fastSinHalfTurns(F4 a) {
    const F4 round = detail::splat(25165824.0f);
    const F4 y = a - ((a + round) - round);
    const F4 folded = y - y * detail::abs(y);
    return folded * (detail::splat(3.1f) + detail::splat(3.6f) * detail::abs(folded));
}

void toPolar(float* re, float* im, int m, const PhaseUnit& unit) {
    for (int k = 0; k < m; k += 4) {
        const F4 a = detail::load(re + k), b = detail::load(im + k);
        detail::store(re + k, detail::sqrt(a * a + b * b));
        detail::store(im + k, fastAngle(a, b, unit));
    }
    re[0] = 0.0f;
    im[0] = 0.0f;
}

void fromPolar(float* magnitude, float* phase, int m, const PhaseUnit& unit) {
    magnitude[0] = 0.0f;
    phase[0] = 0.0f;
    const F4 toHalfTurns = detail::splat(unit.toHalfTurns), quarterTurn = detail::splat(0.5f);
    for (int k = 0; k < m; k += 4) {
        const F4 mag = detail::load(magnitude + k);
        const F4 a = detail::load(phase + k) * toHalfTurns;
        detail::store(magnitude + k, mag * fastSinHalfTurns(a + quarterTurn));
        detail::store(phase + k, mag * fastSinHalfTurns(a));
    }
}

inline bool realSizeSupported(int logSize) {
    return logSize >= detail::minRealLog && logSize <= detail::maxRealLog;
}

}  // namespace

void FFTReal(float* first, float* second, int logSize, bool forward) {
    if (!realSizeSupported(logSize)) return;
    if (forward) {
        detail::complexForward(first, second, logSize - 1);
        splitForward(first, second, logSize);
    } else {
        splitInverse(first, second, logSize);
        detail::complexForward(second, first, logSize - 1);
    }
}

void PolarFFT(float* magnitude, float* phase, int logSize, bool forward, float valueOfPi) {
    if (!realSizeSupported(logSize)) return;
    const PhaseUnit unit = phaseUnit(valueOfPi);
    const int m = 1 << (logSize - 1);
    if (forward) {
        detail::complexForward(magnitude, phase, logSize - 1);
        splitForward(magnitude, phase, logSize);
        toPolar(magnitude, phase, m, unit);
    } else {
        fromPolar(magnitude, phase, m, unit);
        splitInverse(magnitude, phase, logSize);
        detail::complexForward(phase, magnitude, logSize - 1);
    }
}

}  // namespace Fulgor
