#pragma once
// The SBR decoder of one AAC element: creation, reset and the frame sequence (QMF analysis of the
// core signal, payload data, HF generation and adjustment, QMF synthesis at twice the rate).
// All calls run on the AAC decoder's thread; only createSBRDecoder allocates.
#include <cstdint>

#include "decoder/sbr/sbrContext.h"

namespace Fulgor::sbr {

// elementType: 0 single channel, 1 channel pair, 3 low-frequency effects; sampleRate: the SBR
// output rate. Null when out of memory.
sbrContext* createSBRDecoder(unsigned char elementType, unsigned int sampleRate);
void destroySBRDecoder(sbrContext* context);
// The next header rebuilds the frequency tables; signal history stays.
void resetSBRDecoder(sbrContext* context);
// 1024 core samples in ch0 become 2048 output samples; with parametric stereo ch1 receives the
// right channel and *psUsed becomes true. False leaves both buffers as the core wrote them.
bool sbrDecodeSingleFrame(sbrContext* context, int16_t* ch0, int16_t* ch1, bool* psUsed);
// Both buffers 1024 in, 2048 out.
bool sbrDecodeStereoFrame(sbrContext* context, int16_t* ch0, int16_t* ch1);

}  // namespace Fulgor::sbr
