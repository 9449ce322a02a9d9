#include "stretch/TimeStretching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretchingAudioCurve.h"
#include "StretchSignals.h"
#include "support/Requirements.h"

namespace {

using namespace Fulgor;
using namespace stretchtest;

constexpr double kRate = 44100.0;

// Feeds the input in blocks and collects all output; records consumed and produced frames at two
// points in the steady state so durations can be compared without the start latency.
struct StretchRun {
    std::vector<float> output;
    long consumedA = 0, producedA = 0, consumedB = 0, producedB = 0;
};

StretchRun stretch(TimeStretching& ts, const std::vector<float>& input, int block = 512, double markA = 1.0,
            double markB = 11.0) {
    StretchRun run;
    const int frames = static_cast<int>(input.size() / 2);
    long fed = 0;
    std::vector<float> out;
    bool haveA = false, haveB = false;
    for (int pos = 0; pos < frames; pos += block) {
        const int n = std::min(block, frames - pos);
        ts.addInput(input.data() + 2 * pos, n);
        fed += n;
        const int ready = ts.getOutputLengthFrames();
        if (ready > 0) {
            out.resize(2 * static_cast<size_t>(ready));
            EXPECT_TRUE(ts.getOutput(out.data(), ready));
            run.output.insert(run.output.end(), out.begin(), out.end());
        }
        const long consumed = fed - ts.internals->frequencyDomain->inputList->getLengthFrames();
        const long produced = static_cast<long>(run.output.size() / 2);
        if (!haveA && fed >= static_cast<long>(markA * kRate)) {
            run.consumedA = consumed;
            run.producedA = produced;
            haveA = true;
        }
        if (!haveB && fed >= static_cast<long>(markB * kRate)) {
            run.consumedB = consumed;
            run.producedB = produced;
            haveB = true;
        }
    }
    return run;
}

TEST(TimeStretching, ConstructionFollowsTheMinimumRate) {
    struct Case { float minimumRate; int fftSize; int maxOverlap; float storedMinimum; };
    const Case cases[] = {
        // At least 16 slots: rates 2 and 4 can synthesise with hops of N/16 (see the overlap test).
        {-1.0f, 512, 16, 0.75f}, {0.75f, 2048, 16, 0.75f}, {0.6f, 2048, 16, 0.6f},
        {0.3f, 2048, 16, 0.3f}, {0.001f, 2048, 32, 0.01f}, {5.0f, 2048, 16, 0.75f},
    };
    for (const Case& c : cases) {
        TimeStretching ts(44100, c.minimumRate);
        EXPECT_EQ(ts.internals->fftSize, c.fftSize) << c.minimumRate;
        EXPECT_EQ(ts.internals->frequencyDomain->getMaxOverlap(), c.maxOverlap) << c.minimumRate;
        EXPECT_EQ(ts.internals->minimumRate, c.storedMinimum) << c.minimumRate;
        EXPECT_EQ(ts.internals->state, StretchState::PassThrough);
        EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), 0);
    }
}

TEST(TimeStretching, UnityPassesTheInputElementsThroughUnchanged) {
    TimeStretching ts(44100, 0.75f);
    void* buffer = AudiobufferPool::getBuffer(300 * 8);
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 600; ++i) static_cast<float*>(buffer)[i] = static_cast<float>(i);
    AudiopointerlistElement element{};
    element.buffers[0] = buffer;
    element.firstFrame = 10;
    element.lastFrame = 300;
    element.positionFrames = 1234;
    AudiobufferPool::retainBuffer(buffer);  // keep it alive to compare addresses
    ts.advancedProcess(&element);
    EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), 0);
    ASSERT_EQ(ts.getOutputLengthFrames(), 290);
    ASSERT_TRUE(ts.outputList->makeSlice(0, 290));
    int frames = 0;
    EXPECT_EQ(ts.outputList->nextSliceItem(&frames, nullptr, 0), static_cast<float*>(buffer) + 20);
    EXPECT_EQ(frames, 290);
    EXPECT_EQ(ts.outputList->getPositionFrames(), 1234);
    AudiobufferPool::releaseBuffer(buffer);

    // Through addInput and getOutput: bit for bit, without delay.
    const std::vector<float> input = makeTone(Wave::sawtooth, 220.0, 44100, kRate);
    const StretchRun run = stretch(ts, input, 441);
    EXPECT_EQ(run.output.size(), input.size() + 290 * 2);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), run.output.begin() + 290 * 2));
}

TEST(TimeStretching, ParametersAreClampedAndWrittenBack) {
    struct Case { float minimumRate; float rate; int cents; float formant; float rateAfter; int centsAfter; float formantAfter; };
    const Case cases[] = {
        {0.01f, 0.005f, 0, 0.0f, 0.0625f, 0, 0.0f},  // below the lowest rate the hops can produce
        {0.3f, 0.1f, 0, 0.0f, 0.3f, 0, 0.0f},
        {0.75f, 5.0f, 0, 0.0f, 4.0f, 0, 0.0f},
        {0.75f, 1.0f, 3000, 0.0f, 1.0f, 2400, 0.0f},
        {0.75f, 1.0f, -99999, 0.0f, 1.0f, -2400, 0.0f},
        {0.75f, 1.0f, 100, -0.5f, 1.0f, 100, 0.0f},
        {0.75f, 1.0f, 100, 7.0f, 1.0f, 100, 1.0f},
        {0.75f, std::nanf(""), 0, std::nanf(""), 1.0f, 0, 0.0f},
        {0.75f, 1500.0f, 0, 0.0f, 1.0f, -15000, 0.0f},
        {0.75f, 3e9f, 0, 0.0f, 1.0f, -10000000, 0.0f},  // the frequency is capped, no int overflow
    };
    for (const Case& c : cases) {
        TimeStretching ts(44100, c.minimumRate);
        ts.rate = c.rate;
        ts.pitchShiftCents = c.cents;
        ts.formantCorrection = c.formant;
        std::vector<float> silence(2 * 64, 0.0f);
        ts.addInput(silence.data(), 64);
        EXPECT_EQ(ts.rate.load(), c.rateAfter) << c.rate;
        EXPECT_EQ(ts.pitchShiftCents.load(), c.centsAfter) << c.rate;
        EXPECT_EQ(ts.formantCorrection.load(), c.formantAfter) << c.rate;
    }
}

TEST(TimeStretching, FrequencyCompressionStartsAtRateOne) {
    TimeStretching ts(44100, 0.75f);
    ts.rate = 1500.0f;
    std::vector<float> silence(2 * 64, 0.0f);
    ts.addInput(silence.data(), 64);
    EXPECT_EQ(ts.internals->compressionFrequency, 1500);
    EXPECT_EQ(ts.internals->appliedRate, 1.0f);
    EXPECT_EQ(ts.internals->state, StretchState::Starting);
    EXPECT_FALSE(ts.internals->foldOnTransientsOnly);
    EXPECT_EQ(ts.internals->pitchMapLength, 69);
}

TEST(TimeStretching, AnAlignedStartAnalysesTheFramesItOutputsDry) {
    // After exactly N frames the first frame is analysed over them and the input moves by one
    // analysis hop, nothing more (no frames dropped, no silence put in front, at any rate), and
    // the first output frames are the input frames themselves.
    struct Case { float rate; int cents; int analysisHop; };
    for (const Case c : {Case{0.5f, 0, 128}, Case{2.0f, 0, 512}, Case{1.0f, 300, 512}}) {
        TimeStretching ts(44100, 0.3f);
        ts.soundQuality = 0;  // no mid/side: the dry frames come back bit for bit
        ts.rate = c.rate;
        ts.pitchShiftCents = c.cents;
        const std::vector<float> input = makeTone(Wave::sine, 440.0, 2048, kRate);
        ts.addInput(input.data(), 2048);
        EXPECT_EQ(ts.getNumberOfInputFramesNeeded(), c.analysisHop) << c.rate << " " << c.cents;
        const int ready = ts.getOutputLengthFrames();
        ASSERT_GT(ready, 0) << c.rate << " " << c.cents;
        std::vector<float> out(2 * static_cast<size_t>(ready));
        ASSERT_TRUE(ts.getOutput(out.data(), ready));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin())) << c.rate << " " << c.cents;
    }
}

TEST(TimeStretching, TheFirstFrameAfterAResetResetsEveryPhaseOnce) {
    // One frame resets phases, with or without mid/side (quality 0, 1 and 2): the frames after it
    // propagate (the detector reads a transient on that frame, but there is none).
    struct Case { uint8_t quality; int resetFramesAfterFirst; };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}}) {
        TimeStretching ts(44100, 0.75f);
        ts.soundQuality = c.quality;
        ts.pitchShiftCents = 300;
        const std::vector<float> input = makeTone(Wave::sine, 440.0, 4096, kRate);
        ts.addInput(input.data(), 2048);  // one frame
        EXPECT_EQ(ts.internals->resetFramesLeft, c.resetFramesAfterFirst) << int(c.quality);
        EXPECT_EQ(ts.internals->audioCurve->fresh, false);
        ts.reset();
        EXPECT_TRUE(ts.internals->audioCurve->fresh);
        EXPECT_TRUE(ts.internals->restarted);
        EXPECT_EQ(ts.getOutputLengthFrames(), 0);
    }
}

TEST(TimeStretching, SoundQualityChangeTakesEffectAtTheNextCall) {
    TimeStretching ts(44100, 0.75f);
    ts.pitchShiftCents = 200;
    ts.soundQuality = 0;
    std::vector<float> silence(2 * 64, 0.0f);
    ts.addInput(silence.data(), 64);
    EXPECT_FALSE(ts.internals->midSide);
    ts.soundQuality = 2;
    ts.addInput(silence.data(), 64);
    EXPECT_TRUE(ts.internals->midSide);
    ts.soundQuality = 7;  // acts as 0
    ts.addInput(silence.data(), 64);
    EXPECT_FALSE(ts.internals->midSide);
    ts.soundQuality = 1;
    ts.addInput(silence.data(), 64);
    EXPECT_TRUE(ts.internals->midSide);
}

// Durations and fundamentals over 10 s of audio, for sines and sawtooths, within 5 cents.
TEST(TimeStretching, RateAndPitchTable) {
    struct Case { float rate; int cents; Wave wave; double f0; };
    const Case cases[] = {
        {0.5f, 0, Wave::sine, 220.0},      {0.75f, 0, Wave::sine, 220.0},     {1.25f, 0, Wave::sine, 220.0},
        {1.5f, 0, Wave::sawtooth, 220.0},  {2.0f, 0, Wave::sine, 220.0},      {4.0f, 0, Wave::sine, 220.0},
        {4.0f, 0, Wave::sawtooth, 220.0},
        {1.0f, -2400, Wave::sine, 220.0},  {1.0f, -2400, Wave::sawtooth, 220.0},
        {1.0f, -1200, Wave::sawtooth, 220.0}, {1.0f, -700, Wave::sine, 220.0}, {1.0f, -100, Wave::sawtooth, 220.0},
        {1.0f, 37, Wave::sine, 220.0},     {1.0f, 300, Wave::sawtooth, 220.0}, {1.0f, 1200, Wave::sine, 220.0},
        {1.0f, 2400, Wave::sine, 220.0},   {1.0f, 2400, Wave::sawtooth, 220.0},
        // Two octaves up from partials between bins (46.44 and 32.5 bins): the map alone puts them
        // four bins apart and the strongest line comes out 4 bins (37 to 54 cents) off.
        {1.0f, 2400, Wave::sine, 1000.0},  {1.0f, 2400, Wave::sawtooth, 700.0},
        // Two octaves down at rate 4: four sources share each target, and the last of them, a
        // weak bin whose advance the analysis hop of N/2 unwraps to a wrong frequency, must not set
        // the phase of the bin that carries the partial (30 to 80 cents off otherwise).
        {4.0f, -2400, Wave::sine, 258.4},  {4.0f, -2400, Wave::sine, 473.7},
        {0.5f, 2400, Wave::sawtooth, 220.0}, {4.0f, 2400, Wave::sine, 220.0}, {0.5f, -2400, Wave::sine, 220.0},
        {0.8f, 500, Wave::sawtooth, 220.0}, {1.5f, -300, Wave::sine, 220.0},
    };
    // Under the sanitizers, which look for memory faults, 4 s of each tone (measured from 1 s to 3 s).
    const double seconds = fulgortest::sanitizedBuild() ? 4.0 : 12.0;
    for (const Case& c : cases) {
        TimeStretching ts(44100, 0.01f);
        ts.rate = c.rate;
        ts.pitchShiftCents = c.cents;
        const std::vector<float> input = makeTone(c.wave, c.f0, static_cast<int>(seconds * kRate), kRate);
        const StretchRun run = stretch(ts, input, 512, 1.0, seconds - 1.0);
        const double expected = static_cast<double>(run.consumedB - run.consumedA) / static_cast<double>(c.rate);
        const double produced = static_cast<double>(run.producedB - run.producedA);
        // The drift term holds the output within a few frames of consumed input / rate.
        EXPECT_NEAR(produced, expected, 24.0) << "rate " << c.rate << " cents " << c.cents;

        const double target = c.f0 * std::pow(2.0, c.cents / 1200.0);
        const size_t frames = run.output.size() / 2;
        const double measured =
            strongestFrequency(run.output, 0, frames / 2, 16384, target * 0.96, target * 1.04, kRate);
        EXPECT_NEAR(cents(measured, target), 0.0, 5.0)
            << "rate " << c.rate << " cents " << c.cents << " f0 " << c.f0 << " measured " << measured << " Hz";
    }
}

TEST(TimeStretching, PannedSourceKeepsItsStereoImage) {
    for (uint8_t quality : {0, 1, 2}) {
        TimeStretching ts(44100, 0.5f);
        ts.soundQuality = quality;
        ts.rate = 0.8f;
        ts.pitchShiftCents = 200;
        const std::vector<float> input = makeTone(Wave::sawtooth, 196.0, static_cast<int>(4 * kRate), kRate, 0.8f, 0.2f);
        const StretchRun run = stretch(ts, input, 512, 1.0, 3.0);
        const size_t frames = run.output.size() / 2;
        const size_t start = frames / 2, length = 32768;
        EXPECT_GT(channelCorrelation(run.output, start, length), 0.98) << int(quality);
        EXPECT_NEAR(rms(run.output, 0, start, length) / rms(run.output, 1, start, length), 4.0, 0.2) << int(quality);
    }
}

TEST(TimeStretching, FrequencyCompressionLeavesNothingAbove1500Hz) {
    TimeStretching ts(44100, 0.75f);
    ts.rate = 1500.0f;
    // Tones below, across and far above the limit.
    std::vector<float> input(2 * static_cast<size_t>(3 * kRate));
    const std::vector<float> a = makeTone(Wave::sawtooth, 330.0, static_cast<int>(3 * kRate), kRate, 0.4f, 0.4f);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const float high = 0.2f * static_cast<float>(std::sin(2 * M_PI * 5000.0 * t) + std::sin(2 * M_PI * 12000.0 * t));
        input[2 * i] = a[2 * i] + high;
        input[2 * i + 1] = a[2 * i + 1] - high;
    }
    const StretchRun run = stretch(ts, input, 512, 0.5, 2.5);
    const size_t frames = run.output.size() / 2;
    ASSERT_GT(frames, 3 * 32768u);
    double above = 0.0, total = 0.0;
    for (double f = 100.0; f < 22000.0; f += 10.0) {
        const double m = toneMagnitude(run.output, 0, frames / 2, 16384, f, kRate);
        total += m * m;
        if (f > 1560.0) above += m * m;  // past the kept band and the window's main lobe
    }
    EXPECT_LT(10.0 * std::log10(above / total), -60.0);
}

TEST(TimeStretching, ChunkingDoesNotChangeTheOutput) {
    const std::vector<float> input = makeTone(Wave::sawtooth, 150.0, static_cast<int>(2 * kRate), kRate);
    std::vector<float> reference;
    for (int block : {4096, 7, 333, 1024}) {
        TimeStretching ts(44100, 0.5f);
        ts.rate = 0.7f;
        ts.pitchShiftCents = -350;
        const StretchRun run = stretch(ts, input, block, 0.1, 0.2);
        std::vector<float> out = run.output;
        out.resize(2 * 60000);  // all runs have produced at least this much
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "block " << block;
    }
}

// Back at unity the stretch finds its way back to the input and passes the input elements through
// again within 200 ms; a rate away from unity on the way takes the stretch up again.
TEST(TimeStretching, ReturningToUnityPassesThroughAgainWithin200Ms) {
    struct Case {
        const char* name;
        float afterReturn;  // the rate from 50 ms after the return to 1 on
        StretchState state; // 300 ms after the return
    };
    const Case cases[] = {{"stays at 1", 1.0f, StretchState::PassThrough}, {"leaves 1 again", 0.9f, StretchState::Stretching}};
    const std::vector<float> input = makeTone(Wave::sine, 440.0, static_cast<int>(2 * kRate), kRate);
    const int frames = static_cast<int>(input.size() / 2), returnAt = 44100, judgedAt = returnAt + 13230;
    for (const Case& c : cases) {
        TimeStretching ts(44100, 0.75f);
        ts.rate = 1.25f;
        int passThroughFrom = -1;
        for (int pos = 0; pos + 512 <= frames; pos += 512) {
            if (pos >= returnAt) ts.rate = pos >= returnAt + 2205 ? c.afterReturn : 1.0f;
            ts.addInput(input.data() + 2 * pos, 512);
            if (pos >= returnAt && passThroughFrom < 0 && ts.internals->state == StretchState::PassThrough) passThroughFrom = pos;
            if (pos >= judgedAt) {
                EXPECT_EQ(ts.internals->state, c.state) << c.name << " at " << pos;
            }
            const int ready = ts.getOutputLengthFrames();
            std::vector<float> all(2 * static_cast<size_t>(ready));
            ASSERT_TRUE(ready == 0 || ts.getOutput(all.data(), ready));
            // Pass-through: the newest input block is the newest output.
            if (pos >= judgedAt && c.state == StretchState::PassThrough) {
                ASSERT_GE(ready, 512);
                EXPECT_TRUE(std::equal(all.end() - 1024, all.end(), input.begin() + 2 * pos)) << pos;
            }
        }
        if (c.state == StretchState::PassThrough) {
            EXPECT_GE(passThroughFrom, returnAt) << c.name;
            EXPECT_LT(passThroughFrom - returnAt, 8820) << c.name;
        }
    }
}

TEST(TimeStretching, FourPairsRunInLockstep) {
    TimeStretching ts(44100, 0.5f);
    ts.setStereoPairs(4, false);
    ts.rate = 0.9f;
    ts.pitchShiftCents = 250;
    const std::vector<float> input = makeTone(Wave::sawtooth, 180.0, static_cast<int>(kRate), kRate);
    const float gains[4] = {1.0f, 0.5f, 0.25f, 0.125f};  // powers of two keep the scaling exact
    const int block = 1000;
    for (int pos = 0; pos + block <= static_cast<int>(input.size() / 2); pos += block) {
        AudiopointerlistElement element{};
        for (int p = 0; p < 4; ++p) {
            float* buffer = static_cast<float*>(AudiobufferPool::getBuffer(block * 8));
            ASSERT_NE(buffer, nullptr);
            for (int i = 0; i < 2 * block; ++i) buffer[i] = input[2 * static_cast<size_t>(pos) + static_cast<size_t>(i)] * gains[p];
            element.buffers[p] = buffer;
        }
        element.lastFrame = block;
        ts.advancedProcess(&element);
    }
    const int ready = ts.outputList->getLengthFrames();
    ASSERT_GT(ready, 30000);
    ASSERT_TRUE(ts.outputList->makeSlice(0, ready));
    // Compare pair p with pair 0 element by element.
    ts.outputList->rewindSlice();
    std::vector<std::pair<float*, int>> portions0;
    for (;;) {
        int frames = 0;
        float* portion = static_cast<float*>(ts.outputList->nextSliceItem(&frames, nullptr, 0));
        if (portion == nullptr || frames <= 0) break;
        portions0.emplace_back(portion, frames);
    }
    for (int p = 1; p < 4; ++p) {
        ts.outputList->rewindSlice();
        size_t index = 0;
        double worst = 0.0, peak = 0.0;
        for (;;) {
            int frames = 0;
            float* portion = static_cast<float*>(ts.outputList->nextSliceItem(&frames, nullptr, p));
            if (portion == nullptr || frames <= 0) break;
            ASSERT_LT(index, portions0.size());
            ASSERT_EQ(frames, portions0[index].second);
            for (int i = 0; i < 2 * frames; ++i) {
                const double expected = static_cast<double>(portions0[index].first[i] * gains[p]);
                worst = std::max(worst, std::fabs(static_cast<double>(portion[i]) - expected));
                peak = std::max(peak, std::fabs(expected));
            }
            ++index;
        }
        EXPECT_LT(worst, 1e-4 * peak) << "pair " << p;  // linear but for the corrector's tiny floors
    }
}

}  // namespace

namespace {

// The 512-point transform has 256 bins; the 1024-bin maps and the compression fold must stay
// inside them (ASan sees any write past the spectrum arrays' slack), and the output stays finite.
TEST(TimeStretching, SmallTransformConfinesTheMaps) {
    struct Case { float rate; int cents; };
    for (const Case c : {Case{1.0f, 1200}, Case{1.0f, -2400}, Case{1.0f, 2400}, Case{1.0f, 350}, Case{1500.0f, 0},
                         Case{30000.0f, 0}, Case{0.9f, 700}}) {
        TimeStretching ts(44100, -1.0f);
        ASSERT_EQ(ts.internals->fftSize, 512);
        ts.rate = c.rate;
        ts.pitchShiftCents = c.cents;
        const std::vector<float> input = makeTone(Wave::sawtooth, 300.0, static_cast<int>(kRate / 2), kRate);
        const StretchRun run = stretch(ts, input, 256, 0.1, 0.2);
        ASSERT_GT(run.output.size(), 2u * 10000u);
        for (float v : run.output) ASSERT_TRUE(std::isfinite(v)) << c.rate << " " << c.cents;
    }
}

}  // namespace
