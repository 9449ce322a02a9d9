#pragma once
// The forward complex FFT kernel shared by the FFT functions. Nothing outside the FFT sources
// may use this header.
namespace Fulgor::detail {

// Forward complex DFT of 2^logN points in place, logN 4 to 12 (not checked here).
void complexForward(float* re, float* im, int logN);

}  // namespace Fulgor::detail
