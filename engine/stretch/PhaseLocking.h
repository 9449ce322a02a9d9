// Phase propagation of one channel's spectrum with every bin locked to its spectral peak.
//
// The spectrum splits into regions, one per peak (a bin louder than its neighbours), bounded by
// the quietest bin between two peaks. A peak's phase goes on from its previous synthesis phase by
// its own measured advance; every bin of its region that moved as the peak did (the same partial)
// keeps its analysed phase relation to the peak. A partial's bins then stay one windowed partial
// in every frame, and overlapping frames add up to its level: propagated one by one, each bin's
// phase error (neighbouring partials and noise pull its measured frequency) adds up frame after
// frame, the bins of a partial drift apart, and frames whose phases disagree sum below the input
// (by up to 3 dB for a Hann window at four overlaps). A bin that moved otherwise (another partial
// of a plateau the window does not resolve, or noise) goes on by its own advance.
#pragma once

#include <cstdint>

namespace Fulgor {

// One channel's arrays, N/2 entries each: the analysis phase (overwritten by the synthesis
// phase), its magnitude, and the state kept from the previous frame. Phases in cycles.
struct ChannelPhases {
    float* phase;
    const float* magnitude;
    float* previous;   // the previous frame's analysis phase per bin
    float* synthesis;  // the previous frame's synthesis phase per bin
    float* frequency;  // the measured frequency per bin (in bins; every bin of a region takes its peak's), or null
};

// How a frame treats the regions: all propagate; all take their analysis phase (no previous
// frame to go on from); those whose peak bin is marked take it, turned by `delay` output frames;
// or those whose peak bin is marked propagate bin by bin. A transient's bins go on bin by bin
// while it is in the window: each bin's own advance moves it on in the stretched time, where
// locked to a peak it would stay where the analysis window holds it, and its copies in the frames
// after its reset would sound apart.
enum class RegionReset : uint8_t { None, All, Marked, MarkedFree };

struct PhaseStep {
    int bins;           // N/2
    float hopFraction;  // input frames the analysis moved, over N
    float factor;       // output frames over input frames moved (times the pitch factor when shifting)
    RegionReset reset;
    const uint8_t* marks;  // per bin, for RegionReset::Marked
    float delay;           // output frames a marked region's reset phases sound later
};

void lockChannelPhases(const ChannelPhases& c, const PhaseStep& step);

}  // namespace Fulgor
