// see PhaseLocking.h
#include "stretch/PhaseLocking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "stretch/BinArithmetic.h"

namespace Fulgor {

namespace {

// A bin whose advance matches its peak's to what a bin of frequency moves by in the hop (at most a
// quarter of a cycle) carries the peak's partial. Partials closer than the window resolves (a
// chord's low notes two bins apart) make a plateau whose peaks wander from frame to frame: there
// a bin carries another partial than its peak's and goes on by its own advance.
constexpr float kSamePartialBins = 1.0f;
constexpr float kSamePartialMost = 0.25f;
// A partial lies within half a bin of its peak's bin; a measured frequency further off than a bin
// is a noise peak's or a transient's, and counts at most a bin away. Regions then keep their
// order, and moved up by a shift none lands on another.
constexpr float kPeakReach = 1.0f;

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

// A bin whose advance matches its peak's keeps its analysed relation to the peak; any other goes
// on by its own advance.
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

// For each pattern of eight bits, the positions of its set bits, lowest first, and their count
// (at the baseline instruction set a population count is a library call).
struct SetBits {
    std::array<uint8_t, 8> at;
    int count;
};
constexpr std::array<SetBits, 256> makeSetBits() {
    std::array<SetBits, 256> table{};
    for (int pattern = 0; pattern < 256; ++pattern)
        for (int bit = 0; bit < 8; ++bit)
            if ((pattern >> bit) & 1) table[size_t(pattern)].at[size_t(table[size_t(pattern)].count++)] = static_cast<uint8_t>(bit);
    return table;
}
constexpr std::array<SetBits, 256> kSetBits = makeSetBits();
constexpr int kTurnSlack = 8;  // entries written past the last turn

// Eight 0/1 bytes as the bits of one byte, byte j in bit j: each byte lands on its own bit of the
// top byte of the product, and nothing carries into it.
inline unsigned packBytes(uint64_t bytes) { return static_cast<unsigned>((bytes * 0x0102040810204080ull) >> 56); }

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bins where the rises change, in rising order: a peak (the last bin of a rise), then a
// valley (the last bin before the next rise), and so on, ending with a peak. Eight bins at a time:
// the changes as eight bits, written out as positions from a table. A loop over the bins would
// write and count at every bin.
int findTurns(const uint8_t* __restrict rises, int32_t* __restrict turns, int bins) {
    int count = 0, k = 0;
    for (; k + 8 <= bins; k += 8) {
        const unsigned changes = packBytes(load64(rises + k) ^ load64(rises + k + 1));
        const SetBits& set = kSetBits[changes];
        for (int j = 0; j < 8; ++j) turns[count + j] = k + set.at[size_t(j)];
        count += set.count;
    }
    for (; k < bins; ++k) {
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
      binFrequencies(detail::alignedZeroed<float>(static_cast<size_t>(bins) + kRegionFillSlack)),
      binOnsetTurns(detail::alignedZeroed<float>(static_cast<size_t>(bins) + kRegionFillSlack)),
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
    peakBin_ = detail::alignedZeroed<float>(n + kRegionFillSlack);
    rises_ = detail::alignedZeroed<uint8_t>(n);
    turns_ = detail::alignedZeroed<int32_t>(n + kTurnSlack);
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

// Every bin takes its region's peak's advance and offset, and with Regions its peak's bin, and the
// regions' ends are written out: one pass over the regions, hundreds to a frame.
template <bool Regions>
void PhaseLocking::spreadPeaks(const PhaseStep& step, int count, SpectralRegions* regions) {
    const float* __restrict advance = advance_.get();
    const float* __restrict offset = offset_.get();
    float* __restrict peakAdvance = peakAdvance_.get();
    float* __restrict peakOffset = peakOffset_.get();
    float* __restrict peakBin = peakBin_.get();
    int32_t* __restrict ends = Regions ? regions->ends.get() : nullptr;
    int begin = 0;
    for (int i = 0; i < count; ++i) {
        const int peak = regionPeak(i), end = regionEnd(i, count, step.bins);
        const float a = advance[peak], o = offset[peak], bin = static_cast<float>(peak);
        if constexpr (Regions) ends[i] = end;
        // fillRegion for the two or three arrays at once: one loop exit to mispredict, not three.
        int k = begin;
        do {
            for (int q = 0; q < kRegionFillSlack; ++q) {
                peakAdvance[k + q] = a;
                peakOffset[k + q] = o;
                if constexpr (Regions) peakBin[k + q] = bin;
            }
            k += kRegionFillSlack;
        } while (k < end);
        begin = end;
    }
    if constexpr (Regions) regions->count = count;
}

// Each bin's region's frequency: its peak's advance unwrapped to the cycle nearest the one its
// bin expects, at most kPeakReach from the peak's bin; a frame that resets every region has no
// advances, and its regions count at their peak's bin.
void PhaseLocking::measureRegionFrequencies(const PhaseStep& step, SpectralRegions& regions) const {
    const float* __restrict peakAdvance = peakAdvance_.get();
    const float* __restrict peakBin = peakBin_.get();
    float* __restrict frequencies = regions.binFrequencies.get();
    const float hopFraction = step.hopFraction, binsPerCycle = 1.0f / step.hopFraction;
    if (step.reset == RegionReset::All) {
        std::copy(peakBin, peakBin + step.bins, frequencies);
        return;
    }
    for (int k = 0; k < step.bins; ++k) {
        const float bin = peakBin[k], a = peakAdvance[k];
        const float measured = (a + nearestWhole(hopFraction * bin - a)) * binsPerCycle;
        frequencies[k] = std::min(std::max(measured, bin - kPeakReach), bin + kPeakReach);
    }
}

// The regions a transient brought (their peak is marked) hold its onset in their phases: a shift
// turns them by their moves (SpectralRegions).
void PhaseLocking::markOnsets(const PhaseStep& step, int count, SpectralRegions& regions) const {
    const bool transient = (step.reset == RegionReset::Marked || step.reset == RegionReset::MarkedFree) && step.marks != nullptr;
    regions.turning = transient && step.onset != 0.0f;
    if (!regions.turning) return;
    const float onsetTurn = -step.onset / static_cast<float>(2 * step.bins);
    int begin = 0;
    for (int i = 0; i < count; ++i) {
        const int end = regionEnd(i, count, step.bins);
        fillRegion(regions.binOnsetTurns.get(), begin, end, step.marks[regionPeak(i)] != 0 ? onsetTurn : 0.0f);
        begin = end;
    }
}

// Marked regions: reset ones keep their analysis phases, turned so that they sound `delay` output
// frames later, and have no measured frequency (they count at their peak's bin); free ones go on
// bin by bin.
void PhaseLocking::treatMarkedRegions(const PhaseStep& step, int count, SpectralRegions* regions) {
    const float turnPerBin = step.delay / static_cast<float>(2 * step.bins);
    float* peakAdvance = peakAdvance_.get();
    float* peakOffset = peakOffset_.get();
    int begin = 0;
    for (int i = 0; i < count; ++i) {
        const int peak = regionPeak(i), end = regionEnd(i, count, step.bins);
        if (step.marks[peak] != 0) {
            for (int k = begin; k < end; ++k) {
                if (step.reset == RegionReset::MarkedFree) {
                    peakAdvance[k] = kNoPartial;
                } else {
                    peakAdvance[k] = advance_[static_cast<size_t>(k)];
                    peakOffset[k] = -turnPerBin * static_cast<float>(k);
                    if (regions != nullptr) regions->binFrequencies[static_cast<size_t>(k)] = static_cast<float>(peak);
                }
            }
        }
        begin = end;
    }
}

void PhaseLocking::lock(const ChannelPhases& c, const PhaseStep& step, SpectralRegions* regions) {
    const int bins = step.bins;
    if (step.reset == RegionReset::All) {
        resetBins(c.phase, c.previous, c.synthesis, bins);
        if (regions == nullptr) return;
        const int count = findRegions(c.magnitude, bins);
        spreadPeaks<true>(step, count, regions);
        measureRegionFrequencies(step, *regions);
        markOnsets(step, count, *regions);
        return;
    }
    measureBins(c.phase, c.previous, c.synthesis, advance_.get(), own_.get(), offset_.get(), bins, step.hopFraction,
                step.factor);
    const int count = findRegions(c.magnitude, bins);
    if (regions != nullptr) {
        spreadPeaks<true>(step, count, regions);
        measureRegionFrequencies(step, *regions);
        markOnsets(step, count, *regions);
    } else {
        spreadPeaks<false>(step, count, nullptr);
    }
    if (step.reset != RegionReset::None && step.marks != nullptr) treatMarkedRegions(step, count, regions);
    const float samePartial = std::min(kSamePartialMost, kSamePartialBins * step.hopFraction);
    selectBins(c.phase, c.previous, c.synthesis, advance_.get(), own_.get(), peakAdvance_.get(), peakOffset_.get(),
               bins, samePartial);
}

}  // namespace Fulgor
