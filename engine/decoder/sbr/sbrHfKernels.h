#pragma once
// High-frequency generation's AVX2 kernel (sbrHfGenerationAvx2.cpp), shared with the baseline
// in sbrHfGeneration.cpp. It gives the baseline's results bit for bit. Internal to the SBR decoder.

namespace Fulgor::sbr::detail {

// Covariances phi(i, j) = sum x(n - i) conj(x(n - j)) over frame slots 0..37 per source band.
struct Covariances {
    double p01r[64], p01i[64], p02r[64], p02i[64], p11[64], p12r[64], p12i[64], p22[64];
};

// The sums of bands [lo, hi) in slot order, from rows 0..39 (frame slots -2..37) of 64 bands,
// into zeroed sums.
void covariancesAvx2(const float (*re)[64], const float (*im)[64], int lo, int hi, Covariances& c);

}  // namespace Fulgor::sbr::detail
