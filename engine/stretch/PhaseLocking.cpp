// see PhaseLocking.h
#include "stretch/PhaseLocking.h"

#include <algorithm>
#include <cmath>

namespace Fulgor {

namespace {

float wrapCycles(float phase) { return phase - std::nearbyint(phase); }

// Louder than the bin below, at least as loud as the bin above: partials two bins apart (a chord's
// low notes) keep a peak each.
bool isPeak(const float* m, int k, int bins) { return (k < 1 || m[k] > m[k - 1]) && (k + 1 >= bins || m[k] >= m[k + 1]); }

int nextPeak(const float* m, int from, int bins) {
    for (int k = from; k < bins; ++k)
        if (isPeak(m, k, bins)) return k;
    return bins;
}

// The first bin of the region after the one of `peak`: just past the quietest bin before `next`.
int regionEnd(const float* m, int peak, int next, int bins) {
    if (next >= bins) return bins;
    int quietest = peak + 1;
    for (int k = peak + 2; k < next; ++k)
        if (m[k] < m[quietest]) quietest = k;
    return quietest + 1;
}

// Every bin of [begin, end) takes its analysis phase, turned by `turnPerBin` per bin.
void resetRegion(const ChannelPhases& c, int begin, int end, float turnPerBin, float frequency) {
    for (int k = begin; k < end; ++k) {
        const float analysed = c.phase[k];
        c.previous[k] = analysed;
        const float out = wrapCycles(analysed - turnPerBin * static_cast<float>(k));
        c.synthesis[k] = out;
        c.phase[k] = out;
        if (c.frequency != nullptr) c.frequency[k] = frequency;
    }
}

// Every bin of [begin, end) goes on from its own previous phases.
void propagateRegion(const ChannelPhases& c, const PhaseStep& step, int begin, int end) {
    for (int k = begin; k < end; ++k) {
        const float analysed = c.phase[k];
        float d = analysed - c.previous[k];
        d += std::trunc(step.hopFraction * static_cast<float>(k) - d + 0.5f);
        c.previous[k] = analysed;
        const float out = wrapCycles(c.synthesis[k] + step.factor * d);
        c.synthesis[k] = out;
        c.phase[k] = out;
        if (c.frequency != nullptr) c.frequency[k] = d / step.hopFraction;
    }
}

// A bin whose advance matches its peak's to what a bin of frequency moves by in the hop (at most a
// quarter of a cycle) carries the peak's partial. Partials closer than the window resolves (a
// chord's low notes two bins apart) make a plateau whose peaks wander from frame to frame: there
// a bin carries another partial than its peak's and goes on by its own advance.
constexpr float kSamePartialBins = 1.0f;
constexpr float kSamePartialMost = 0.25f;

void lockRegion(const ChannelPhases& c, const PhaseStep& step, int begin, int end, int peak) {
    const bool marked = step.marks != nullptr && step.marks[peak] != 0;
    if (step.reset == RegionReset::MarkedFree && marked) {
        propagateRegion(c, step, begin, end);
        return;
    }
    if (step.reset == RegionReset::All || (step.reset == RegionReset::Marked && marked)) {
        const float turnPerBin = step.reset == RegionReset::Marked ? step.delay / static_cast<float>(2 * step.bins) : 0.0f;
        resetRegion(c, begin, end, turnPerBin, static_cast<float>(peak));
        return;
    }
    // The peak's advance, unwrapped to the multiple of a cycle nearest the one its bin expects.
    const float peakAdvance = c.phase[peak] - c.previous[peak];
    const float d = peakAdvance + std::trunc(step.hopFraction * static_cast<float>(peak) - peakAdvance + 0.5f);
    const float frequency = d / step.hopFraction;
    // What the stretch adds to the analysis phase in the peak's partial.
    const float lockedOffset = wrapCycles(c.synthesis[peak] + step.factor * d - c.phase[peak]);
    const float samePartial = std::min(kSamePartialMost, kSamePartialBins * step.hopFraction);
    for (int k = begin; k < end; ++k) {
        const float analysed = c.phase[k];
        const float advance = analysed - c.previous[k];
        float out;
        if (std::fabs(wrapCycles(advance - peakAdvance)) < samePartial) {
            out = analysed + lockedOffset;
        } else {
            const float own = advance + std::trunc(step.hopFraction * static_cast<float>(k) - advance + 0.5f);
            out = c.synthesis[k] + step.factor * own;
        }
        out = wrapCycles(out);
        c.previous[k] = analysed;
        c.synthesis[k] = out;
        c.phase[k] = out;
        if (c.frequency != nullptr) c.frequency[k] = frequency;
    }
}

}  // namespace

void lockChannelPhases(const ChannelPhases& c, const PhaseStep& step) {
    const int bins = step.bins;
    int begin = 0;
    int peak = nextPeak(c.magnitude, 0, bins);
    if (peak >= bins) peak = 0;  // no peak at all (silence): one region
    while (begin < bins) {
        const int next = nextPeak(c.magnitude, peak + 1, bins);
        const int end = regionEnd(c.magnitude, peak, next, bins);
        lockRegion(c, step, begin, end, peak);
        begin = end;
        peak = next;
    }
}

}  // namespace Fulgor
