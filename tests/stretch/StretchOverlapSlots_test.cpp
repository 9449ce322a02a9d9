// At high rates the output hop is a small part of the transform, so many synthesised frames
// overlap at once; every one of them must be added out to its end. A frame whose tail is dropped
// shows as a periodic dip in a steady tone and as lost level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"
#include "StretchSignals.h"

namespace {

using namespace Fulgor;
using namespace stretchtest;

constexpr double kRate = 44100.0;

std::vector<float> stretchAll(TimeStretching& ts, const std::vector<float>& input, long* consumed) {
    std::vector<float> output, portion;
    const int frames = static_cast<int>(input.size() / 2);
    const int block = 512;
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        ts.addInput(input.data() + 2 * pos, n);
        const int ready = ts.getOutputLengthFrames();
        portion.resize(2 * static_cast<size_t>(ready));
        if (ready > 0) {
            EXPECT_TRUE(ts.getOutput(portion.data(), ready));
        }
        output.insert(output.end(), portion.begin(), portion.end());
    }
    *consumed = frames - ts.internals->frequencyDomain->inputList->getLengthFrames();
    return output;
}

TEST(StretchOverlapSlots, HighRatesKeepEveryFrameTail) {
    struct Case {
        float minimumRate;
        float rate;
        uint8_t quality;
    };
    const Case cases[] = {
        {0.75f, 2.0f, 1}, {0.75f, 3.0f, 1}, {0.75f, 4.0f, 1}, {0.75f, 4.0f, 0},
        {0.6f, 3.0f, 1},  {0.3f, 4.0f, 2},
    };
    const int frames = static_cast<int>(8 * kRate);
    const std::vector<float> input = makeTone(Wave::sine, 440.0, frames, kRate);
    const double inputLevel = rms(input, 0, 0, static_cast<size_t>(frames));
    for (const Case& c : cases) {
        TimeStretching ts(44100, c.minimumRate);
        ts.soundQuality = c.quality;
        ts.rate = c.rate;
        long consumed = 0;
        const std::vector<float> output = stretchAll(ts, input, &consumed);
        const std::string what = "minimum rate " + std::to_string(c.minimumRate) + ", rate " + std::to_string(c.rate) +
                                 ", quality " + std::to_string(c.quality);
        const size_t produced = output.size() / 2;
        // Output length: the consumed input over the rate, less the frames still held back.
        EXPECT_NEAR(static_cast<double>(produced), static_cast<double>(consumed) / static_cast<double>(c.rate), 2048.0) << what;

        // Past the start blend: the level is the input's, and no stretch of 5 ms falls below it.
        const size_t start = static_cast<size_t>(0.3 * kRate);
        ASSERT_GT(produced, start + 4096) << what;
        const size_t length = produced - start - 2048;
        EXPECT_NEAR(20.0 * std::log10(rms(output, 0, start, length) / inputLevel), 0.0, 1.0) << what;
        double quietest = 1e9;
        const size_t window = 220;
        for (size_t at = start; at + window <= start + length; at += window / 2)
            quietest = std::min(quietest, rms(output, 0, at, window));
        EXPECT_GT(20.0 * std::log10(quietest / inputLevel), -3.0) << what;
    }
}

}  // namespace
