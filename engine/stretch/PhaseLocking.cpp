// see PhaseLocking.h
#include "stretch/PhaseLocking.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "stretch/PhaseRounding.h"

namespace Fulgor {

namespace {

// a where `pick`, else b, by masks: a conditional the compiler keeps as a branch (it may not
// evaluate a floating-point expression that the branch would skip) stops the vector loops.
inline float choose(bool pick, float a, float b) {
    const uint32_t mask = 0u - static_cast<uint32_t>(pick);
    return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

// A bin whose advance matches its peak's to what a bin of frequency moves by in the hop (at most a
// quarter of a cycle) carries the peak's partial. Partials closer than the window resolves (a
// chord's low notes two bins apart) make a plateau whose peaks wander from frame to frame: there
// a bin carries another partial than its peak's and goes on by its own advance.
constexpr float kSamePartialBins = 1.0f;
constexpr float kSamePartialMost = 0.25f;
// A peak advance that no bin matches: its region goes on bin by bin.
constexpr float kNoPartial = std::numeric_limits<float>::quiet_NaN();

// Each bin's advance, unwrapped to the multiple of a cycle nearest the one its bin expects, and
// the phase it goes on to by it. The passes are free functions over restrict pointers: as members
// reading the arrays through the object, the compiler left them scalar.
void measureBins(const float* __restrict phase, const float* __restrict previous, const float* __restrict synthesis,
                 float* __restrict advance, float* __restrict own, float* __restrict offset, int bins,
                 float hopFraction, float factor) {
    for (int k = 0; k < bins; ++k) {
        const float analysed = phase[k];
        const float a = analysed - previous[k];
        const float d = a + nearestWhole(hopFraction * static_cast<float>(k) - a);
        const float out = wrapCycles(synthesis[k] + factor * d);
        advance[k] = a;
        own[k] = out;
        offset[k] = wrapCycles(out - analysed);
    }
}

void selectBins(float* __restrict phase, float* __restrict previous, float* __restrict synthesis,
                const float* __restrict advance, const float* __restrict own, const float* __restrict peakAdvance,
                const float* __restrict peakOffset, int bins, float samePartial) {
    for (int k = 0; k < bins; ++k) {
        const float analysed = phase[k];
        const bool locked = std::fabs(wrapCycles(advance[k] - peakAdvance[k])) < samePartial;
        const float out = choose(locked, wrapCycles(analysed + peakOffset[k]), own[k]);
        previous[k] = analysed;
        synthesis[k] = out;
        phase[k] = out;
    }
}

void compareNeighbours(const float* __restrict m, uint8_t* __restrict rises, int bins) {
    for (int k = 1; k < bins; ++k) rises[k] = m[k] > m[k - 1] ? 1 : 0;
}

// The bins where the rises change, in rising order: a peak (the last bin of a rise), then a
// valley (the last bin before the next rise), and so on, ending with a peak. Stored at every bin
// and counted on where the rises change: no branch.
int findTurns(const uint8_t* __restrict rises, int32_t* __restrict turns, int bins) {
    int count = 0;
    for (int k = 0; k < bins; ++k) {
        turns[count] = k;
        count += rises[k] ^ rises[k + 1];
    }
    return count;
}

void resetBins(float* __restrict phase, float* __restrict previous, float* __restrict synthesis, int bins) {
    for (int k = 0; k < bins; ++k) {
        const float analysed = phase[k];
        const float out = wrapCycles(analysed);
        previous[k] = analysed;
        synthesis[k] = out;
        phase[k] = out;
    }
}

}  // namespace

SpectralRegions::SpectralRegions(int bins)
    : ends(detail::alignedZeroed<int32_t>(static_cast<size_t>(bins) + 1)),
      frequencies(detail::alignedZeroed<float>(static_cast<size_t>(bins) + 1)),
      onsetTurns(detail::alignedZeroed<float>(static_cast<size_t>(bins) + 1)),
      binMoves(detail::alignedZeroed<float>(static_cast<size_t>(bins) + kRegionFillSlack)),
      binGains(detail::alignedZeroed<float>(static_cast<size_t>(bins) + kRegionFillSlack)),
      binTurns(detail::alignedZeroed<float>(static_cast<size_t>(bins) + kRegionFillSlack)) {}

PhaseLocking::PhaseLocking(int bins) {
    const size_t n = static_cast<size_t>(bins) + 1;
    advance_ = detail::alignedZeroed<float>(n);
    own_ = detail::alignedZeroed<float>(n);
    offset_ = detail::alignedZeroed<float>(n);
    peakAdvance_ = detail::alignedZeroed<float>(n + kRegionFillSlack);
    peakOffset_ = detail::alignedZeroed<float>(n + kRegionFillSlack);
    rises_ = detail::alignedZeroed<uint8_t>(n);
    turns_ = detail::alignedZeroed<int32_t>(n);
}

// rises[k]: bin k is louder than bin k - 1; bin 0 counts as rising, the bin past the last as not.
// A peak is a rising bin whose next bin does not rise, and the bin before a rise that starts
// (a valley) closes its region.
int PhaseLocking::findRegions(const float* magnitude, int bins) {
    uint8_t* rises = rises_.get();
    rises[0] = 1;
    compareNeighbours(magnitude, rises, bins);
    rises[bins] = 0;
    return (findTurns(rises, turns_.get(), bins) + 1) / 2;
}

// Region i: its peak, and the bin past its end.
inline int PhaseLocking::regionPeak(int i) const { return turns_[static_cast<size_t>(2 * i)]; }
inline int PhaseLocking::regionEnd(int i, int regions, int bins) const {
    return i + 1 < regions ? turns_[static_cast<size_t>(2 * i + 1)] + 1 : bins;
}

// Every bin takes its region's peak's advance and offset.
void PhaseLocking::spreadPeaks(int regions, int bins) {
    const float* advance = advance_.get();
    const float* offset = offset_.get();
    float* peakAdvance = peakAdvance_.get();
    float* peakOffset = peakOffset_.get();
    int begin = 0;
    for (int i = 0; i < regions; ++i) {
        const int peak = regionPeak(i), end = regionEnd(i, regions, bins);
        fillRegion(peakAdvance, begin, end, advance[peak]);
        fillRegion(peakOffset, begin, end, offset[peak]);
        begin = end;
    }
}

// Marked regions: reset ones keep their analysis phases, turned so that they sound `delay` output
// frames later; free ones go on bin by bin.
void PhaseLocking::treatMarkedRegions(const PhaseStep& step, int regions) {
    const float turnPerBin = step.delay / static_cast<float>(2 * step.bins);
    float* peakAdvance = peakAdvance_.get();
    float* peakOffset = peakOffset_.get();
    int begin = 0;
    for (int i = 0; i < regions; ++i) {
        const int peak = regionPeak(i), end = regionEnd(i, regions, step.bins);
        if (step.marks[peak] != 0) {
            for (int k = begin; k < end; ++k) {
                if (step.reset == RegionReset::MarkedFree) {
                    peakAdvance[k] = kNoPartial;
                } else {
                    peakAdvance[k] = advance_[static_cast<size_t>(k)];
                    peakOffset[k] = -turnPerBin * static_cast<float>(k);
                }
            }
        }
        begin = end;
    }
}

void PhaseLocking::writeRegions(const PhaseStep& step, int count, SpectralRegions& regions) const {
    const float hopFraction = step.hopFraction;
    const bool transient = (step.reset == RegionReset::Marked || step.reset == RegionReset::MarkedFree) && step.marks != nullptr;
    const float onsetTurn = -step.onset / static_cast<float>(2 * step.bins);
    for (int i = 0; i < count; ++i) {
        const int p = regionPeak(i);
        const bool marked = transient && step.marks[p] != 0;
        const bool reset = step.reset == RegionReset::All || (marked && step.reset == RegionReset::Marked);
        const float a = advance_[static_cast<size_t>(p)];
        const float d = a + nearestWhole(hopFraction * static_cast<float>(p) - a);
        regions.ends[static_cast<size_t>(i)] = regionEnd(i, count, step.bins);
        regions.frequencies[static_cast<size_t>(i)] = reset ? static_cast<float>(p) : d / hopFraction;
        regions.onsetTurns[static_cast<size_t>(i)] = marked ? onsetTurn : 0.0f;
    }
    regions.count = count;
}

void PhaseLocking::lock(const ChannelPhases& c, const PhaseStep& step, SpectralRegions* regions) {
    const int bins = step.bins;
    if (step.reset == RegionReset::All) {
        resetBins(c.phase, c.previous, c.synthesis, bins);
        if (regions != nullptr) writeRegions(step, findRegions(c.magnitude, bins), *regions);
        return;
    }
    measureBins(c.phase, c.previous, c.synthesis, advance_.get(), own_.get(), offset_.get(), bins, step.hopFraction,
                step.factor);
    const int count = findRegions(c.magnitude, bins);
    if (regions != nullptr) writeRegions(step, count, *regions);
    spreadPeaks(count, bins);
    if (step.reset != RegionReset::None && step.marks != nullptr) treatMarkedRegions(step, count);
    const float samePartial = std::min(kSamePartialMost, kSamePartialBins * step.hopFraction);
    selectBins(c.phase, c.previous, c.synthesis, advance_.get(), own_.get(), peakAdvance_.get(), peakOffset_.get(),
               bins, samePartial);
}

}  // namespace Fulgor
