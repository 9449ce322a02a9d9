// The player nodes through the tonweave-host tool and the built library, loaded the way a host
// loads it: an MP3 played at another rate, the player properties given on the command line, the
// default job, the errors a chain can meet and sources that do not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "net/http/HttpTestServers.h"
#include "support/FloatSignals.h"
#include "support/LoopbackListener.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "support/Requirements.h"

namespace {

std::string host() { return std::string(TONWEAVE_HOST_PATH) + " --library " + FULGOR_LIBRARY_PATH + " "; }

std::vector<float> readWavAsFloat(const std::string& dir, const std::string& wav) {
    if (fulgortest::runCommand("sox " + dir + "/" + wav + " -t f32 " + dir + "/read.f32") != 0) return {};
    return fulgortest::readFloat32(dir + "/read.f32");
}

// The source of the player property table: bursts of tone a semitone apart, one every half
// second (0.3 s of tone at half scale, then 0.2 s of silence), as 16-bit WAV, whose length is
// exactly that many half seconds. Each burst's onset gives the tempo, its tone the pitch, and the
// rising sequence tells a repeat of the source from anything else.
constexpr double kRate = 44100, kBurstPeriod = 0.5, kBurstSeconds = 0.3, kLowestHz = 330;

double burstHz(int index) { return kLowestHz * std::pow(2.0, index / 12.0); }

std::string burstSource(int bursts) {
    std::string command = "sox -D -n -r 44100 -c 2 -b 16 OUT";
    for (int k = 0; k < bursts; k++)
        command += std::string(k ? " :" : "") + " synth 0.3 sine " + std::to_string(burstHz(k)) +
                   " gain -6 fade t 0.002 0.3 0.01 pad 0 0.2";
    return fulgortest::cachedTestFile("semitone-bursts-" + std::to_string(bursts) + ".wav", command,
                                      [&](const std::string& path) {
                                          std::string line = command;
                                          line.replace(line.find("OUT"), 3, "-t wav " + path);
                                          return fulgortest::runCommand(line) == 0;
                                      });
}

struct Burst {
    double onset;  // seconds into the output where the level first reaches half the tone's
    int index;     // which burst of the source: the semitone nearest its tone
    double hz;     // frequency of its tone
};

double level(const std::vector<float>& stereo, double hz, size_t first, size_t count) {
    return fulgortest::goertzelAmplitude(stereo, 2, 0, hz, kRate, first, count);
}

// Frequency of the strongest component of channel 0 within 3 % of `guess` (a semitone is 6 %):
// Goertzel on a 1 Hz grid, then on a 0.05 Hz grid around the best, then a parabola.
double toneFrequency(const std::vector<float>& stereo, double guess, size_t first, size_t count) {
    auto best = [&](double from, double to, double step) {
        double at = from, top = -1;
        for (double f = from; f <= to; f += step)
            if (const double l = level(stereo, f, first, count); l > top) top = l, at = f;
        return at;
    };
    const double coarse = best(guess * 0.97, guess * 1.03, 1.0);
    const double fine = best(coarse - 1.0, coarse + 1.0, 0.05);
    const double a = level(stereo, fine - 0.05, first, count), b = level(stereo, fine, first, count),
                 c = level(stereo, fine + 0.05, first, count);
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return fine + 0.05 * (std::isfinite(shift) ? shift : 0.0);
}

// The bursts of channel 0, played at `rate`, of a source of `sourceBursts`. A burst starts where
// the 2 ms level rises through 0.1 (under a third of the tone's 0.35: the stretcher softens some
// attacks, which moves a higher crossing by milliseconds) after at least 50 ms below 0.05, at the
// crossing interpolated between frames; its tone is measured over the middle half of the burst
// as played.
std::vector<Burst> findBursts(const std::vector<float>& stereo, double rate, int sourceBursts) {
    const size_t frames = stereo.size() / 2, window = size_t(0.002 * kRate);
    std::vector<double> energy(frames + 1, 0.0);  // prefix sums of squares
    for (size_t i = 0; i < frames; i++) energy[i + 1] = energy[i] + double(stereo[2 * i]) * stereo[2 * i];
    auto levelAt = [&](size_t end) { return std::sqrt((energy[end] - energy[end - window]) / double(window)); };
    const size_t quietNeeded = size_t(0.05 * kRate), toneFrames = size_t(kBurstSeconds / rate * kRate);
    std::vector<Burst> bursts;
    size_t quiet = quietNeeded;  // what comes before the output counts as quiet
    for (size_t end = window + 1; end + toneFrames < frames; end++) {
        const double now = levelAt(end);
        if (now < 0.05) {
            quiet++;
            continue;
        }
        if (quiet < quietNeeded || now < 0.1) continue;
        quiet = 0;
        const double before = levelAt(end - 1);
        const double onset = double(end - 1) + (0.1 - before) / (now - before);
        const size_t first = end + toneFrames / 4, count = toneFrames / 2;
        int index = 0;
        for (int k = 1; k < sourceBursts; k++)
            if (level(stereo, burstHz(k), first, count) > level(stereo, burstHz(index), first, count)) index = k;
        bursts.push_back({onset / kRate, index, toneFrequency(stereo, burstHz(index), first, count)});
    }
    return bursts;
}

// The least-squares line through the onsets, over the bursts' order: onset i ~ start + slope x i.
struct Line {
    double start, slope;
};

Line fitLine(const std::vector<Burst>& bursts) {
    const double n = double(bursts.size());
    double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
    for (size_t i = 0; i < bursts.size(); i++) {
        sumI += double(i);
        sumT += bursts[i].onset;
        sumII += double(i) * double(i);
        sumIT += double(i) * bursts[i].onset;
    }
    const double slope = (n * sumIT - sumI * sumT) / (n * sumII - sumI * sumI);
    return {(sumT - slope * sumI) / n, slope};
}

}  // namespace

TEST(HostPlayer, PlaysAnMp3AtAnotherRateKeepingItsPitch) {
    FULGOR_REQUIRE_TOOLS("sox", "lame");
    const std::string dir = fulgortest::makeTempDir("host_player");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir + "/song.wav synth 6 sine 440 gain -6"), 0);
    ASSERT_EQ(fulgortest::runCommand("lame --silent -b 192 " + dir + "/song.wav " + dir + "/song.mp3"), 0);
    ASSERT_EQ(fulgortest::runCommand(host() + "process --seconds 4 - " + dir + "/out.wav AdvancedAudioPlayer:path=" + dir +
                                     "/song.mp3,playbackRate=1.1 >/dev/null"),
              0);
    const std::vector<float> out = readWavAsFloat(dir, "out.wav");
    ASSERT_EQ(out.size(), size_t(4 * 44100 * 2));
    // After the open (well under a second) the tone plays on, at its own pitch.
    const double level = fulgortest::goertzelAmplitude(out, 2, 0, 440.0, 44100, 44100, 2 * 44100);
    EXPECT_NEAR(level, 0.5, 0.05);
    for (size_t frame = 44100; frame < 4 * 44100; frame += 4410) {
        double sum = 0;
        for (size_t i = frame; i < frame + 441; i++) sum += double(out[2 * i]) * out[2 * i];
        ASSERT_GT(std::sqrt(sum / 441), 0.3) << "no gap at frame " << frame;
    }
}

// The player nodes' writable properties that show in their output, given on the command line:
// the rate changes the tempo and keeps the pitch, looping repeats the source. The quantized node
// takes them, and its path, from the advanced player node it derives from.
TEST(HostPlayer, PlayerPropertiesOnTheCommandLineTakeEffect) {
    FULGOR_REQUIRE_TOOLS("sox");
    const int sourceBursts = fulgortest::sanitizedBuild() ? 6 : 12;
    const std::string source = burstSource(sourceBursts);
    ASSERT_FALSE(source.empty());
    const std::string dir = fulgortest::makeTempDir("host_player_properties");
    struct Case {
        const char* node;
        const char* settings;
        double rate;
        bool loops;
    };
    const Case cases[] = {
        {"AdvancedAudioPlayer", "playbackRate=0.8", 0.8, false},
        {"AdvancedAudioPlayer", "playbackRate=1.25", 1.25, false},
        {"AdvancedAudioPlayer", "playbackRate=2.0", 2.0, false},
        {"AdvancedAudioPlayer", "isLoopingEnabled=true", 1.0, true},
        {"QuantizedAudioPlayer", "playbackRate=1.25", 1.25, false},
        {"QuantizedAudioPlayer", "isLoopingEnabled=true,playbackRate=2.0", 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.node) + ":" + c.settings);
        // The tool runs at 8 times real time while the player opens its source on another thread,
        // so a loaded machine delays the first burst by seconds of output: 4 s leave room for
        // half a second of delay. A looping run covers more than one and a half passes.
        const double seconds = sourceBursts * kBurstPeriod / c.rate * (c.loops ? 1.6 : 1.0) + 4.0;
        ASSERT_EQ(fulgortest::runCommand(host() + "process --seconds " + std::to_string(seconds) + " - " + dir +
                                         "/out.wav " + c.node + ":path=" + source + "," + c.settings),
                  0);
        const std::vector<Burst> bursts = findBursts(readWavAsFloat(dir, "out.wav"), c.rate, sourceBursts);
        // Every burst of the source in order; after its end silence, or, looping, the source again.
        if (c.loops) ASSERT_GE(bursts.size(), size_t(sourceBursts * 3 / 2));
        else ASSERT_EQ(bursts.size(), size_t(sourceBursts));
        double worstCents = 0;
        for (size_t i = 0; i < bursts.size(); i++) {
            ASSERT_EQ(bursts[i].index, int(i % size_t(sourceBursts))) << "burst " << i;
            const double cents = 1200 * std::log2(bursts[i].hz / burstHz(bursts[i].index));
            EXPECT_LT(std::fabs(cents), 5.0) << "burst " << i << " at " << bursts[i].onset << " s: " << bursts[i].hz << " Hz";
            worstCents = std::max(worstCents, std::fabs(cents));
        }
        // The tempo: the onsets, a loop's seam included, follow one another every half second
        // over the rate. The slope of a straight line through them is within 0.5 % of that, and
        // every onset within 3 ms of the line: the stretcher softens some attacks, which moves
        // single onsets by up to about 2 ms (0.9 % of an interval at rate 2).
        const Line line = fitLine(bursts);
        const double tempo = line.slope * c.rate / kBurstPeriod - 1;
        EXPECT_LT(std::fabs(tempo), 0.005) << "one burst every " << line.slope << " s";
        double worstOffset = 0, worstInterval = 0;
        for (size_t i = 0; i < bursts.size(); i++) {
            const double offset = bursts[i].onset - (line.start + line.slope * double(i));
            EXPECT_LT(std::fabs(offset), 0.003) << "burst " << i << " at " << bursts[i].onset << " s";
            worstOffset = std::max(worstOffset, std::fabs(offset));
            if (i > 0)
                worstInterval = std::max(worstInterval, std::fabs((bursts[i].onset - bursts[i - 1].onset) * c.rate / kBurstPeriod - 1));
        }
        std::printf("%s:%s: %zu bursts, tempo off by %.3f %%, onsets within %.2f ms of it (intervals within %.2f %%), "
                    "tones within %.2f cents\n",
                    c.node, c.settings, bursts.size(), 100 * std::fabs(tempo), 1000 * worstOffset, 100 * worstInterval,
                    worstCents);
    }
}

// The player reads on its own threads while the tool renders faster than real time: the
// tool's even pace lets the reading keep ahead, so no block goes out before its audio is read and
// every run gives the same output (after the leading silence, which waits for the open). At rate 2
// the source goes at sixteen times real time, where rendering in bursts left a block silent now
// and then on a loaded machine.
TEST(HostPlayer, ARunFasterThanRealTimeGivesTheSameOutputEveryTime) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string source = burstSource(fulgortest::sanitizedBuild() ? 6 : 12);
    ASSERT_FALSE(source.empty());
    const std::string dir = fulgortest::makeTempDir("host_player_same_output");
    std::vector<float> first;
    for (int run = 0; run < 3; run++) {
        ASSERT_EQ(fulgortest::runCommand(host() + "process --seconds 5 - " + dir +
                                         "/out.wav AdvancedAudioPlayer:path=" + source + ",playbackRate=2.0"),
                  0);
        std::vector<float> out = readWavAsFloat(dir, "out.wav");
        const auto sound = std::find_if(out.begin(), out.end(), [](float x) { return x != 0.0f; });
        ASSERT_NE(sound, out.end());
        const auto lead = (sound - out.begin()) / 2 * 2;  // whole frames
        out.erase(out.begin(), out.begin() + lead);
        if (run == 0) {
            first = std::move(out);
            continue;
        }
        // Runs start after different open times, so they end at different points of the source.
        const size_t common = std::min(first.size(), out.size());
        ASSERT_GT(common, size_t(2 * 3 * kRate));
        size_t differs = 0;
        while (differs < common && first[differs] == out[differs]) differs++;
        EXPECT_EQ(differs, common) << "run " << run << " differs from the first at frame " << differs / 2;
    }
}

TEST(HostPlayer, TheDefaultJobPlaysThroughAPlayerAndEffects) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_default");
    ASSERT_EQ(fulgortest::runCommand(host() + "default " + dir + "/default.wav >/dev/null"), 0);
    const std::vector<float> out = readWavAsFloat(dir, "default.wav");
    ASSERT_EQ(out.size(), size_t(2.5 * 44100 * 2));
    double sum = 0;
    for (size_t i = 44100; i < 2 * 44100; i++) sum += double(out[2 * i]) * out[2 * i];
    EXPECT_GT(std::sqrt(sum / 44100), 0.05);
}

TEST(HostPlayer, ChainErrors) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("host_player_errors");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 1 -b 16 " + dir + "/mono.wav synth 0.1 sine 440"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir + "/stereo.wav synth 0.1 sine 440"), 0);
    struct errorCase {
        std::string arguments;
        std::string message;
    };
    const errorCase cases[] = {
        {"process --seconds 1 - " + dir + "/o.wav AdvancedAudioPlayer:isPlaying=true", "is read-only"},
        {"process " + dir + "/mono.wav " + dir + "/o.wav AdvancedAudioPlayer", "refused the bus format"},
        {"process " + dir + "/stereo.wav " + dir + "/o.wav Echo AdvancedAudioPlayer", "can only start a chain"},
        {"process --seconds 1 - " + dir + "/o.wav QuantizedAudioPlayer:quantization=x", "not a valid float"},
    };
    for (const errorCase& c : cases) {
        const std::string err = dir + "/err.txt";
        EXPECT_NE(fulgortest::runCommand(host() + c.arguments + " >/dev/null 2>" + err), 0) << c.arguments;
        EXPECT_NE(fulgortest::readFile(err).find(c.message), std::string::npos) << fulgortest::readFile(err);
    }
}

// A source that does not open: the player node logs the path and the player's status text at
// error level, and the tool stops with that text instead of writing silence.
TEST(HostPlayer, SourcesThatDoNotOpenStopTheToolWithTheirStatus) {
    FULGOR_REQUIRE_TOOLS("sox", "python3");
    const httptest::ScriptedHttpServer server(60);
    FULGOR_REQUIRE(server.running(), "the scripted HTTP server did not start");
    const std::string dir = fulgortest::makeTempDir("host_player_open_failures");
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 " + dir + "/song.wav synth 1 sine 440 gain -6"), 0);
    ASSERT_EQ(fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 8 -e unsigned-integer " + dir +
                                     "/eight-bit.wav synth 1 sine 440 gain -6"),
              0);
    struct Case {
        std::string path;
        const char* status;
    };
    const Case cases[] = {
        {dir + "/missing.mp3", "File open error."},
        {dir + "/eight-bit.wav", "Unknown file format."},
        {server.url("/status/404"), "Not found."},
        {"http://127.0.0.1:" + std::to_string(fulgortest::closedLoopbackPort()) + "/song.mp3",
         "Network socket error. No internet?"},
        // The decoder takes any path that is no URL it knows as a local file name.
        {"file://" + dir + "/song.wav", "File open error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Downloads go to a temporary folder of this test's own (the host's, from TMPDIR).
        const std::string err = dir + "/err.txt";
        EXPECT_NE(fulgortest::runCommand("TMPDIR='" + dir + "' " + host() + "process --seconds 10 - " + dir +
                                         "/o.wav AdvancedAudioPlayer:path=" + c.path + " >/dev/null 2>" + err),
                  0);
        const std::string said = fulgortest::readFile(err);
        EXPECT_NE(said.find("tonweave-host: [AdvancedAudioPlayerNode] Could not open '" + c.path + "': " + c.status),
                  std::string::npos)
            << said;
    }
}
