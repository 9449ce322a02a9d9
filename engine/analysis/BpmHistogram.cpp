// One run of the onset-interval histogram: onsets of a peak envelope in groups of 6 points (those
// that stand above the noise floor around them), a histogram of the intervals between every pair
// of onsets less than 8000 groups apart, its peaks turned into tempo candidates (with their
// multiples up to the search range) and scored.
// See BpmDetector.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/AlignedArray.h"
#include "analysis/BpmDetector.h"

namespace Fulgor {

namespace {

using analysis::AlignedArray;

constexpr unsigned kGroupPoints = 6;
constexpr double kGroupSeconds = 0.04;
constexpr int kIntervals = 8000;      // onsets further apart are not paired; histogram size
constexpr int kMaxCandidates = 8000;  // candidates past this are not made
constexpr int kLongInterval = 230;    // groups (9.2 s): such intervals only confirm tempos
constexpr int kMaxMultiple = 1600;
constexpr int kFloorReach = 12;  // groups each side (about half a second) that set the floor
constexpr int kAboveFloor = 2;   // an onset stands at least this many times above the floor

struct Candidate {
    float low;    // open range of tempos that this candidate stands for
    float tempo;
    float high;
    int score;
    int matches;  // confirmations by long intervals
};

// What the histogram statistics decide for the peak scan.
struct HistogramShape {
    int strong;     // a bin above this is strong
    int threshold;  // U: a counted bin above this makes candidates
    int mean;       // m
    bool peaky;
};

// Truncation toward zero, saturated; NaN gives 0.
int clampToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(value);
}

float envelopeValue(const float* envelope, const unsigned char* envelope8, unsigned point) {
    if (envelope != nullptr) return envelope[point];
    return float(envelope8[std::size_t(point) * 4]) * (1.0f / 255.0f);
}

// The level of each group of 6 points: 10880 times their sum, truncated.
std::vector<int> groupLevels(const float* envelope, const unsigned char* envelope8, unsigned count) {
    std::vector<int> levels;
    for (unsigned group = 0; kGroupPoints * (std::size_t(group) + 1) < count; ++group) {
        float sum = 0.0f;
        for (unsigned p = 0; p < kGroupPoints; ++p) sum += envelopeValue(envelope, envelope8, group * kGroupPoints + p);
        levels.push_back(clampToInt(10880.0 * double(sum)));
    }
    return levels;
}

// Onsets are groups whose level rises above a threshold that follows the last onset's level and
// decays by 250/256 per group, and that stand at least kAboveFloor times above the quietest group
// within kFloorReach groups: the floor of the sound around them. Without that second condition
// any steady noise, scaled up to the loudest point of the track, rises above the decayed
// threshold every few groups. Calls onOnset(group) for each; stops when it returns false.
template <typename OnOnset>
void forEachOnset(const std::vector<int>& levels, OnOnset onOnset) {
    const int groups = int(levels.size());
    int64_t threshold = 4096;
    for (int group = 0; group < groups; ++group) {
        const int level = levels[std::size_t(group)];
        if (level <= threshold) {
            threshold = threshold * 250 / 256;
            continue;
        }
        int floor = level;
        for (int g = std::max(0, group - kFloorReach); g <= std::min(groups - 1, group + kFloorReach); ++g)
            floor = std::min(floor, levels[std::size_t(g)]);
        if (int64_t(level) < kAboveFloor * int64_t(floor)) {
            threshold = threshold * 250 / 256;
            continue;
        }
        threshold = level;
        if (!onOnset(group)) return;
    }
}

// Every pair of onsets less than kIntervals groups apart adds one to the histogram at their
// distance.
void buildHistogram(const std::vector<int>& levels, int* ring, int* histogram) {
    int ringStart = 0, ringCount = 0;  // onset groups, oldest first, in a ring of kIntervals
    forEachOnset(levels, [&](int group) {
        while (ringCount > 0 && group - ring[ringStart] >= kIntervals) {
            ringStart = (ringStart + 1) % kIntervals;
            --ringCount;
        }
        for (int i = 0; i < ringCount; ++i) ++histogram[group - ring[(ringStart + i) % kIntervals]];
        if (ringCount == kIntervals) {  // cannot happen (one onset per group), kept as a bound
            ringStart = (ringStart + 1) % kIntervals;
            --ringCount;
        }
        ring[(ringStart + ringCount) % kIntervals] = group;
        ++ringCount;
        return true;
    });
}

HistogramShape describeHistogram(const int* histogram) {
    int64_t largest = 0, sum = 0;
    for (int j = 2; j < kIntervals; ++j) {
        sum += histogram[j];
        if (histogram[j] > largest) largest = histogram[j];
    }
    const int64_t mean = sum / (kIntervals - 2);
    int64_t threshold = largest / 2;
    bool peaky = false;
    if (threshold < mean)
        threshold = (largest + mean) / 2;
    else
        peaky = 6 * mean < 5 * threshold;
    const int64_t strong = (3 * threshold + 5 * largest) / 8;
    return {int(strong), int(threshold), int(mean), peaky};
}

bool isPowerOfTwo(int k) { return k > 0 && (k & (k - 1)) == 0; }

int multipleScore(int k, bool strong) {
    int score = isPowerOfTwo(k) ? (strong ? 19 : 5) : (strong ? 5 : 1);
    if (k == 1) score += 8;
    return score;
}

class CandidateList {
public:
    explicit CandidateList(float lowBpm, float highBpm)
        : items(kMaxCandidates), low(double(lowBpm)), high(double(highBpm)) {}

    // A histogram peak at interval j with value h: its tempo and every multiple below the range's
    // top either refine a candidate whose range holds them or make a new one.
    void addPeak(int j, int h, const HistogramShape& shape) {
        const double beat = 60.0 / (kGroupSeconds * j);
        if (!(beat < high)) return;
        const bool strong = h > shape.strong;
        for (int k = 1; k < kMaxMultiple && k * beat < high; ++k) {
            const double tempo = k * beat;
            if (tempo < low) continue;
            const float rangeLow = float(60.0 / (kGroupSeconds * (j + 0.8)) * k);
            const float rangeHigh = float(60.0 / (kGroupSeconds * (j - 0.8)) * k);
            Candidate* found = find(float(tempo));
            if (found != nullptr) {
                *found = {rangeLow, float(tempo), rangeHigh, found->score, found->matches};
                if (j >= kLongInterval)
                    ++found->matches;
                else
                    found->score += multipleScore(k, strong);
            } else if (j >= kLongInterval) {
                if (strong && k % 8 == 0) add({rangeLow, float(tempo), rangeHigh, -k, 0});
            } else if (k < 5 || isPowerOfTwo(k)) {
                add({rangeLow, float(tempo), rangeHigh, multipleScore(k, strong), 0});
            }
        }
    }

    // The best candidate, unless the runner-up has many more long-interval confirmations.
    float result() const {
        int best = -1, runnerUp = -1;
        for (int i = 0; i < size; ++i) {
            if (best < 0 || items[i].score >= items[best].score) {
                runnerUp = best;
                best = i;
            } else if (runnerUp < 0 || items[i].score > items[runnerUp].score) {
                runnerUp = i;
            }
        }
        if (best < 0) return 0.0f;
        if (runnerUp >= 0 && items[runnerUp].matches > 6 * (items[best].matches + 1)) return items[runnerUp].tempo;
        return items[best].tempo;
    }

private:
    Candidate* find(float tempo) {
        for (int i = 0; i < size; ++i)
            if (items[i].low < tempo && tempo < items[i].high) return &items[i];
        return nullptr;
    }
    void add(const Candidate& candidate) {
        if (size < kMaxCandidates) items[size++] = candidate;
    }

    AlignedArray<Candidate> items;
    int size = 0;
    double low, high;
};

// Walks the histogram's peaks: bins above the bin threshold, a run of two such bins either merged
// (merging mode on a peaky histogram) or counted at the larger one; the bin after a counted peak
// is skipped.
void scanPeaks(bool merging, int* histogram, const HistogramShape& shape, CandidateList& candidates) {
    const bool merge = merging && shape.peaky;
    const int binThreshold = merge ? shape.mean : shape.threshold;
    for (int j = 2; j <= kIntervals - 2; ++j) {
        int h = histogram[j];
        if (h <= binThreshold) continue;
        const int next = histogram[j + 1];
        if (next > binThreshold) {
            if (merge) {
                if (next > h) {  // merged into the next bin, which the scan looks at next
                    histogram[j + 1] = h + next - shape.mean;
                    histogram[j] = shape.mean;
                    continue;
                }
                histogram[j] = h + next - shape.mean;
                histogram[j + 1] = shape.mean;
                h = histogram[j];
            } else if (!(h > next)) {
                continue;
            }
        }
        if (h > shape.threshold) candidates.addPeak(j, h, shape);
        ++j;
    }
}

}  // namespace

bool bpmDetector::hasOnsets(const float* envelope, unsigned count) {
    if (envelope == nullptr) return false;
    bool found = false;
    forEachOnset(groupLevels(envelope, nullptr, count), [&found](int) {
        found = true;
        return false;
    });
    return found;
}

float bpmDetectorProcess(bool merging, const float* envelope, const unsigned char* envelope8, unsigned count,
                         float low, float high, int* integerPart, int* thousandths) {
    float result = 0.0f;
    if ((envelope != nullptr || envelope8 != nullptr) && std::isfinite(low) && high > 0.0f && std::isfinite(high)) {
        AlignedArray<int> block(2 * kIntervals);  // onset ring, then the interval histogram
        int* ring = block.get();
        int* histogram = block.get() + kIntervals;
        buildHistogram(groupLevels(envelope, envelope8, count), ring, histogram);
        const HistogramShape shape = describeHistogram(histogram);
        CandidateList candidates(low, high);
        scanPeaks(merging, histogram, shape, candidates);
        result = candidates.result();
    }
    const double rounded = std::round(double(result));
    if (integerPart != nullptr) *integerPart = int(rounded);
    if (thousandths != nullptr) *thousandths = int(std::fabs(std::round((double(result) - rounded) * 1000.0)));
    return result;
}

}  // namespace Fulgor
