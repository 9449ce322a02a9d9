#pragma once
// Parsing of one SBR extension payload into the element's sbrContext: header, time grids,
// envelopes and noise floors with their dequantisation, and the extended data that carries
// parametric stereo. Runs on the decoding thread; allocates only when parametric stereo first
// appears.
#include "decoder/sbr/sbrBitReader.h"
#include "decoder/sbr/sbrContext.h"

namespace Fulgor::sbr {

// Parses a payload of `bytes` bytes that begins with its 4-bit extension type; returns the bits
// consumed. Call right after initBitStream on the payload.
int sbrReadExtensionData(bitfile* reader, sbrContext* context, unsigned short bytes);

// Fills a context with the creation defaults for an element type (0 single channel, 1 channel
// pair, 3 low-frequency effects) and an SBR output rate.
void sbr_initParseState(sbrContext* context, unsigned char elementType, unsigned sampleRate);

// Ascending order of two int32 values for the sorts.
int intcmp(const void* a, const void* b);

}  // namespace Fulgor::sbr
