#pragma once
// In-place single-precision fast Fourier transforms.
//
// Any thread, reentrant: no allocation, no locks; they read constant tables and write only
// the caller's arrays (plus at most 32 KiB of stack). Unsupported sizes leave the arrays
// untouched. Non-finite values are neither checked nor neutralised.
#include "foundation/Export.h"

namespace Fulgor {

// Complex DFT of N = 2^logSize points, logSize 4 to 12. Real and imaginary parts in two
// arrays of N floats, natural order in and out. forward: X[k] = sum x[n] e^(-2 pi i k n / N);
// inverse: the same with e^(+...). Neither is normalised (forward then inverse gives N x).
FULGOR_EXPORT void FFTComplex(float* real, float* imag, int logSize, bool forward);

// Real DFT of N = 2^logSize samples, logSize 5 to 13. Time domain: x[0], x[2], ... in
// `first` and x[1], x[3], ... in `second` (N/2 floats each).
// forward: first[0] = 2 X[0], second[0] = 2 X[N/2], and for k = 1 ... N/2 - 1
//   first[k] = 2 Re X[k], second[k] = 2 Im X[k].
// inverse: takes that layout and returns y[n] = Y0 + Y(N/2) (-1)^n + 2 sum Re(Y[k] e^(+2 pi i k n / N))
//   packed as the forward input, so inverse(forward(x)) = 2N x.
FULGOR_EXPORT void FFTReal(float* first, float* second, int logSize, bool forward);

// FFTReal with the half spectrum in polar form, logSize 5 to 13.
// forward: magnitude[k] = 2 |X[k]|, phase[k] ~ arg X[k] (within 0.0102 rad) for k = 1 ... N/2 - 1;
//   magnitude[0] = phase[0] = 0 (DC and Nyquist are dropped).
// inverse: from magnitudes and phases of bins 1 ... N/2 - 1 (entries 0 ignored) the packed signal
//   y[n] = 2 sum magnitude[k] cos(2 pi k n / N + phase[k]), sines and cosines approximated within 0.0011.
// valueOfPi is the phase unit: pi maps to valueOfPi (1: half turns, 0.5: turns); 0 means radians.
FULGOR_EXPORT void PolarFFT(float* magnitude, float* phase, int logSize, bool forward, float valueOfPi);

}  // namespace Fulgor
