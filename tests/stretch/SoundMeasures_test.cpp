// The sound measures the stretch, player and sync tests judge by, given nothing to measure: no
// window in the span, or a signal gone NaN. Each answers NaN, so that every check against it fails
// (a measure that answered 0 or its starting value would pass a check it never made).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/DryReturn.h"
#include "support/Extremes.h"
#include "support/FloatSignals.h"
#include "support/HeldTone.h"
#include "support/ToneUnderBeats.h"

namespace {

constexpr double kRate = 44100;
// The test tone's frequency in hertz, not in kilohertz.
constexpr double kHz = 440;

// The default nanAt is beyond any length, so the tone is then left whole; an index below `frames`
// replaces that one sample with NaN.
std::vector<float> tone(size_t frames, size_t nanAt = SIZE_MAX) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; i++) x[i] = float(0.3 * std::sin(2 * M_PI * kHz * double(i) / kRate));
    if (nanAt < frames) x[nanAt] = std::nanf("");
    return x;
}

std::vector<float> stereo(const std::vector<float>& mono) {
    std::vector<float> x(2 * mono.size());
    for (size_t i = 0; i < mono.size(); i++) x[2 * i] = x[2 * i + 1] = mono[i];
    return x;
}

// A measure of a signal of `frames` frames over [0, span): `nanAt` puts a NaN into the signal.
struct measureRow {
    // The name labels the output and also picks out largestStep, which needs a shorter span than
    // the others in AnswerNaNForNoData.
    const char* name;
    // The span must not exceed the signal's length: the largestStep row copies that many samples
    // from its start.
    std::function<double(const std::vector<float>& mono, int64_t span)> measure;
};

// The last argument truncates 44.1 to 44 frames, about a millisecond.
fulgortest::toneTrack track(const std::vector<float>& x, int64_t span) {
    return fulgortest::trackTone(x, kHz, kRate, 0, span, int64_t(kRate / 1000));
}

// Two points, (0, 0) and (frames, frames), make a timeline on which output and source positions
// are equal.
fulgortest::SourceTimeline rateOne(double frames) {
    fulgortest::SourceTimeline t;
    t.add(0, 0);
    t.add(frames, frames);
    return t;
}

const std::vector<measureRow>& rows() {
    // Built once and shared by the tests. A measure that returns two figures has a row for each,
    // so that neither can hide behind the other: one might turn NaN while the other keeps its
    // starting value.
    static const std::vector<measureRow> all = {
        {"largestPhaseChange", [](auto& x, int64_t span) { return fulgortest::largestPhaseChange(track(x, span), 0, span, 441); }},
        {"worstWindowCents", [](auto& x, int64_t span) { return fulgortest::worstWindowCents(track(x, span), kHz, kRate, 0, span, 2205); }},
        {"lowestLevel", [](auto& x, int64_t span) { return fulgortest::lowestLevel(track(x, span), 0, span); }},
        {"largestPhaseSlip", [](auto& x, int64_t span) { return fulgortest::largestPhaseSlip(track(x, span), 0, 2205, 0, span); }},
        {"windowLevels lowest",
         [](auto& x, int64_t span) {
             // The reference is a fresh tone of the same length without a NaN, so a NaN in the
             // answer stems from the measured signal alone.
             const std::vector<float> s = stereo(x), in = stereo(tone(x.size()));
             return fulgortest::windowLevels(s, in, rateOne(double(x.size())), int(kRate), 0, span).lowestDb;
         }},
        {"windowLevels highest",
         [](auto& x, int64_t span) {
             const std::vector<float> s = stereo(x), in = stereo(tone(x.size()));
             return fulgortest::windowLevels(s, in, rateOne(double(x.size())), int(kRate), 0, span).highestDb;
         }},
        {"largestStep", [](auto& x, int64_t span) {
             return fulgortest::largestStep(std::vector<float>(x.begin(), x.begin() + span), 1, 0); }},
        {"toneLineAround peak", [](auto& x, int64_t span) { return fulgortest::toneLineAround(x, 0, size_t(span), kHz, kRate).peakCents; }},
        {"toneLineAround other", [](auto& x, int64_t span) { return fulgortest::toneLineAround(x, 0, size_t(span), kHz, kRate).strongestOtherDb; }},
        {"toneDipsBetweenClicks", [](auto& x, int64_t span) {
             return fulgortest::toneDipsBetweenClicks(x, 0, span, kHz, kRate, {}, 0).lowest; }},
    };
    return all;
}

// Every comparison with it fails: the check it feeds cannot pass.
void expectNoCheckPasses(double value) {
    // Only NaN fails both comparisons. Zero is below 1e300, and positive infinity, though not
    // below it, is above -1e300, so either would be caught by one of the two lines.
    EXPECT_FALSE(value < 1e300) << value;
    EXPECT_FALSE(value > -1e300) << value;
}

// The counterpart of the NaN tests: a measure that answered NaN to everything would satisfy those,
// but not this one. The span is 32768 frames, about 0.74 s.
TEST(SoundMeasures, MeasureANoiselessToneWhenGivenOne) {
    const std::vector<float> x = tone(1 << 15);
    for (const measureRow& row : rows()) EXPECT_TRUE(std::isfinite(row.measure(x, 1 << 15))) << row.name;
}

TEST(SoundMeasures, AnswerNaNForNoData) {
    const std::vector<float> x = tone(1 << 15);
    for (const measureRow& row : rows()) {
        SCOPED_TRACE(row.name);
        // 100 frames, 2.3 ms, are fewer than the 441 and 2205 passed to the measures above.
        // largestStep compares samples with one another, and 100 of them would give it real steps,
        // so it gets a single sample, which has no neighbour.
        const double empty = row.measure(x, 0), tooShort = row.measure(x, std::string(row.name) == "largestStep" ? 1 : 100);
        std::printf("%-24s an empty span: %g; no window (or step): %g\n", row.name, empty, tooShort);
        expectNoCheckPasses(empty);
        expectNoCheckPasses(tooShort);
    }
}

TEST(SoundMeasures, AnswerNaNForANaNInTheSignal) {
    for (const measureRow& row : rows()) {
        SCOPED_TRACE(row.name);
        // The NaN comes at frame 20000, with room for nine whole stretches of 2205 frames before
        // it. A running extreme kept by plain comparison could pass over the NaN and answer from
        // the good part, which is what this has to exclude.
        const double withNaN = row.measure(tone(1 << 15, 20000), 1 << 15);
        std::printf("%-24s a NaN in the signal: %g\n", row.name, withNaN);
        expectNoCheckPasses(withNaN);
    }
}

TEST(SoundMeasures, ExtremesOfNothingOrOfANaNAreNaN) {
    // With nothing added there is no extreme, and a starting value must not show through.
    fulgortest::extremes none;
    expectNoCheckPasses(none.largest());
    expectNoCheckPasses(none.smallest());
    expectNoCheckPasses(none.farthest());
    fulgortest::extremes some;
    for (double v : {1.0, -3.0, 2.0}) some.add(v);
    EXPECT_EQ(some.largest(), 2.0);
    EXPECT_EQ(some.smallest(), -3.0);
    // The farthest value is the one of greatest magnitude, with its sign kept: of 1, -3 and 2 it
    // is -3, not 3.
    EXPECT_EQ(some.farthest(), -3.0);
    // One NaN outweighs the good values added before it: the 2 and the -3 just answered must not
    // be returned again.
    some.add(std::nan(""));
    expectNoCheckPasses(some.largest());
    expectNoCheckPasses(some.farthest());
}

}  // namespace
