// see PhaseLocking.h
#include "stretch/PhaseLocking.h"

#include <cmath>

namespace Fulgor {

namespace {

float wrapCycles(float phase) { return phase - std::nearbyint(phase); }

bool isPeak(const float* m, int k, int bins) {
    const float v = m[k];
    return (k < 1 || v > m[k - 1]) && (k < 2 || v > m[k - 2]) && (k + 1 >= bins || v >= m[k + 1]) &&
           (k + 2 >= bins || v >= m[k + 2]);
}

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

// Every bin of [begin, end) takes its analysis phase plus `offset` (turned by `turnPerBin` per bin).
void setRegion(const ChannelPhases& c, int begin, int end, float offset, float turnPerBin, float frequency) {
    for (int k = begin; k < end; ++k) {
        const float analysed = c.phase[k];
        c.previous[k] = analysed;
        const float out = wrapCycles(analysed + offset - turnPerBin * static_cast<float>(k));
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

void lockRegion(const ChannelPhases& c, const PhaseStep& step, int begin, int end, int peak) {
    const bool marked = step.marks != nullptr && step.marks[peak] != 0;
    if (step.reset == RegionReset::MarkedFree && marked) {
        propagateRegion(c, step, begin, end);
        return;
    }
    const bool reset = step.reset == RegionReset::All || (step.reset == RegionReset::Marked && marked);
    if (reset) {
        const float turnPerBin = step.reset == RegionReset::Marked ? step.delay / static_cast<float>(2 * step.bins) : 0.0f;
        setRegion(c, begin, end, 0.0f, turnPerBin, static_cast<float>(peak));
        return;
    }
    // The peak's advance, unwrapped to the multiple of a cycle nearest the one its bin expects.
    const float analysed = c.phase[peak];
    float d = analysed - c.previous[peak];
    d += std::trunc(step.hopFraction * static_cast<float>(peak) - d + 0.5f);
    float synthesis = c.synthesis[peak] + step.factor * d;
    if (step.convergence > 0.0f) synthesis += step.convergence * wrapCycles(analysed - synthesis);
    setRegion(c, begin, end, wrapCycles(synthesis - analysed), 0.0f, d / step.hopFraction);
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
