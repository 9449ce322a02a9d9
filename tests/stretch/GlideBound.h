// How far the way back to the dry input may move a held tone's pitch: the stretcher glides a
// phase that is off the input's by up to half a cycle back over its glide frames (StretchFrame.h),
// so a tone of f Hz moves by at most 1200 log2(1 + 0.5 / (f x the glide's seconds)) cents (15.34
// at 440 Hz over 44.1 kHz's 130 ms).
#pragma once

#include <cmath>

#include "stretch/StretchFrame.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"

namespace stretchtest {

inline double glideBoundCents(const Fulgor::TimeStretching& stretcher, double toneHz) {
    const Fulgor::stretchInternals& s = *stretcher.internals;
    const double glideSeconds = double(Fulgor::glideFrames(s)) * double(s.analysisHop) / s.samplerate;
    return 1200.0 * std::log2(1.0 + 0.5 / (toneHz * glideSeconds));
}

}  // namespace stretchtest
