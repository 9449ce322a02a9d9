// Back at unity (rate 1, no shift) the stretcher returns to its input: within 200 ms of the return
// (at 44.1 and 48 kHz) the output is the input sample for sample (to within the rounding of the
// mid/side form the stretch held its buffered input in, and bit for bit once that has gone out),
// on a tone, a held chord, a generated song and a real recording. On the way the level in 10 ms
// windows stays within 1 dB of the input's, or within what the stretch itself showed just before
// (a chord's notes beat in 10 ms windows at the relative phases the stretch gave them, which the
// way back moves to the input's); a tone changes its phase by at most 0.05 cycle in any 10 ms, and
// its pitch in any 50 ms by less than the glide allows (GlideBound.h). At lower sample rates the way
// back takes longer (the transform's N frames last longer).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "GlideBound.h"
#include "StretchSignals.h"
#include "support/DryReturn.h"
#include "support/HeldTone.h"
#include "support/Requirements.h"

namespace {

using namespace Fulgor;
using namespace stretchtest;

constexpr int kBlock = 512;
constexpr double kTone = 440.0;
constexpr float kToneLevel = 0.5f;

struct ReturnCase {
    const char* name;
    std::function<std::vector<float>()> material;  // 2 s or more
    int samplerate = 44100;
    float rate = 0.95f;      // from 0.25 s to 1.25 s of the source
    int cents = 0;           //   with this shift
    bool tone = false;       // a tone of kTone (at the shift before the return)
};

struct ReturnRun {
    std::vector<float> out;
    fulgortest::SourceTimeline sounding;  // where the output says it sounds
    int64_t returnAt = 0;                 // output frames out when the settings came back to unity
    int64_t lag = 0;                      // output frames ahead of the input at the end
    double toneGlideCents = 0;            // the most the way back may move a tone of kTone
};

ReturnRun stretchAndReturn(const ReturnCase& c, const std::vector<float>& input) {
    TimeStretching ts(static_cast<unsigned int>(c.samplerate), 0.5f);
    ReturnRun run;
    std::vector<float> block;
    const size_t blocks = input.size() / 2 / kBlock, from = size_t(0.25 * c.samplerate / kBlock),
                 until = size_t(1.25 * c.samplerate / kBlock);
    for (size_t b = 0; b < blocks; ++b) {
        const bool away = b >= from && b < until;
        if (b == until) run.returnAt = int64_t(run.out.size() / 2);
        ts.rate = away ? c.rate : 1.0f;
        ts.pitchShiftCents = away ? c.cents : 0;
        AudiopointerlistElement element{};
        EXPECT_TRUE(copyStereoIntoPoolElement(input.data() + 2 * b * kBlock, kBlock, element));
        element.positionFrames = static_cast<int32_t>(b * kBlock);
        element.lengthSamples = float(kBlock);
        ts.advancedProcess(&element);
        const int ready = ts.getOutputLengthFrames();
        if (ready <= 0) continue;
        const double sounds = ts.outputList->sourcePositionAt(0);
        if (std::isfinite(sounds)) run.sounding.add(double(run.out.size() / 2), sounds);
        block.resize(2 * size_t(ready));
        EXPECT_TRUE(ts.getOutput(block.data(), ready));
        run.out.insert(run.out.end(), block.begin(), block.end());
    }
    run.lag = int64_t(run.out.size() / 2) - int64_t(blocks * kBlock);
    run.toneGlideCents = glideBoundCents(ts, kTone);
    return run;
}

std::vector<float> heldChord() {
    std::vector<float> x(2 * size_t(2.0 * kMusicRate), 0.0f);
    for (int k = 0; k < 3; ++k) addNote(x, 180.0 * (1.0 + 0.25 * k), 0.0, 2.0, 0.2, 0.3 + 0.2 * k);
    return x;
}

std::vector<float> tone(int samplerate) {
    return makeTone(Wave::sine, kTone, 2 * samplerate, double(samplerate), kToneLevel, kToneLevel);
}

TEST(StretchReturnToDry, TheOutputIsTheInputAgainWithin200MsWithoutADipOrASlip) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    const ReturnCase cases[] = {
        {"tone from 0.95", [] { return tone(44100); }, 44100, 0.95f, 0, true},
        {"tone from 1.25", [] { return tone(44100); }, 44100, 1.25f, 0, true},
        {"tone from 0.95 at 48 kHz", [] { return tone(48000); }, 48000, 0.95f, 0, true},
        {"tone from 0.95 at 22.05 kHz", [] { return tone(22050); }, 22050, 0.95f, 0, true},
        // The shifted tone's frames overlap the first unshifted ones: its phase is judged from N on.
        {"tone from +300 cents at 1", [] { return tone(44100); }, 44100, 1.0f, 300, true},
        {"held chord from 0.95", heldChord, 44100, 0.95f},
        {"song from 0.95", [] { return denseMix(2.0); }, 44100, 0.95f},
        {"recording from 0.95", [] { return recording(2.0); }, 44100, 0.95f},
        {"recording from 1.05", [] { return recording(2.0); }, 44100, 1.05f},
    };
    for (const ReturnCase& c : cases) {
        const std::vector<float> input = c.material();
        ASSERT_GE(input.size(), 2u * 2u * size_t(c.samplerate) - 2) << c.name;
        const ReturnRun run = stretchAndReturn(c, input);
        const double sr = c.samplerate;
        const auto end = int64_t(run.out.size() / 2);
        const int64_t dry = fulgortest::dryRunStart(run.out, input, run.lag, 1e-6f, run.returnAt, end);
        const int64_t exact = fulgortest::dryRunStart(run.out, input, run.lag, 0.0f, run.returnAt, end);
        const double dryMs = 1000.0 * double(dry - run.returnAt) / sr, exactMs = 1000.0 * double(exact - run.returnAt) / sr;
        // A shift's frames overlap the first unshifted ones for N frames, as at any change of shift.
        const int64_t from = run.returnAt + (c.cents != 0 ? 2048 : 0), window10 = int64_t(sr / 100);
        const fulgortest::LevelRange way = fulgortest::windowLevels(run.out, input, run.sounding, c.samplerate, from, dry);
        const fulgortest::LevelRange before =
            fulgortest::windowLevels(run.out, input, run.sounding, c.samplerate, run.returnAt - int64_t(sr / 2), run.returnAt);
        std::printf("%-28s the input after %3.0f ms (bit for bit %3.0f ms); 10 ms levels %+.2f .. %+.2f dB (the stretch "
                    "before: %+.2f .. %+.2f)",
                    c.name, dryMs, exactMs, way.lowestDb, way.highestDb, before.lowestDb, before.highestDb);
        EXPECT_LT(dryMs, c.samplerate >= 44100 ? 200.0 : 310.0) << c.name;
        EXPECT_LE(exact - dry, 2 * 2048) << c.name;  // the input the stretch held in mid/side goes out rounded
        EXPECT_GE(way.lowestDb, std::min(-1.0, before.lowestDb - 0.5)) << c.name;
        EXPECT_LE(way.highestDb, std::max(1.0, before.highestDb + 0.5)) << c.name;
        if (c.tone) {
            std::vector<float> left(static_cast<size_t>(end));
            for (int64_t o = 0; o < end; ++o) left[size_t(o)] = run.out[size_t(2 * o)];
            const fulgortest::toneTrack t = fulgortest::trackTone(left, kTone, sr, from - window10, dry + window10, int64_t(sr / 1000));
            const double change = fulgortest::largestPhaseChange(t, from - window10, dry + window10, window10);
            const double cents = fulgortest::worstWindowCents(t, kTone, sr, from, dry, int64_t(sr / 20));
            std::printf("; the glide %+.2f cents (its bound %.2f), at most %.3f cycle in 10 ms", cents,
                        run.toneGlideCents, change);
            EXPECT_LT(std::fabs(cents), run.toneGlideCents) << c.name;  // NaN (no window measured) fails
            EXPECT_LT(change, 0.05) << c.name;
        }
        std::printf("\n");
    }
}

}  // namespace
