// The real-time contract of every node that handles audio today (the table in BuiltNodes): after
// its first block, processing allocates, frees and locks nothing on the audio thread, at any
// block size the node accepts and whatever its settings and switch do between blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "AllocationProbe.h"
#include "BuiltNodes.h"
#include "stretch/TimeStretching.h"
#include "support/Eventually.h"
#include "support/FloatSignals.h"
#include "support/Requirements.h"
#include "tonweave/LogLevels.h"
#include "tonweave/Logger.h"

using namespace nodetest;

namespace {

constexpr uint32_t Rate = 44100, Channels = 2;

// What the control side does before a run of watched blocks.
enum class Setting { Defaults, Maximum, Minimum, Middle, Off, OnAgain };
const char* name(Setting s) {
    switch (s) {
    case Setting::Defaults: return "defaults";
    case Setting::Maximum: return "every property at its maximum";
    case Setting::Minimum: return "every property at its minimum";
    case Setting::Middle: return "every property at its middle";
    case Setting::Off: return "switched off";
    case Setting::OnAgain: return "switched on again";
    }
    return "";
}

void apply(BlockRunner& runner, Setting setting) {
    if (setting == Setting::Off || setting == Setting::OnAgain) {
        runner.setProperty("enabled", TWAny(setting == Setting::OnAgain));
        return;
    }
    if (setting == Setting::Defaults) return;
    for (const NumericProperty& p : numericProperties(runner.node())) {
        if (!std::isfinite(p.min) || !std::isfinite(p.max)) continue;
        const double value = setting == Setting::Maximum ? p.max : setting == Setting::Minimum ? p.min : (p.min + p.max) / 2;
        runner.setProperty(p.key, p.valueOf(value));
    }
}

class RealTimeContract : public ::testing::TestWithParam<BuiltNode> {};

TEST_P(RealTimeContract, ProcessingNeitherAllocatesNorLocksAfterTheFirstBlock) {
    const BuiltNode& row = GetParam();
    for (const uint32_t frames : {1u, 64u, 512u, 4096u, 48000u}) {
        BlockRunner runner(row, Channels, frames, Rate);
        if (!runner.formatAccepted()) continue;  // e.g. stereo-only nodes and blocks under 64 frames
        const std::vector<float> input = fulgortest::noiseAndSquares(double(frames) * 40 / Rate, Rate);
        // Enough blocks per setting for a node to fill whatever it buffers (the stretcher's
        // transform takes 2048 frames) several times over; the longest runs of large blocks are
        // the Release build's (under the sanitizers 3 blocks of a size that fills it at once).
        const int blocksPerSetting = std::max(fulgortest::sanitizedBuild() ? 3 : 12, int(8192 / frames));
        std::vector<float> output(Channels * frames);
        const size_t blocks = input.size() / output.size();
        size_t next = 0;
        auto block = [&] {
            runner.runBlock(input.data() + (next++ % blocks) * output.size(), output.data());
        };
        runner.setProperty("enabled", TWAny(true));
        block();  // the first block may set up what the node keeps
        for (Setting setting : {Setting::Defaults, Setting::Maximum, Setting::Minimum, Setting::Middle,
                                Setting::Off, Setting::OnAgain}) {
            apply(runner, setting);
            ProbeCounts counts;
            {
                AllocationProbe probe;
                for (int i = 0; i < blocksPerSetting; ++i) block();
                counts = probe.counts();
            }
            EXPECT_TRUE(counts.none()) << row.type << ", " << frames << "-frame blocks, " << name(setting) << ": "
                                       << counts.allocations << " allocations, " << counts.frees << " frees, "
                                       << counts.locks << " locks";
        }
    }
}

// Refusing a block larger than any node's scratch happens on the audio thread too: no node
// builds text or allocates for it (the host's logger, which serialises its lines, may lock).
TEST_P(RealTimeContract, RefusingAnOversizedBlockAllocatesNothing) {
    const BuiltNode& row = GetParam();
    BlockRunner runner(row, Channels, 512, Rate);
    ASSERT_TRUE(runner.formatAccepted());
    // Quiet, and set up before counting: what the host's logger does with a line is the host's.
    Logger::setLevel(LOG_LEVEL_NONE);
    ProbeCounts counts;
    {
        AllocationProbe probe;
        EXPECT_FALSE(runner.setFormat(Channels, 48001, Rate));
        counts = probe.counts();
    }
    Logger::setLevel(LOG_LEVEL_WARNING);
    EXPECT_EQ(counts.allocations, 0) << row.type;
    EXPECT_EQ(counts.frees, 0) << row.type;
}

// The probe itself sees what it must catch.
TEST(AllocationProbe, SeesAllocationsAndLocksOfThisThreadOnly) {
    std::mutex mutex;
    AllocationProbe probe;
    auto* block = new std::vector<int>(100);
    delete block;
    { std::lock_guard<std::mutex> lock(mutex); }
    const ProbeCounts counts = probe.counts();
    EXPECT_GE(counts.allocations, 2);
    EXPECT_GE(counts.frees, 2);
    EXPECT_EQ(counts.locks, 1);
}

// Returning to pass-through, the stretcher hands its whole buffered input to its output at once:
// with single-frame blocks, one element per frame of a transform. How much input a run of such
// blocks has buffered when that happens depends on how fast the pool's thread adds memory (each
// frame takes a page), so here each frame waits for room and the input holds all it can.
TEST(StretcherRealTime, ReturnToPassThroughWithSingleFramesBufferedAllocatesNothing) {
    Fulgor::TimeStretching stretcher(Rate, 0.5f);
    stretcher.pitchShiftCents.store(700);
    const float frame[2] = {0.25f, -0.25f};
    // A frame goes in when the frames still needed drop; a frame the pool had no page for was
    // dropped and is given again.
    auto feed = [&] {
        const int before = stretcher.getNumberOfInputFramesNeeded();
        return fulgortest::eventually([&] {
            stretcher.addInput(frame, 1);
            const int needed = stretcher.getNumberOfInputFramesNeeded();
            return before == 0 ? needed > 0 : needed < before;
        });
    };
    ASSERT_TRUE(feed());
    const int buffered = stretcher.getNumberOfInputFramesNeeded();
    while (stretcher.getNumberOfInputFramesNeeded() > 1) ASSERT_TRUE(feed());
    ASSERT_EQ(stretcher.getOutputLengthFrames(), 0);

    stretcher.pitchShiftCents.store(0);
    ProbeCounts counts;
    ASSERT_TRUE(fulgortest::eventually([&] {
        AllocationProbe probe;
        stretcher.addInput(frame, 1);
        const ProbeCounts attempt = probe.counts();
        counts.allocations += attempt.allocations;
        counts.frees += attempt.frees;
        counts.locks += attempt.locks;
        return stretcher.getOutputLengthFrames() > 0;
    }));
    EXPECT_EQ(stretcher.getOutputLengthFrames(), buffered + 1);
    EXPECT_TRUE(counts.none()) << counts.allocations << " allocations, " << counts.frees << " frees, "
                               << counts.locks << " locks";
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltNode, RealTimeContract, ::testing::ValuesIn(builtNodes().begin(), builtNodes().end()),
                         [](const ::testing::TestParamInfo<BuiltNode>& param) { return std::string(param.param.type); });

}  // namespace
