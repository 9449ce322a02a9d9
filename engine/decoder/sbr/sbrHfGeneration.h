#pragma once
// High-frequency generation and adjustment of one SBR channel in the QMF domain.
#include "decoder/sbr/sbrContext.h"

namespace Fulgor::sbr {

// Chirp factors of a channel; on channel 0 with the reset flag also the patches.
void chirpFactors(sbrContext* context, unsigned char ch);
// The patches from the master table: as many as the construction reaches (at most
// sbrMaxPatches), a last one narrower than 3 bands dropped when there are more.
void buildPatches(sbrContext* context);
// Writes the HF bands kx..kx+M-1 of frame slots t_E[0]..t_E[L_E]-1.
void hfGeneration_black(sbrContext* context, SbrSlots* slots, unsigned char ch);
// The four limiter band tables.
void buildLimitTable(sbrContext* context);
// Adjusts the HF bands of frame slots t_E[0]..t_E[L_E]-1 in place.
void hfAdjustment(sbrContext* context, SbrSlots* slots, unsigned char ch);

// Approximate magnitude of a complex value from the absolute values of its parts.
inline float magnitude(float a, float b) {
    return a > b ? 0.94805944f * a + 0.3926991f * b : 0.94805944f * b + 0.3926991f * a;
}

}  // namespace Fulgor::sbr
