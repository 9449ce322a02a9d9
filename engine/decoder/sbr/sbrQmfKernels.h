#pragma once
// The QMF banks' AVX2 kernels (sbrQmfAvx2.cpp), shared with the baseline in sbrQmf.cpp. Each gives
// the baseline's results bit for bit. Internal to the SBR decoder.
#include <cstdint>

namespace Fulgor::sbr::detail {

// Analysis window: u(n) = sum over j of x(n + 64j) w(n + 64j), n < 64, j < 5 in order.
void analysisWindowAvx2(const float* x, const float* window, float* u);

// Analysis post-twiddle of all 32 bands: X(k) = C(k) g(k) + conj(C(31 - k)) h(k).
void analysisPostTwiddleAvx2(const float* cRe, const float* cIm, const float* gRe, const float* gIm, const float* hRe,
                             const float* hIm, float* re, float* im);

// Synthesis pre-twiddle: from a slot's 64 bands the two packed 32-point FFT inputs, their sum
// (s) and difference (d) forms times the twiddles (tRe + i tIm).
void synthesisPreTwiddleAvx2(const float* xr, const float* xi, const float* tRe, const float* tIm, float* sRe,
                             float* sIm, float* dRe, float* dIm);

// Synthesis post-twiddle: V's 128 new values from the two FFT outputs.
void synthesisPostTwiddleAvx2(const float* sRe, const float* sIm, const float* dRe, const float* dIm, const float* tRe,
                              const float* tIm, float* v);

// Synthesis window over the newest-first history v: 64 outputs, truncated and saturated to
// int16 (NaN gives 0).
void synthesisWindowAvx2(const float* v, const float* window, int16_t* out);

}  // namespace Fulgor::sbr::detail
