// see BeatCoverage.h
#include "analysis/BeatCoverage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Fulgor::analysis {

namespace {

constexpr int kBeats = 8;                 // beats per stretch
constexpr unsigned kHitPoints = 6;        // a hit's rise is summed over 40 ms
constexpr double kEveryBeat = 0.45;       // median evenness of hits on every beat
constexpr double kEveryOtherBeat = 0.22;  // below it, hits only on every other beat
constexpr float kQuietStretch = 0.25f;    // of the typical strong beat: a break, not counted

// The largest rise within one point of a (fractional) point position.
float largestNear(const float* rise, unsigned count, double position) {
    const long centre = std::lround(position);
    float largest = 0.0f;
    for (long p = centre - 1; p <= centre + 1; ++p)
        if (p >= 0 && p < long(count)) largest = std::max(largest, rise[p]);
    return largest;
}

// The beats of the stretch from `start` at the phase whose beats add up to the most, sorted.
void strongestBeats(const float* rise, unsigned count, double start, double beat, float (&beats)[kBeats]) {
    const int phases = std::max(1, int(std::ceil(beat)));
    int bestPhase = 0;
    float bestSum = -1.0f;
    for (int phase = 0; phase < phases; ++phase) {
        float sum = 0.0f;
        for (int k = 0; k < kBeats; ++k) sum += largestNear(rise, count, start + phase + k * beat);
        if (sum > bestSum) {
            bestSum = sum;
            bestPhase = phase;
        }
    }
    for (int k = 0; k < kBeats; ++k) beats[k] = largestNear(rise, count, start + bestPhase + k * beat);
    std::sort(beats, beats + kBeats);
}

float median(std::vector<float> values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

BeatCoverage::BeatCoverage(const float* peaks, unsigned points, double rate)
    : rise(points), count(points), pointsPerSecond(rate) {
    for (unsigned p = 2; p + kHitPoints <= count; ++p) {
        const float floor = std::min(peaks[p - 1], peaks[p - 2]);
        float hit = 0.0f;
        for (unsigned k = 0; k < kHitPoints; ++k) hit += peaks[p + k] - floor;
        rise[p] = hit > 0.0f && std::isfinite(hit) ? hit : 0.0f;
    }
}

double BeatCoverage::beatPoints(double bpm) const { return 60.0 * pointsPerSecond / bpm; }

double BeatCoverage::evenness(double bpm) const {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(pointsPerSecond > 0.0)) return 0.0;
    const double beat = beatPoints(bpm);
    const double span = kBeats * beat;
    std::vector<float> strong, even;
    for (double start = 0.0; start + span + 1.0 < double(count); start += span) {
        float beats[kBeats];
        strongestBeats(rise.get(), count, start, beat, beats);
        const float second = beats[kBeats - 2];
        strong.push_back(second);
        even.push_back(second > 0.0f ? beats[1] / second : 0.0f);
    }
    if (strong.empty()) return 0.0;
    // Typical: the upper quartile of the stretches' strong beats, so that a long break does not
    // set the measure.
    std::vector<float> sorted = strong;
    std::sort(sorted.begin(), sorted.end());
    const float typical = sorted[sorted.size() * 3 / 4];
    std::vector<float> counted;
    for (std::size_t s = 0; s < strong.size(); ++s)
        if (strong[s] > 0.0f && strong[s] >= kQuietStretch * typical) counted.push_back(even[s]);
    return counted.empty() ? 0.0 : double(median(counted));
}

bool BeatCoverage::onsetsOnEveryBeat(double bpm) const { return evenness(bpm) >= kEveryBeat; }

bool BeatCoverage::hitsOnlyEveryOtherBeat(double bpm) const { return evenness(bpm) < kEveryOtherBeat; }

}  // namespace Fulgor::analysis
