#pragma once
// Whole runs of integer or float PCM samples of one or two channels to interleaved 16-bit
// stereo, as the WAV and AIFF codecs deliver them. One loop per sample format, byte order and
// channel count: the format is decided once per run, never per sample; 16-bit little-endian
// stereo is a plain copy, and the other formats convert several samples per vector step where
// the processor has the instructions, with the same result as one at a time.
//
// Each sample becomes a 16-bit value, truncated toward zero:
//   int16   unchanged (big-endian: bytes swapped)
//   int24   trunc((s * 256) * (32767 / 2147483392)) in single precision: full scale maps to +-32767
//   int32   trunc(s * (32767 / 2^31)) in single precision (the factor is exact)
//   float32 trunc(x * 32767) limited to [-32768, 32767]; NaN becomes 0
// A mono sample goes to both channels.
//
// Thread: any. Never allocates or blocks.
#include "decoder/pcmDecode.h"

namespace Fulgor {

// Converts `frames` frames of `type` (int16, int24, int32 or float32; others write nothing) at
// `in` into 2 * frames shorts at `out`. in and out must not overlap; for 0 frames either may be
// null.
void pcmConvertToStereo16(short* out, const unsigned char* in, unsigned frames, pcmDecodeType type, bool mono,
                          bool bigEndian);

}  // namespace Fulgor
