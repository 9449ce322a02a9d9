// How the stretcher's level and its level hold behave where music enters after silence: the
// windows after the entry against the steady level, and the hold's gain from hop to hop.
#pragma once

#include "Material.h"

namespace figures {

struct EntryFigure {
    double worstDb = 0;         // the 256-frame window of the first 0.5 s after the entry furthest
                                //   from the steady level (its sign kept)
    double worstLongDb = 0;     // a recording's: the same in windows of 1024 frames
    double largestStepDb = 0;   // the hold's largest gain step between consecutive hops, whole run
};

// The material's first 2 s, `silenceSeconds` of silence, then the material from 2 s on for 2.5 s,
// at a rate and a shift. A stationary material (noise, a chord whose waveform repeats within the
// window) is measured against its own steady level from 0.5 s after the entry on; any other
// against the same stretch of the material played without the silence, window by window (output
// frame o sounds source frame o x rate in both).
EntryFigure entryAfterSilence(const Material& m, double silenceSeconds, float rate, int cents, bool stationary);

}  // namespace figures
