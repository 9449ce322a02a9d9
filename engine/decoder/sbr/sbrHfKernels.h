#pragma once
// High-frequency generation's AVX2 kernels (sbrHfGenerationAvx2.cpp), shared with the baseline
// in sbrHfGeneration.cpp. They give the baseline's results bit for bit. Internal to the SBR decoder.

namespace Fulgor::sbr::detail {

// Covariances phi(i, j) = sum x(n - i) conj(x(n - j)) over frame slots 0..37 per source band.
struct Covariances {
    double p01r[64], p01i[64], p02r[64], p02i[64], p11[64], p12r[64], p12i[64], p22[64];
};

// The sums of bands [lo, hi) in slot order, from rows 0..39 (frame slots -2..37) of 64 bands,
// into zeroed sums.
void covariancesAvx2(const float (*re)[64], const float (*im)[64], int lo, int hi, Covariances& c);

// One patch over rows [firstRow, lastRow) of 64 bands: band k0 + j from source band src0 + j
// and its two predecessors in time, with coefficients a[0..3][j] (alpha0 re, im, alpha1 re, im).
void generatePatchAvx2(float (*re)[64], float (*im)[64], int k0, int src0, int count, int firstRow, int lastRow,
                       const float (*a)[64]);

}  // namespace Fulgor::sbr::detail
