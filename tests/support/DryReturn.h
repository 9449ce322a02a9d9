// A stretch's output against its input: where the output is the input again, and its level in
// 10 ms windows against the input it says it sounds there.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace fulgortest {

// Source positions at output frames, linear between points added in output order: where a
// stretcher's output elements say they sound, or where a resampler plays.
class SourceTimeline {
public:
    void add(double output, double source) { points_.emplace_back(output, source); }
    bool empty() const { return points_.empty(); }
    const std::pair<double, double>& last() const { return points_.back(); }
    // NaN outside the points.
    double sourceAt(double output) const;

private:
    std::vector<std::pair<double, double>> points_;
};

// Interleaved stereo: the first frame of [from, to) from which every frame before `to` is the
// input's frame `lag` earlier to within `tolerance` (0: bit for bit); `to` when frame to - 1 is not.
int64_t dryRunStart(const std::vector<float>& output, const std::vector<float>& input, int64_t lag, float tolerance,
                    int64_t from, int64_t to);

struct LevelRange {
    double lowestDb = 0;
    double highestDb = 0;
};

// The levels of the 10 ms windows of [from, to) of the output against the input where the output
// says they sound (interleaved stereo), in dB; windows the timeline or the input do not cover, and
// pauses (input below -60 dB), are left out. NaN for both when no window counted or one measured
// NaN.
LevelRange windowLevels(const std::vector<float>& output, const std::vector<float>& input,
                        const SourceTimeline& sounding, int samplerate, int64_t from, int64_t to);

}  // namespace fulgortest
