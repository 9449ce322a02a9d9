// One bad sample as users meet it: a NaN, an infinity or 1e30 in one channel or in both, handed to
// the pitch-shift node by the host block by block, held by a 32-bit float WAV file that a player
// node plays (its decoder makes 16-bit samples of it), and handed to the flat interface's
// stretcher; each with its settings changed while it plays. Once the frames that hold the sample
// are out (N / rate + N output frames from where it first shows, N = 2048: those frames span N
// input frames and each sounds N output frames), the output is finite and sounds as the clean run
// does, 100 ms window by 100 ms window, for 2 s. Before the stretcher counted such samples as
// silence, every output sample of the stretching rows was NaN from the bad sample on.
// Every other node that takes audio (the effect nodes, the delay node, the echo canceller at
// either input, the vocal pitch corrector), driven by the host with a setting changed while it
// plays: from 100 ms after the sample, finite output within 0.5 dB of the clean run, 20 ms and
// 100 ms window by window, for 2 s. Each of them counts a sample that is not finite or lies
// beyond +60 dBFS as silence where it would enter the state it keeps (delay lines, filter
// histories, detectors, the roll's recording, the canceller's filter).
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BuiltNodes.h"
#include "NodeHarness.h"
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
constexpr size_t kComparedFrames = 2 * kRate; // after the bound
constexpr double kBadAtSeconds = 2.0;         // of the input
constexpr double kChangeAtSeconds = 0.5;      // of the output: the settings change
constexpr double kMostDb = 0.5;

const float kBadValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f};

enum class Material { Music, Noise };
enum class Consumer { PitchShift, Player, FlatStretcher };

struct Row {
    Consumer consumer;
    Material material;
    float setting;  // cents for the pitch-shift node, else the rate the change sets
};

// The first 6.5 s of aacPlusv2.wav (16-bit stereo at 44.1 kHz) as floats; empty when missing.
std::vector<float> music() {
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

std::vector<float> noise() {
    std::vector<float> x(2 * size_t(6.5 * kRate));
    uint32_t seed = 0x9e3779b9u;
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.6f * (float(seed >> 8) / 16777216.0f - 0.5f);
    }
    return x;
}

std::vector<float> withBadSample(std::vector<float> x, float value, bool bothChannels) {
    const size_t at = size_t(kBadAtSeconds * kRate);
    x[2 * at] = value;
    if (bothChannels) x[2 * at + 1] = value;
    return x;
}

// ---- the three ways in ----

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

// The player node plays the file from its start at rate 1, and at the rate after the change;
// empty when its reading fell behind (the run says nothing then).
std::vector<float> throughPlayer(const std::string& path, float rate, size_t outputFrames) {
    const std::shared_ptr<Node> node = create("AdvancedAudioPlayer", {{"path", TWAny(path)}});
    auto& source = dynamic_cast<SingleBusAudioSourceNode&>(*node);
    Fulgor::AdvancedAudioPlayer& player = dynamic_cast<extensions::fulgor::AdvancedAudioPlayerNode&>(*node).getPlayer();
    AudioBus bus(2, kBlock, kRate);
    // Opened, back at the start and buffered before it plays, so that every run renders alike.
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
        source.produce(bus);
        if (player.isWaitingForBuffering()) return {};
        for (uint32_t i = 0; i < kBlock; ++i) {
            out.push_back(bus.getBuffer().getReadPointer(0)[i]);
            out.push_back(bus.getBuffer().getReadPointer(1)[i]);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(1500));  // the reading threads keep ahead
    }
    return out;
}

// ---- judging ----

size_t firstDifference(const std::vector<float>& clean, const std::vector<float>& bad) {
    for (size_t i = 0; i < std::min(clean.size(), bad.size()); ++i)
        if (!std::isfinite(bad[i]) || std::fabs(bad[i] - clean[i]) > 1e-4f) return i / 2;
    return clean.size() / 2;
}

double power(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * to; ++i) sum += double(x[i]) * double(x[i]);
    return sum / double(to - from);
}

// The window of `window` frames from `bound` on, within `compared` frames, whose level lies
// furthest from the clean run's, in dB (+: the bad run is louder).
double worstWindowDb(const std::vector<float>& clean, const std::vector<float>& bad, size_t bound, size_t compared,
                     size_t window) {
    double worst = 0.0;
    for (size_t w = bound; w + window <= bound + compared; w += window) {
        const double db = 10.0 * std::log10(std::max(power(bad, w, w + window), 1e-30) / std::max(power(clean, w, w + window), 1e-30));
        if (std::fabs(db) > std::fabs(worst)) worst = db;
    }
    return worst;
}

// From `bound` on, for `compared` frames: finite, and every window of each length in `windows`
// within kMostDb of the clean run's. Returns the worst window of the first length (0 when the
// output was not finite).
double expectRecovered(const std::vector<float>& clean, const std::vector<float>& bad, size_t bound, const std::string& what,
                       std::initializer_list<size_t> windows = {kWindow}, size_t compared = kComparedFrames) {
    EXPECT_GE(bad.size() / 2, bound + compared) << what;
    EXPECT_GE(clean.size() / 2, bound + compared) << what;
    if (std::min(bad.size(), clean.size()) / 2 < bound + compared) return 0.0;
    size_t nonFinite = 0;
    for (size_t i = 2 * bound; i < 2 * (bound + compared); ++i) nonFinite += std::isfinite(bad[i]) ? 0 : 1;
    EXPECT_EQ(nonFinite, 0u) << what << ": samples that are not finite after the bound";
    if (nonFinite > 0) return 0.0;
    double first = 0.0;
    for (size_t window : windows) {
        const double worst = worstWindowDb(clean, bad, bound, compared, window);
        if (window == *windows.begin()) first = worst;
        EXPECT_LT(std::fabs(worst), kMostDb) << what << ": worst " << 1000 * window / kRate << " ms window against the clean run "
                                             << worst << " dB";
    }
    return first;
}

std::string describe(const Row& row, float value, bool both) {
    const char* consumers[] = {"pitch-shift node", "player node", "flat interface's stretcher"};
    char text[160];
    std::snprintf(text, sizeof text, "%s at %g on %s, %g in %s", consumers[int(row.consumer)], double(row.setting),
                  row.material == Material::Music ? "music" : "noise", double(value), both ? "both channels" : "one channel");
    return text;
}

}  // namespace

TEST(BadSamples, TheStretcherSoundsAsItWouldHaveOnceTheFramesThatHoldTheSampleAreOut) {
    const std::vector<float> recording = music();
    FULGOR_REQUIRE(!recording.empty(), "aac-ct/aacPlusv2.wav in the shared test data");
    const std::vector<float> generated = noise();
    const std::string dir = fulgortest::makeTempDir("bad_samples");
    const Row rows[] = {
        {Consumer::PitchShift, Material::Music, -1200}, {Consumer::Player, Material::Music, 0.5f},
        {Consumer::FlatStretcher, Material::Noise, 1.5f}, {Consumer::PitchShift, Material::Noise, 300},
        {Consumer::Player, Material::Music, 2.0f},      {Consumer::PitchShift, Material::Music, 1200},
        {Consumer::FlatStretcher, Material::Music, 1.5f}, {Consumer::PitchShift, Material::Noise, 1200},
    };
    for (const Row& row : fulgortest::rowsForThisBuild(rows, 3)) {
        const std::vector<float>& input = row.material == Material::Music ? recording : generated;
        const float rate = row.consumer == Consumer::PitchShift ? 1.0f : row.setting;
        // The player: where the bad sample sounds, then 2 s to compare and the frames that hold it.
        const double playerSeconds = kChangeAtSeconds + (kBadAtSeconds - kChangeAtSeconds) / double(rate) + 2.3;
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
        if (clean.empty()) GTEST_SKIP() << "the player's reading fell behind in every run: " << describe(row, 0, false);
        const size_t span = size_t(double(kFrameLength) / double(std::min(rate, 1.0f))) + kFrameLength;
        for (float value : kBadValues)
            for (bool both : {false, true}) {
                const std::vector<float> bad = run(withBadSample(input, value, both), "bad");
                if (bad.empty()) GTEST_SKIP() << "the player's reading fell behind in every run: " << describe(row, value, both);
                const size_t first = firstDifference(clean, bad);
                ASSERT_LT(first, clean.size() / 2) << describe(row, value, both) << ": the bad sample changed nothing";
                const double worst = expectRecovered(clean, bad, first + span, describe(row, value, both));
                std::printf("%s: from %.3f s, worst 100 ms window %+.3f dB\n", describe(row, value, both).c_str(),
                            double(first + span) / kRate, worst);
            }
    }
}

namespace {

// ---- every other node that takes audio ----

// Where a row's bad sample goes: the node's input, or the echo canceller's far end.
enum class Into { Input, FarEnd };

struct Setting {
    const char* key;
    TWAny value;
};

struct NodeRow {
    const char* type;
    std::vector<Setting> settings;  // before the first block
    Setting change;                 // at changeAtSeconds of the input
    double changeAtSeconds;
    Into into;
};

// Settings that keep each node's lasting state busy: long rings, feedback, slow detectors, a
// roll whose loop holds the bad sample (switched on 0.2 s before it, a 0.5 s loop), a line
// whose delay is longer than the bound.
std::vector<NodeRow> nodeRows() {
    return {
        {"Filter", {{"enabled", TWAny(true)}, {"type", TWAny(1)}, {"frequency", TWAny(40.0f)}, {"resonance", TWAny(0.9f)}},
         {"frequency", TWAny(45.0f)}, 1.0, Into::Input},
        {"ThreeBandEQ", {{"enabled", TWAny(true)}, {"low", TWAny(6.0f)}, {"mid", TWAny(-3.0f)}}, {"high", TWAny(4.0f)}, 1.0, Into::Input},
        {"Echo", {{"enabled", TWAny(true)}, {"decay", TWAny(0.95f)}, {"beats", TWAny(0.25f)}}, {"bpm", TWAny(100.0f)}, 1.0, Into::Input},
        {"Reverb",
         {{"enabled", TWAny(true)}, {"roomSize", TWAny(1.0f)}, {"predelayMs", TWAny(50.0f)}, {"lowCutHz", TWAny(200.0f)}},
         {"mix", TWAny(0.7f)}, 1.0, Into::Input},
        {"Flanger", {{"enabled", TWAny(true)}, {"stereo", TWAny(true)}, {"wet", TWAny(1.0f)}}, {"depth", TWAny(1.0f)}, 1.0, Into::Input},
        {"Compressor",
         {{"enabled", TWAny(true)}, {"threshold", TWAny(-30.0f)}, {"high-pass-cutoff-frequency", TWAny(100.0f)}, {"release", TWAny(4.0f)}},
         {"ratio", TWAny(10.0f)}, 1.0, Into::Input},
        {"Gate", {{"enabled", TWAny(true)}, {"wet", TWAny(0.8f)}}, {"beats", TWAny(0.5f)}, 1.0, Into::Input},
        {"Roll", {{"bpm", TWAny(120.0f)}, {"beats", TWAny(1.0f)}}, {"enabled", TWAny(true)}, 1.8, Into::Input},
        {"Whoosh", {{"enabled", TWAny(true)}, {"wet", TWAny(0.4f)}}, {"frequency", TWAny(400.0f)}, 1.0, Into::Input},
        {"Bitcrusher", {{"enabled", TWAny(true)}, {"bits", TWAny(6)}}, {"frequency", TWAny(20.0f)}, 1.0, Into::Input},
        {"GuitarDistortion", {{"enabled", TWAny(true)}, {"vtwin-cabinet-simulation", TWAny(true)}}, {"gain", TWAny(-6.0f)}, 1.0,
         Into::Input},
        {"GuitarDistortion",
         {{"enabled", TWAny(true)}, {"distortion-sound-2", TWAny(true)}, {"ada-cabinet-simulation", TWAny(true)}},
         {"drive", TWAny(0.9f)}, 1.0, Into::Input},
        {"Delay", {{"delayMs", TWAny(250.0f)}}, {"delayMs", TWAny(300.0f)}, 1.0, Into::Input},
        {"AEC", {{"distance", TWAny(2)}}, {"qualityVsQuickAdapt", TWAny(1.0f)}, 1.0, Into::Input},
        {"AEC", {{"distance", TWAny(2)}}, {"qualityVsQuickAdapt", TWAny(1.0f)}, 1.0, Into::FarEnd},
        {"AutomaticVocalPitchCorrection", {{"enabled", TWAny(true)}, {"range", TWAny(2)}}, {"scale", TWAny(1)}, 1.0, Into::Input},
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
// material: recovered from `bound` on. Prints the worst 20 ms window.
void expectEveryBadSampleRecovered(const NodeRow& row, const std::vector<float>& material, const char* materialName,
                                   size_t bound) {
    const bool canceller = std::strcmp(row.type, "AEC") == 0;
    const std::vector<float> heard = canceller ? heardFrom(material) : std::vector<float>{};
    const std::vector<float>& input = canceller ? heard : material;
    const std::vector<float>* farEnd = canceller ? &material : nullptr;
    const std::vector<float> clean = throughNode(row, input, farEnd);
    const char* where = row.into == Into::FarEnd ? " (far end)" : "";
    double worst = 0.0;
    for (size_t v = 0; v < std::size(kBadValues); ++v)
        for (bool both : {false, true}) {
            if (fulgortest::sanitizedBuild() && both != (v % 2 == 1)) continue;
            const std::vector<float> badInput = withBadSample(row.into == Into::Input ? input : *farEnd, kBadValues[v], both);
            const std::vector<float> bad =
                row.into == Into::Input ? throughNode(row, badInput, farEnd) : throughNode(row, input, &badInput);
            char what[200];
            std::snprintf(what, sizeof what, "%s%s on %s, %g in %s", row.type, where, materialName, double(kBadValues[v]),
                          both ? "both channels" : "one channel");
            const double db = expectRecovered(clean, bad, bound, what, {kRate / 50, kWindow});
            if (std::fabs(db) > std::fabs(worst)) worst = db;
        }
    std::printf("%s%s on %s: worst 20 ms window from 100 ms after the bad sample %+.3f dB\n", row.type, where, materialName, worst);
}

}  // namespace

// One bad sample in one channel or both, at 2 s: from 100 ms after it the output is finite and
// every 20 ms and 100 ms window sounds as the clean run's within kMostDb, for 2 s, on noise and
// (in Release) on music.
TEST(BadSamples, EveryOtherNodeSoundsAsItWouldHave100msAfterIt) {
    std::vector<float> recording = music();
    FULGOR_REQUIRE(!recording.empty(), "aac-ct/aacPlusv2.wav in the shared test data");
    std::vector<float> generated = noise();
    const size_t bound = size_t(kBadAtSeconds * kRate) + kRate / 10;
    const size_t frames = (bound + kComparedFrames + kBlock) / kBlock * kBlock;
    recording.resize(2 * frames);
    generated.resize(2 * frames);
    for (const NodeRow& row : nodeRows()) {
        expectEveryBadSampleRecovered(row, generated, "noise", bound);
        if (!fulgortest::sanitizedBuild()) expectEveryBadSampleRecovered(row, recording, "music", bound);
    }
}
