#pragma once
// Integer and float PCM of one or two channels to interleaved 16-bit stereo, read straight
// from a byte reader. Used by waveFile and aiffFile.
#include "bytesource/DecoderStatus.h"

namespace Fulgor {

class audioDataProvider;

enum pcmDecodeType : unsigned { pcmInt16 = 0, pcmInt24 = 1, pcmInt32 = 2, pcmFloat32 = 3, pcmNone = 4 };

constexpr unsigned MaxFramesPerConversion = 32768;
constexpr unsigned ConversionBufferBytes = 262144;  // 32768 frames x 8 bytes
static_assert(MaxFramesPerConversion * 8 == ConversionBufferBytes);

[[nodiscard]] unsigned pcmBytesPerFrame(pcmDecodeType type, bool mono);

// Reads up to min(*frames, 32768) frames at the byte offset *position, writes them to `out`,
// sets *frames to the frames written and advances *position. Returns Decoder_Success, or
// Decoder_EndOfFile when the data reaches the end of the source, Decoder_NotEnoughData or
// Decoder_Error with *frames 0. `buffer` is the codec's conversion buffer (unused: samples are
// converted from the reader's memory directly).
[[nodiscard]] Decoder_Return pcmDecodeLittleEndian(short* out, unsigned* frames, audioDataProvider* reader,
                                                   int* position, pcmDecodeType type, bool mono, void* buffer);
[[nodiscard]] Decoder_Return pcmDecodeBigEndian(short* out, unsigned* frames, audioDataProvider* reader,
                                                int* position, pcmDecodeType type, bool mono, void* buffer);

}  // namespace Fulgor
