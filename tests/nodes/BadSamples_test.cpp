// One bad sample as users meet it: a NaN, an infinity or 1e30 in one channel or in both, at 2 s,
// into every node that takes audio, against the clean run of the same input. Each row is judged
// from the first output block that the sample reaches:
// - every block is audio: finite, and never more than 6 dB louder than the clean run's loudest
//   block (the bad sample's own frame aside, where a node passes its input through at that
//   instant);
// - the bad run differs from the clean one after the sample's own frame: the sample reached what
//   the node keeps, or the row proves nothing;
// - from a bound that the row states and justifies (what the node remembers of one sample), every
//   20 ms and 100 ms window sounds as the clean run's within 0.5 dB, for 2 s.
// The stretcher's ways in: the pitch-shift node driven by the host, a player node playing a 32-bit
// float WAV file (its decoder makes 16-bit samples of it), the flat interface's stretcher; each
// with its settings changed while it plays. Its bound: the frames that hold the sample are out
// (N / rate + N output frames from where it first shows, N = 2048: those frames span N input
// frames and each sounds N output frames). Before the stretcher counted such samples as silence,
// every output sample of the stretching rows was NaN from the bad sample on.
// Every other node (the effects, the delay node, the echo canceller at either input, the vocal
// pitch corrector) counts such a sample as silence where it would enter the state it keeps (delay
// lines, filter histories, detectors, the roll's recording, the bitcrusher's hold, the
// canceller's filter); each is driven by the host with a setting changed while it plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuiltNodes.h"
#include "NodeHarness.h"
#include "ReadingSide.h"
#include "capi/Fulgor.h"
#include "nodes/AdvancedAudioPlayerNode.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/FloatWav.h"
#include "support/Requirements.h"
#include "support/TestData.h"

using namespace nodetest;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr size_t kFrameLength = 2048;         // the stretcher's N
constexpr size_t kWindow = kRate / 10;        // 100 ms
constexpr size_t kShortWindow = kRate / 50;   // 20 ms
constexpr size_t kComparedFrames = 2 * kRate; // after the bound
constexpr double kBadAtSeconds = 2.0;         // of the input
constexpr size_t kBadFrame = size_t(kBadAtSeconds * kRate);
constexpr double kChangeAtSeconds = 0.5;      // of the output: the stretcher's settings change
constexpr double kMostDb = 0.5;               // from the bound on
constexpr double kLouderDb = 6.0;             // any block, over the clean run's loudest
constexpr size_t kNoFrame = std::numeric_limits<size_t>::max();

const float kBadValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f};

// The first 6.5 s of aacPlusv2.wav (16-bit stereo at 44.1 kHz) as floats; empty when missing.
std::vector<float> readMusic() {
    const std::string bytes = fulgortest::readFile(fulgortest::testDataPath("aac-ct/aacPlusv2.wav"));
    std::vector<float> x;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t values = std::min<size_t>(size / 2, (bytes.size() - at - 8) / 2);
            for (size_t i = 0; i < std::min(values, size_t(2 * 6.5 * kRate)); ++i) {
                int16_t v;
                std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
                x.push_back(float(v) / 32768.0f);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return x;
}

const std::vector<float>& music() {
    static const std::vector<float> x = readMusic();
    return x;
}

const std::vector<float>& noise() {
    static const std::vector<float> x = [] {
        std::vector<float> made(2 * size_t(6.5 * kRate));
        uint32_t seed = 0x9e3779b9u;
        for (float& v : made) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.6f * (float(seed >> 8) / 16777216.0f - 0.5f);
        }
        return made;
    }();
    return x;
}

std::vector<float> withBadSample(std::vector<float> x, float value, bool bothChannels) {
    x[2 * kBadFrame] = value;
    if (bothChannels) x[2 * kBadFrame + 1] = value;
    return x;
}

// ---- judging ----

size_t firstDifference(const std::vector<float>& clean, const std::vector<float>& bad, size_t from = 0) {
    for (size_t i = 2 * from; i < std::min(clean.size(), bad.size()); ++i)
        if (!std::isfinite(bad[i]) || std::fabs(bad[i] - clean[i]) > 1e-4f) return i / 2;
    return kNoFrame;
}

double power(const std::vector<float>& x, size_t from, size_t to, size_t skipped = kNoFrame) {
    const float* v = x.data();
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i)
        if (i / 2 != skipped) sum += double(v[i]) * double(v[i]);
    return sum / double(2 * (to - from));
}

double loudestBlockPower(const std::vector<float>& x) {
    double loudest = 0.0;
    for (size_t at = 0; at + kBlock <= x.size() / 2; at += kBlock) loudest = std::max(loudest, power(x, at, at + kBlock));
    return loudest;
}

// Every block of `bad` from the one that holds `from` up to `to` is audio: finite, and no louder
// than kLouderDb over the clean run's loudest block. `passedThrough` (a frame, or kNoFrame) is
// left out: the bad sample where the node hands its input on at that instant.
void expectAudioInEveryBlock(const std::vector<float>& clean, const std::vector<float>& bad, size_t from, size_t to,
                             size_t passedThrough, const std::string& what) {
    const double most = loudestBlockPower(clean) * std::pow(10.0, kLouderDb / 10.0);
    to = std::min(to, bad.size() / 2);
    size_t notAudio = 0, tooLoud = 0, firstFault = kNoFrame;
    for (size_t at = from / kBlock * kBlock; at + kBlock <= to; at += kBlock) {
        size_t nonFinite = 0;
        for (size_t f = at; f < at + kBlock; ++f)
            if (f != passedThrough) nonFinite += (std::isfinite(bad[2 * f]) ? 0 : 1) + (std::isfinite(bad[2 * f + 1]) ? 0 : 1);
        const bool loud = nonFinite == 0 && !(power(bad, at, at + kBlock, passedThrough) <= most);
        notAudio += nonFinite;
        tooLoud += loud ? 1 : 0;
        if ((nonFinite > 0 || loud) && firstFault == kNoFrame) firstFault = at;
    }
    EXPECT_EQ(notAudio, 0u) << what << ": samples that are not finite, the first block from "
                            << 1000.0 * double(firstFault) / kRate << " ms";
    EXPECT_EQ(tooLoud, 0u) << what << ": blocks over " << kLouderDb << " dB above the clean run's loudest, the first from "
                           << 1000.0 * double(firstFault) / kRate << " ms";
}

// The bad run's level against the clean run's over [from, to), in dB (+: the bad run is louder;
// NaN when the bad run is not audio there).
double windowDb(const std::vector<float>& clean, const std::vector<float>& bad, size_t from, size_t to, size_t passedThrough) {
    return 10.0 * std::log10(std::max(power(bad, from, to, passedThrough), 1e-30) /
                             std::max(power(clean, from, to, passedThrough), 1e-30));
}

// The window of `window` frames from `bound` on, within kComparedFrames, whose level lies furthest
// from the clean run's, in dB; NaN for the first that is not audio.
double worstWindowDb(const std::vector<float>& clean, const std::vector<float>& bad, size_t bound, size_t window,
                     size_t passedThrough) {
    double worst = 0.0;
    for (size_t w = bound; w + window <= bound + kComparedFrames; w += window) {
        const double db = windowDb(clean, bad, w, w + window, passedThrough);
        if (std::isnan(db)) return db;
        if (std::fabs(db) > std::fabs(worst)) worst = db;
    }
    return worst;
}

// Where the output came back: the end of the last 20 ms window from `from` on that lies kMostDb or
// more from the clean run's (or holds what is not audio), in frames after `from`.
size_t measuredRecovery(const std::vector<float>& clean, const std::vector<float>& bad, size_t from, size_t passedThrough) {
    size_t back = 0;
    const size_t end = std::min(clean.size(), bad.size()) / 2;
    for (size_t w = from; w + kShortWindow <= std::min(end, from + kComparedFrames); w += kShortWindow) {
        const double db = windowDb(clean, bad, w, w + kShortWindow, passedThrough);
        if (!(std::fabs(db) < kMostDb)) back = w + kShortWindow - from;
    }
    return back;
}

// From `bound` on, for kComparedFrames: every 20 ms and 100 ms window within kMostDb of the clean
// run's (`passedThrough` left out). Returns the worst 20 ms window.
double expectRecovered(const std::vector<float>& clean, const std::vector<float>& bad, size_t bound, size_t passedThrough,
                       const std::string& what) {
    EXPECT_GE(bad.size() / 2, bound + kComparedFrames) << what;
    EXPECT_GE(clean.size() / 2, bound + kComparedFrames) << what;
    if (std::min(bad.size(), clean.size()) / 2 < bound + kComparedFrames) return 0.0;
    double first = 0.0;
    for (size_t window : {kShortWindow, kWindow}) {
        const double worst = worstWindowDb(clean, bad, bound, window, passedThrough);
        if (window == kShortWindow) first = worst;
        EXPECT_LT(std::fabs(worst), kMostDb) << what << ": worst " << 1000 * window / kRate << " ms window against the clean run "
                                             << worst << " dB";
    }
    return first;
}

// The three judgements of one bad run. `reaches`: the first output frame the sample can reach;
// `bound`: the row's; `passedThrough`: the frame a node hands on as it came, or kNoFrame. Prints
// the worst window and where the output came back.
void judge(const std::vector<float>& clean, const std::vector<float>& bad, size_t reaches, size_t bound, size_t passedThrough,
           bool keepsState, const std::string& what) {
    ASSERT_EQ(bad.size(), clean.size()) << what;
    const size_t changed = firstDifference(clean, bad, passedThrough == kNoFrame ? reaches : passedThrough + 1);
    if (keepsState) {
        EXPECT_LT(changed, bound + kComparedFrames) << what << ": the bad sample changed nothing after its own frame";
    } else {
        EXPECT_EQ(changed, kNoFrame) << what << ": a node that keeps nothing of its input changed after the bad sample";
    }
    expectAudioInEveryBlock(clean, bad, reaches, bound + kComparedFrames, passedThrough, what);
    const double worst = expectRecovered(clean, bad, bound, passedThrough, what);
    std::printf("%s: first change %+.1f ms, back within %.1f dB at %.1f ms (bound %.1f ms), worst 20 ms window from "
                "there %+.3f dB\n",
                what.c_str(), changed == kNoFrame ? -1.0 : 1000.0 * (double(changed) - double(reaches)) / kRate, kMostDb,
                1000.0 * double(measuredRecovery(clean, bad, reaches, passedThrough)) / kRate,
                1000.0 * (double(bound) - double(reaches)) / kRate, worst);
}

// ---- the stretcher's ways in ----

enum class Material { Music, Noise };
enum class Consumer { PitchShift, Player, FlatStretcher };

struct StretcherRow {
    Consumer consumer;
    Material material;
    float setting;  // cents for the pitch-shift node, else the rate the change sets
};

std::string describe(const StretcherRow& row) {
    const char* consumers[] = {"pitch-shift node", "player node", "flat interface's stretcher"};
    char text[120];
    std::snprintf(text, sizeof text, "%s at %g on %s", consumers[int(row.consumer)], double(row.setting),
                  row.material == Material::Music ? "music" : "noise");
    return text;
}

void PrintTo(const StretcherRow& row, std::ostream* out) { *out << describe(row); }

std::string describe(const std::string& row, float value, bool both) {
    char text[60];
    std::snprintf(text, sizeof text, ", %g in %s", double(value), both ? "both channels" : "one channel");
    return row + text;
}

std::vector<float> throughPitchShift(const std::vector<float>& input, int cents) {
    BlockRunner runner({"PitchShift", byFactory, Drive::Processor, true}, 2, kBlock, kRate);
    EXPECT_TRUE(runner.setProperty("enabled", TWAny(true)));
    std::vector<float> out(input.size());
    const size_t change = size_t(kChangeAtSeconds * kRate);
    for (size_t at = 0; at + kBlock <= input.size() / 2; at += kBlock) {
        if (at <= change && change < at + kBlock) {
            EXPECT_TRUE(runner.setProperty("pitchShiftCents", TWAny(cents)));
        }
        runner.runBlock(input.data() + 2 * at, out.data() + 2 * at);
    }
    return out;
}

std::vector<float> throughFlatStretcher(const std::vector<float>& input, float rate) {
    FGTimeStretching* stretcher = FGTimeStretchingNew(kRate);
    FGTimeStretchingSetRate(stretcher, 0.75f);
    std::vector<float> out, block(2 * kBlock);
    std::vector<float> in(input.begin(), input.end());
    const size_t change = size_t(kChangeAtSeconds * kRate);
    for (size_t at = 0; at + kBlock <= in.size() / 2; at += kBlock) {
        if (out.size() / 2 <= change && change < out.size() / 2 + kBlock) FGTimeStretchingSetRate(stretcher, rate);
        FGTimeStretchingAddInput(stretcher, in.data() + 2 * at, int(kBlock));
        while (FGTimeStretchingGetOutput(stretcher, block.data(), int(kBlock))) out.insert(out.end(), block.begin(), block.end());
    }
    FGTimeStretchingDelete(stretcher);
    return out;
}

// The player node plays the file from its start at rate 1, and at the rate after the change. The
// host renders each block once the reading threads have answered what the block before asked
// (ReadingSide.h), so that every run renders alike however slow the machine; empty when the player
// still waited for its buffer (the run says nothing then).
std::vector<float> throughPlayer(const std::string& path, float rate, size_t outputFrames) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer", {{"path", TWAny(path)}});
    auto& source = dynamic_cast<SingleBusAudioSourceNode&>(*node);
    Fulgor::AdvancedAudioPlayer& player = dynamic_cast<extensions::fulgor::AdvancedAudioPlayerNode&>(*node).getPlayer();
    AudioBus bus(2, kBlock, kRate);
    // Opened, back at the start and buffered before it plays.
    const bool ready = fulgortest::eventually(
        [&] {
            source.produce(bus);
            if (player.getDurationMs() <= 0) return false;
            player.pause();
            player.setPosition(0, true, false);
            return true;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(ready);
    const bool buffered = fulgortest::eventually(
        [&] {
            source.produce(bus);
            return !player.isWaitingForBuffering() && player.getPositionMs() < 1.0 && player.getBufferedEndPercent() > 0.25f;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(buffered);
    player.play();
    std::vector<float> out;
    const size_t change = size_t(kChangeAtSeconds * kRate);
    while (out.size() / 2 < outputFrames) {
        if (out.size() / 2 <= change && change < out.size() / 2 + kBlock) {
            EXPECT_TRUE(node->setValue("playbackRate", TWAny(double(rate))).isSuccess());
        }
        EXPECT_TRUE(fulgortest::eventually([&] { return readingSideDelivered(player); })) << "the reading side did not answer for 30 s";
        source.produce(bus);
        if (player.isWaitingForBuffering()) return {};
        for (uint32_t i = 0; i < kBlock; ++i) {
            out.push_back(bus.getBuffer().getReadPointer(0)[i]);
            out.push_back(bus.getBuffer().getReadPointer(1)[i]);
        }
    }
    return out;
}

class StretcherBadSample : public ::testing::TestWithParam<StretcherRow> {};

TEST_P(StretcherBadSample, SoundsAsItWouldHaveOnceTheFramesThatHoldTheSampleAreOut) {
    const StretcherRow row = GetParam();
    FULGOR_REQUIRE(!music().empty(), "aac-ct/aacPlusv2.wav in the shared test data");
    const std::vector<float>& input = row.material == Material::Music ? music() : noise();
    const float rate = row.consumer == Consumer::PitchShift ? 1.0f : row.setting;
    // The player: where the bad sample sounds, then 2 s to compare and the frames that hold it.
    const double playerSeconds = kChangeAtSeconds + (kBadAtSeconds - kChangeAtSeconds) / double(rate) + 2.3;
    const std::string dir = row.consumer == Consumer::Player ? fulgortest::makeTempDir("bad_samples") : "";
    auto run = [&](const std::vector<float>& x, const std::string& name) {
        switch (row.consumer) {
        case Consumer::PitchShift: return throughPitchShift(x, int(row.setting));
        case Consumer::FlatStretcher: return throughFlatStretcher(x, rate);
        case Consumer::Player: {
            const std::string path = dir + "/" + name + ".wav";
            EXPECT_TRUE(fulgortest::writeFloatWav(path, x, int(kRate)));
            for (int attempt = 0; attempt < 3; ++attempt) {
                std::vector<float> out = throughPlayer(path, rate, size_t(playerSeconds * kRate));
                if (!out.empty()) return out;
            }
            return std::vector<float>{};
        }
        }
        return std::vector<float>{};
    };
    const std::vector<float> clean = run(input, "clean");
    if (clean.empty()) GTEST_SKIP() << "the player waited for its buffer in every run: " << describe(row);
    // The frames that hold the sample span N input frames and each sounds N output frames.
    const size_t span = size_t(double(kFrameLength) / double(std::min(rate, 1.0f))) + kFrameLength;
    for (float value : kBadValues)
        for (bool both : {false, true}) {
            const std::string what = describe(describe(row), value, both);
            const std::vector<float> bad = run(withBadSample(input, value, both), "bad");
            if (bad.empty()) GTEST_SKIP() << "the player waited for its buffer in every run: " << what;
            const size_t first = firstDifference(clean, bad);
            ASSERT_NE(first, kNoFrame) << what << ": the bad sample changed nothing";
            judge(clean, bad, first, first + span, kNoFrame, true, what);
        }
}

const StretcherRow kStretcherRows[] = {
    {Consumer::PitchShift, Material::Music, -1200}, {Consumer::Player, Material::Music, 0.5f},
    {Consumer::FlatStretcher, Material::Noise, 1.5f}, {Consumer::PitchShift, Material::Noise, 300},
    {Consumer::Player, Material::Music, 2.0f},      {Consumer::PitchShift, Material::Music, 1200},
    {Consumer::FlatStretcher, Material::Music, 1.5f}, {Consumer::PitchShift, Material::Noise, 1200},
};

INSTANTIATE_TEST_SUITE_P(Rows, StretcherBadSample, ::testing::ValuesIn(fulgortest::rowsForThisBuild(kStretcherRows, 3)));

// ---- every other node that takes audio ----

// Where a row's bad sample goes: the node's input, or the echo canceller's far end.
enum class Into { Input, FarEnd };

struct Setting {
    const char* key;
    TWAny value;
};

struct NodeRow {
    const char* name;  // names the row in test output
    const char* type;
    std::vector<Setting> settings;  // before the first block
    Setting change;                 // at changeAtSeconds of the input
    double changeAtSeconds;
    Into into;
    bool passesInputThrough;  // its output at an instant holds its input at that instant (a dry share)
    double boundMs;           // from the bad sample on, what the node remembers of one sample
    const char* boundWhy;
    bool musicEverywhere;  // its state shows on music only: music under the sanitizers too
    bool keepsState = true;  // false: nothing after the bad sample's frame may change
};

void PrintTo(const NodeRow& row, std::ostream* out) { *out << row.name; }

// Settings that keep each node's lasting state busy: long rings, feedback, slow detectors, a
// roll whose loop holds the bad sample (switched on 0.2 s before it, a 0.5 s loop), a line
// whose delay is longer than the bound, a hold that samples the bad frame itself; the reverb with
// and without its low cut (whose filter keeps its own input clean, so either path has its check).
std::vector<NodeRow> nodeRows() {
    return {
        {"Filter", "Filter", {{"enabled", TWAny(true)}, {"type", TWAny(1)}, {"frequency", TWAny(40.0f)}, {"resonance", TWAny(0.9f)}},
         {"frequency", TWAny(45.0f)}, 1.0, Into::Input, false, 0.0,
         "a silent sample in place of one of the input: the ring it starts is the filter's answer to one sample, a small "
         "share of its answer to the signal", false},
        {"ThreeBandEQ", "ThreeBandEQ", {{"enabled", TWAny(true)}, {"low", TWAny(6.0f)}, {"mid", TWAny(-3.0f)}}, {"high", TWAny(4.0f)}, 1.0,
         Into::Input, false, 0.0, "a scrubbed sample is one sample's difference through short filters", false},
        {"Echo", "Echo", {{"enabled", TWAny(true)}, {"decay", TWAny(0.95f)}, {"beats", TWAny(0.25f)}}, {"bpm", TWAny(100.0f)}, 1.0,
         Into::Input, true, 0.0, "the line repeats one sample's difference, far under the signal", false},
        {"Reverb", "Reverb", {{"enabled", TWAny(true)}, {"roomSize", TWAny(1.0f)}, {"predelayMs", TWAny(50.0f)}},
         {"mix", TWAny(0.7f)}, 1.0, Into::Input, true, 0.0, "the combs ring one sample's difference, far under the signal", false},
        {"ReverbLowCut", "Reverb",
         {{"enabled", TWAny(true)}, {"roomSize", TWAny(1.0f)}, {"predelayMs", TWAny(50.0f)}, {"lowCutHz", TWAny(200.0f)}},
         {"mix", TWAny(0.7f)}, 1.0, Into::Input, true, 0.0, "the combs ring one sample's difference, far under the signal", false},
        {"Flanger", "Flanger", {{"enabled", TWAny(true)}, {"stereo", TWAny(true)}, {"wet", TWAny(1.0f)}}, {"depth", TWAny(1.0f)}, 1.0,
         Into::Input, false, 0.0, "its line holds one sample's difference for a few ms", false},
        {"Compressor", "Compressor",
         {{"enabled", TWAny(true)}, {"threshold", TWAny(-30.0f)}, {"high-pass-cutoff-frequency", TWAny(100.0f)}, {"release", TWAny(4.0f)}},
         {"ratio", TWAny(10.0f)}, 1.0, Into::Input, false, 0.0, "its detector sees one sample of silence: its gain hardly moves", false},
        {"Gate", "Gate", {{"enabled", TWAny(true)}, {"wet", TWAny(0.8f)}}, {"beats", TWAny(0.5f)}, 1.0, Into::Input, true, 0.0,
         "a gain pattern by the clock: it keeps nothing of its input, so nothing after the sample's frame may change", false,
         false},
        {"Roll", "Roll", {{"bpm", TWAny(120.0f)}, {"beats", TWAny(1.0f)}}, {"enabled", TWAny(true)}, 1.8, Into::Input, true, 0.0,
         "its loop repeats one sample of silence where the sample was", false},
        {"Whoosh", "Whoosh", {{"enabled", TWAny(true)}, {"wet", TWAny(0.4f)}}, {"frequency", TWAny(400.0f)}, 1.0, Into::Input, true, 0.0,
         "a sweep of its own noise over the dry input: it keeps nothing of its input, so nothing after the sample's frame "
         "may change", false, false},
        // The hold samples every 2205th frame from the first: 40 holds in, the bad frame itself.
        {"Bitcrusher", "Bitcrusher", {{"enabled", TWAny(true)}, {"bits", TWAny(6)}, {"frequency", TWAny(20.0f)}}, {"bits", TWAny(8)}, 1.0,
         Into::Input, false, 50.0 + 20.0,
         "one hold at 20 Hz (50 ms) sounds the sample, as silence, and the 20 ms window that holds its end", false},
        {"GuitarDistortionCabinet", "GuitarDistortion", {{"enabled", TWAny(true)}, {"vtwin-cabinet-simulation", TWAny(true)}},
         {"gain", TWAny(-6.0f)}, 1.0, Into::Input, false, 0.0, "one sample's difference through the cabinet's filters", false},
        {"GuitarDistortionSound2", "GuitarDistortion",
         {{"enabled", TWAny(true)}, {"distortion-sound-2", TWAny(true)}, {"ada-cabinet-simulation", TWAny(true)}},
         {"drive", TWAny(0.9f)}, 1.0, Into::Input, false, 0.0, "one sample's difference through the cabinet's filters", false},
        {"Delay", "Delay", {{"delayMs", TWAny(250.0f)}}, {"delayMs", TWAny(300.0f)}, 1.0, Into::Input, true, 0.0,
         "the line sounds one sample of silence 300 ms later", false},
        {"AECMicrophone", "AEC", {{"distance", TWAny(2)}}, {"qualityVsQuickAdapt", TWAny(1.0f)}, 1.0, Into::Input, false, 0.0,
         "one sample of silence in the microphone hardly moves the adaptive filter", false},
        {"AECFarEnd", "AEC", {{"distance", TWAny(2)}}, {"qualityVsQuickAdapt", TWAny(1.0f)}, 1.0, Into::FarEnd, false, 47.0,
         "the far end's sample of silence stays in the filter's 2048 taps (46.4 ms at this distance and rate), so the echo "
         "estimate misses one sample of the far end until it is out", false},
        {"AutomaticVocalPitchCorrection", "AutomaticVocalPitchCorrection", {{"enabled", TWAny(true)}, {"range", TWAny(2)}},
         {"scale", TWAny(1)}, 1.0, Into::Input, false, 0.0,
         "its grains read the ring within two periods, its detector sees one sample of silence", true},
    };
}

const BuiltNode& builtNode(const char* type) {
    for (const BuiltNode& node : builtNodes())
        if (std::strcmp(node.type, type) == 0) return node;
    throw std::runtime_error(std::string("no built node ") + type);
}

// What a microphone hears of `farEnd` played in a room: half of it 100 frames late, over a quiet
// noise of its own.
std::vector<float> heardFrom(const std::vector<float>& farEnd) {
    std::vector<float> heard(farEnd.size());
    uint32_t seed = 7;
    for (size_t i = 0; i < heard.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        heard[i] = (i >= 200 ? 0.5f * farEnd[i - 200] : 0.0f) + 0.02f * (float(seed >> 8) / 16777216.0f - 0.5f);
    }
    return heard;
}

// The node driven by the host block by block over `input` (and `farEnd`, for the canceller), the
// row's settings applied first and its change made in the block that holds its time.
std::vector<float> throughNode(const NodeRow& row, const std::vector<float>& input, const std::vector<float>* farEnd) {
    BlockRunner runner(builtNode(row.type), 2, kBlock, kRate);
    EXPECT_TRUE(runner.formatAccepted()) << row.type;
    for (const Setting& setting : row.settings) EXPECT_TRUE(runner.setProperty(setting.key, setting.value)) << row.type << " " << setting.key;
    std::vector<float> out(input.size());
    const size_t change = size_t(row.changeAtSeconds * kRate);
    for (size_t at = 0; at + kBlock <= input.size() / 2; at += kBlock) {
        if (at <= change && change < at + kBlock) {
            EXPECT_TRUE(runner.setProperty(row.change.key, row.change.value)) << row.type;
        }
        runner.runBlock(input.data() + 2 * at, out.data() + 2 * at, farEnd != nullptr ? farEnd->data() + 2 * at : nullptr);
    }
    return out;
}

// Every bad value in one channel and in both (under the sanitizers, which look for memory faults
// rather than levels, each value in one of them, alternately) through the row's node on one
// material, judged from the block that holds the bad sample.
void expectEveryBadSampleJudged(const NodeRow& row, std::vector<float> material, const char* materialName) {
    const size_t bound = kBadFrame + size_t(row.boundMs * kRate / 1000.0);
    material.resize(2 * ((bound + kComparedFrames + kBlock) / kBlock * kBlock));
    const bool canceller = row.into == Into::FarEnd || std::strcmp(row.type, "AEC") == 0;
    const std::vector<float> heard = canceller ? heardFrom(material) : std::vector<float>{};
    const std::vector<float>& input = canceller ? heard : material;
    const std::vector<float>* farEnd = canceller ? &material : nullptr;
    const std::vector<float> clean = throughNode(row, input, farEnd);
    for (size_t v = 0; v < std::size(kBadValues); ++v)
        for (bool both : {false, true}) {
            if (fulgortest::sanitizedBuild() && both != (v % 2 == 1)) continue;
            const std::vector<float> badInput = withBadSample(row.into == Into::Input ? input : *farEnd, kBadValues[v], both);
            const std::vector<float> bad =
                row.into == Into::Input ? throughNode(row, badInput, farEnd) : throughNode(row, input, &badInput);
            judge(clean, bad, kBadFrame, bound, row.passesInputThrough ? kBadFrame : kNoFrame, row.keepsState,
                  describe(std::string(row.name) + " on " + materialName, kBadValues[v], both));
        }
}

class NodeBadSample : public ::testing::TestWithParam<NodeRow> {};

// One bad sample in one channel or both, at 2 s, on noise and (in Release, or where the node's
// state shows on music only) on music.
TEST_P(NodeBadSample, OutputIsAudioFromTheFirstBlockAndSoundsAsItWouldHaveFromTheRowsBound) {
    const NodeRow row = GetParam();
    FULGOR_REQUIRE(!music().empty(), "aac-ct/aacPlusv2.wav in the shared test data");
    std::printf("%s: bound %.0f ms after the sample: %s\n", row.name, row.boundMs, row.boundWhy);
    expectEveryBadSampleJudged(row, noise(), "noise");
    if (!fulgortest::sanitizedBuild() || row.musicEverywhere) expectEveryBadSampleJudged(row, music(), "music");
}

std::string rowName(const ::testing::TestParamInfo<NodeRow>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, NodeBadSample, ::testing::ValuesIn(nodeRows()), rowName);

}  // namespace
