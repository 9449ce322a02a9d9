#pragma once
// Dequantisation's vector kernel (mp3DequantizeAvx2.cpp) and the scalar step it shares with
// mp3Dequantize.cpp. Internal to the Layer III core.
#include <cstdint>

namespace mp3detail {

// One line of magnitude `magnitude` at 2^(-whole) 2^(-f/4) (quarter = 2^(-f/4) in Q30), in Q25,
// saturated to INT32_MAX.
uint32_t dequantLine(int magnitude, int whole, uint64_t quarter);

// `count` lines with whole in 0 ... 32, as mp3Dequantize.cpp's dequantRun: signed results to
// `destination` (which may be `source`), the OR of the input magnitudes into *inputOr; returns
// the OR of the output magnitudes. For processors with AVX2.
uint32_t dequantRunAvx2(const int* source, int* destination, int count, int whole, uint32_t quarter,
                        uint32_t* inputOr);

}  // namespace mp3detail
