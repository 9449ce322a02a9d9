#pragma once
// Hand-off from the AAC core to the SBR decoder.
//
// The frame decoder owns one SBR context per channel element of a block (single channels and
// pairs counted apart) and, when a FIL element carries SBR data, hands the context of the
// element just before it that payload and the element's own 16-bit channel buffers: 1024 core
// samples in, 2048 samples at twice the core rate out (parametric stereo may turn a mono
// element into two channels).
//
// Until an SBR decoder is linked in, available() is false: the frame decoder then parses SBR
// payloads past, never reports SBR to its owner, and the core decodes alone at the core rate.
// The SBR decoder replaces aacSbrBridge.cpp with forwarding functions; nothing else changes.
// All functions run on the frame decoder's thread; only create() allocates.
#include <cstdint>

struct sbrContext;

namespace Fulgor::aac::sbr {

// True when this build decodes SBR.
bool available();
// elementType: 0 single channel, 1 channel pair, 3 low-frequency; sampleRate: the SBR output
// rate (twice the core rate). Null when out of memory (the element then stays without SBR).
sbrContext* create(int elementType, unsigned sampleRate);
// Forces the next SBR header to rebuild the frequency tables (after a seek).
void reset(sbrContext* context);
// Frees the context; null is ignored.
void destroy(sbrContext* context);
// Parses one SBR extension payload; `payload` starts with its 4-bit extension type (13 or 14).
void readPayload(sbrContext* context, const uint8_t* payload, int bytes);
// Single channel element: ch0 holds 1024 core samples and receives 2048; with parametric stereo
// ch1 receives the right channel and *psUsed becomes true. False leaves the output marks alone.
bool decodeMono(sbrContext* context, int16_t* ch0, int16_t* ch1, bool* psUsed);
// Channel pair: both buffers 1024 in, 2048 out.
bool decodeStereo(sbrContext* context, int16_t* ch0, int16_t* ch1);

}  // namespace Fulgor::aac::sbr
