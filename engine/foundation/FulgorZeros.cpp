// see FulgorZeros.h
#include "foundation/FulgorZeros.h"

namespace {
// The 16-byte alignment permits aligned four-float loads from the start.
alignas(16) constexpr float zeros[Fulgor::zeroBufferFloats] = {};
}  // namespace

const float* FulgorZeros() { return zeros; }
