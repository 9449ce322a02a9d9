// FIXME(aac): test-only stand-in until the engine's FFT lands; delete then.
#include <cmath>
#include <utility>
namespace Fulgor {
// In-place radix-2 transform of 2^logSize points held as separate real and imaginary arrays.
// Samples are first swapped into bit-reversed order, then butterflies merge spans of 2, 4, 8 and
// so on up to n. Neither direction scales, so forward then inverse returns n times the input.
void FFTComplex(float* real, float* imag, int logSize, bool forward) {
    const int n = 1 << logSize;
    for (int i = 1, j = 0; i < n; i++) {
        int bit = n >> 1;
        // Adds one to j from the top bit down: for n = 8, j runs 4, 2, 6, 1, 5, 3, 7.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(real[i], real[j]);
            std::swap(imag[i], imag[j]);
        }
    }
    for (int len = 2; len <= n; len <<= 1) {
        const double a = (forward ? -2.0 : 2.0) * M_PI / len;
        for (int i = 0; i < n; i += len) {
            for (int k = 0; k < len / 2; k++) {
                const double wr = std::cos(a * k), wi = std::sin(a * k);
                const double ur = real[i + k], ui = imag[i + k];
                const double vr = double(real[i + k + len / 2]) * wr - double(imag[i + k + len / 2]) * wi;
                const double vi = double(real[i + k + len / 2]) * wi + double(imag[i + k + len / 2]) * wr;
                real[i + k] = float(ur + vr);
                imag[i + k] = float(ui + vi);
                real[i + k + len / 2] = float(ur - vr);
                imag[i + k + len / 2] = float(ui - vi);
            }
        }
    }
}
}  // namespace Fulgor
