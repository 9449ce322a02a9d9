// Phase propagation of one channel's spectrum with every bin locked to its spectral peak.
//
// The spectrum splits into regions, one per peak (a bin louder than the one below and at least as
// loud as the one above), each reaching down to the bin before the rise to its peak starts. A
// peak's phase goes on from its previous synthesis phase by its own measured advance; every bin of
// its region that moved as the peak did (the same partial) keeps its analysed phase relation to
// the peak. A partial's bins then stay one windowed partial in every frame, and overlapping frames
// add up to its level: propagated one by one, each bin's phase error (neighbouring partials and
// noise pull its measured frequency) adds up frame after frame, the bins of a partial drift apart,
// and frames whose phases disagree sum below the input (by up to 3 dB for a Hann window at four
// overlaps). A bin that moved otherwise (another partial of a plateau the window does not resolve,
// or noise) goes on by its own advance.
//
// The work is a few straight passes over all bins (the vector loops) and two scans that give every
// bin its region's peak without a branch: a region per peak loop would pay a mispredicted branch
// at each of the hundreds of regions a frame of music has.
#pragma once

#include <cstdint>

#include "stretch/AlignedMemory.h"

namespace Fulgor {

// One channel's arrays, N/2 entries each: the analysis phase (overwritten by the synthesis
// phase), its magnitude, and the state kept from the previous frame. Phases in cycles.
struct ChannelPhases {
    float* phase;
    const float* magnitude;
    float* previous;   // the previous frame's analysis phase per bin
    float* synthesis;  // the previous frame's synthesis phase per bin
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
    const uint8_t* marks;  // per bin, for RegionReset::Marked and MarkedFree
    float delay;           // output frames a marked region's reset phases sound later
    float onset;           // output frames from the window centre where the marked regions' transient sounds
};

// Sets values[begin, end) (begin < end) to v, kRegionFillSlack values at a time: the stores past
// `end` land in the next region, which is filled after this one, or in the array's slack after
// the last. Regions are a few bins wide and hundreds to a frame: a loop that stopped at `end`
// would mispredict its exit at nearly every one.
constexpr int kRegionFillSlack = 8;
inline void fillRegion(float* values, int begin, int end, float v) {
    int k = begin;
    do {
        for (int q = 0; q < kRegionFillSlack; ++q) values[k + q] = v;
        k += kRegionFillSlack;
    } while (k < end);
}

// A channel's regions in rising order: region i spans [ends[i - 1], ends[i]) (the first from bin
// 0). binFrequencies holds each bin's region's partial frequency in bins: its peak's measured
// frequency (at most a bin from the peak), or the peak's bin where the region took its analysis
// phase and has none. A region that carries a transient holds its onset's place in its phases,
// -onset x k / N cycles at bin k; moved by m bins, it turns by m x binOnsetTurns = -m x onset / N
// to keep it there, where each moved by its own m would put it elsewhere (`turning` tells whether
// any region does; binOnsetTurns is 0 in the others and undefined without it). A pitch shift works
// out its moves in binMoves, binGains and binTurns.
struct SpectralRegions {
    explicit SpectralRegions(int bins);
    detail::AlignedArray<int32_t> ends;
    detail::AlignedArray<float> binFrequencies;
    detail::AlignedArray<float> binOnsetTurns;
    detail::AlignedArray<float> binMoves;
    detail::AlignedArray<float> binGains;
    detail::AlignedArray<float> binTurns;
    int count = 0;
    bool turning = false;
};

// The locking's work arrays, for spectra of up to `bins` bins; one serves every channel in turn.
class PhaseLocking {
public:
    explicit PhaseLocking(int bins);

    // Propagates (or resets) the channel's phases by the step; fills `regions` when not null.
    void lock(const ChannelPhases& c, const PhaseStep& step, SpectralRegions* regions);

private:
    int findRegions(const float* magnitude, int bins);
    int regionPeak(int i) const;
    int regionEnd(int i, int regions, int bins) const;
    template <bool Regions>
    void spreadPeaks(const PhaseStep& step, int count, SpectralRegions* regions);
    void measureRegionFrequencies(const PhaseStep& step, SpectralRegions& regions) const;
    void markOnsets(const PhaseStep& step, int count, SpectralRegions& regions) const;
    void treatMarkedRegions(const PhaseStep& step, int count, SpectralRegions* regions);

    // Per bin, measured: its raw advance, its phase propagated by its own advance, and what the
    // stretch adds to the analysis phases of the bins locked to it as a peak.
    detail::AlignedArray<float> advance_;
    detail::AlignedArray<float> own_;
    detail::AlignedArray<float> offset_;
    // Per bin, its region's peak's advance and offset, and (for the regions' frequencies) its bin.
    detail::AlignedArray<float> peakAdvance_;
    detail::AlignedArray<float> peakOffset_;
    detail::AlignedArray<float> peakBin_;
    detail::AlignedArray<uint8_t> rises_;  // bins + 1: louder than the bin below
    detail::AlignedArray<int32_t> turns_;  // peaks and valleys alternately, from the lowest peak
};

}  // namespace Fulgor
