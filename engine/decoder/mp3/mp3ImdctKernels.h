#pragma once
// The inverse MDCT's fixed-point layout and its AVX2 kernel (mp3ImdctAvx2.cpp), shared with the
// baseline in mp3Imdct.cpp. Internal to the Layer III core.
#include <cstdint>

#include "decoder/mp3/mp3DecodeContext.h"

namespace mp3detail {

// Lines are scaled to keep ImdctGuardBits guard bits; pre-twiddled values keep ImdctTwiddleBits
// fraction bits below the input's unit and the DCT-II outputs ImdctWideBits. All products stay
// below 2^62: twiddled inputs below 2^28, their folded sums below 2^30, factors below 2^31.
constexpr int ImdctGuardBits = 8;
constexpr int ImdctTwiddleBits = 5;
constexpr int ImdctWideBits = 16;

// The power of two (-8 ... 23) that scales a subband whose line magnitudes OR to
// `orOfMagnitudes` into the transforms' range.
inline int imdctScaleShift(uint32_t orOfMagnitudes) { return mp3GuardBits(orOfMagnitudes) - ImdctGuardBits; }

// Consecutive subbands (four, or eight for imdctLongGroupAvx512), starting at a multiple of four,
// that all take the long transform with one window, after a previous granule whose overlap they
// all window with one long window.
struct ImdctLongGroup {
    const int32_t* lines;           // 18 lines per subband
    int linesInLanes;               // subbands whose lines count; the rest read as zero
    int32_t* overlap;               // 9 values per subband: read, then replaced
    int32_t* out;                   // the first subband's slot 0 (slots 32 apart)
    const int32_t* window;          // 36 taps (mp3LongWindow row)
    const int32_t* previousWindow;  // the previous granule's 36 taps
};

// The vector kernels: windowed overlap plus transform, output slots with frequency inversion, new
// overlap. Each returns the OR of the output magnitudes (before inversion).
uint32_t imdctLongGroupAvx2(const ImdctLongGroup& group);      // four subbands
uint32_t imdctLongGroupAvx512(const ImdctLongGroup& group);    // eight subbands
uint32_t imdctLongGroupAvx512Vl(const ImdctLongGroup& group);  // four subbands

// The anti-aliasing butterflies of subband boundaries 1 ... `boundaries`, as the baseline's.
void antialiasAvx2(int32_t* lines, int boundaries);
void antialiasAvx512(int32_t* lines, int boundaries);

}  // namespace mp3detail
