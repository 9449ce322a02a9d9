// What the player renders against references it did not make: a 44.1 kHz sweep played at 48 kHz
// against sox's rate conversion, block by block; tempo and pitch at playbackRate 1.25 and at
// +300 cents, measured on the rendered audio (click intervals, tone frequency); a held tone from a
// stretched start; and, at stretched rates, the position the player publishes against where each
// click of the source sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PlayerRenderHarness.h"
#include "support/FloatSignals.h"
#include "support/HeldTone.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using playertest::renderHarness;

namespace {

// Renders `seconds` of the source from its start (after the open and the first read).
std::vector<float> renderFromStart(renderHarness& h, const std::vector<int16_t>& pcm, uint32_t sourceRate, double seconds) {
    EXPECT_TRUE(h.openPcm(pcm, sourceRate));
    h.run(512 * 2);  // the first read arrives while stopped
    h.rendered.clear();
    h.blockWritten.clear();
    h.player.play();
    h.run(static_cast<int64_t>(seconds * h.player.outputSamplerate.load()));
    return h.rendered;
}

double snrDb(const std::vector<float>& ours, int64_t ourFirst, const std::vector<int16_t>& reference, int64_t first, int64_t count) {
    double signal = 0, noise = 0;
    for (int64_t k = first; k < first + count; k++) {
        const double r = reference[size_t(k) * 2] / 32768.0, o = double(ours[size_t(ourFirst + k) * 2]);
        signal += r * r;
        noise += (o - r) * (o - r);
    }
    return 10.0 * std::log10(signal / noise);
}

// The lag (ours - reference, in frames) in [0, 8] that lines the two up best.
int64_t bestLag(const std::vector<float>& ours, const std::vector<int16_t>& reference) {
    int64_t best = 0;
    double bestNoise = 1e300;
    for (int64_t lag = 0; lag <= 8; lag++) {
        double noise = 0;
        for (int64_t k = 1000; k < 20000; k++) {
            const double d = double(ours[size_t(k + lag) * 2]) - reference[size_t(k) * 2] / 32768.0;
            noise += d * d;
        }
        if (noise < bestNoise) {
            bestNoise = noise;
            best = lag;
        }
    }
    return best;
}

// Frequency of the strongest component near `guess` (Goertzel on a grid, then a parabola).
double toneFrequency(const std::vector<float>& interleaved, double rate, double guess, size_t first, size_t count) {
    auto level = [&](double f) { return fulgortest::goertzelAmplitude(interleaved, 2, 0, f, rate, first, count); };
    double best = guess, bestLevel = 0;
    for (double f = guess * 0.94; f <= guess * 1.06; f += 0.25) {
        const double l = level(f);
        if (l > bestLevel) {
            bestLevel = l;
            best = f;
        }
    }
    const double a = level(best - 0.25), b = bestLevel, c = level(best + 0.25);
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return best + 0.25 * (std::isfinite(shift) ? shift : 0.0);
}


std::vector<int16_t> soxPcm(const std::string& dir, const std::string& name, const std::string& effects) {
    const std::string path = dir + "/" + name + ".raw";
    if (fulgortest::runCommand("sox -D -n -r 44100 -c 2 -b 16 -t s16 " + path + " " + effects) != 0) return {};
    return fulgortest::readPcm16(path);
}

}  // namespace

TEST(PlayerAccuracy, FortyFourOneToFortyEightMatchesSoxBlockByBlock) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("accuracy");
    const std::vector<int16_t> sweep = soxPcm(dir, "sweep", "synth 8 sine 20:20000 gain -6");
    ASSERT_EQ(sweep.size(), size_t(44100 * 8 * 2));
    ASSERT_EQ(fulgortest::runCommand("sox -D -r 44100 -c 2 -b 16 -t s16 " + dir + "/sweep.raw -r 48000 -t s16 " + dir +
                                     "/sox48.raw rate -v"),
              0);
    const std::vector<int16_t> reference = fulgortest::readPcm16(dir + "/sox48.raw");
    renderHarness h({48000});
    const std::vector<float> ours = renderFromStart(h, sweep, 44100, 8.0);
    const int64_t lag = bestLag(ours, reference);
    EXPECT_LE(lag, 2) << "linear interpolation lags by one frame";
    // Linear interpolation loses accuracy as the sweep rises: the bounds follow its frequency.
    constexpr int64_t block = 4096;
    for (int64_t first = 0; first + block < int64_t(reference.size() / 2) - 4096; first += block) {
        const double frequency = 20.0 + 19980.0 * double(first + block / 2) / (48000.0 * 8.0);
        const double bound = frequency < 1000 ? 36 : frequency < 4000 ? 23 : frequency < 10000 ? 12 : 3;
        ASSERT_GT(snrDb(ours, lag, reference, first, block), bound) << "block at " << first << ", " << frequency << " Hz";
    }
}

TEST(PlayerAccuracy, RateAndPitchLandOnTheirTargets) {
    FULGOR_REQUIRE_TOOLS("sox");
    const std::string dir = fulgortest::makeTempDir("accuracy");
    const std::vector<int16_t> tone = soxPcm(dir, "tone", "synth 12 sine 440 gain -6");
    const std::vector<int16_t> clicks = soxPcm(dir, "clicks", "synth 0.004 sine 3000 pad 0 0.496 repeat 23");
    ASSERT_FALSE(tone.empty());
    ASSERT_FALSE(clicks.empty());
    struct targetCase {
        double rate;
        int32_t cents;
    };
    for (const targetCase c : {targetCase{1.25, 0}, targetCase{1.0, 300}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.cents);
        const double pitch = std::pow(2.0, c.cents / 1200.0);
        renderHarness toneRun;
        toneRun.player.playbackRate = c.rate;
        toneRun.player.pitchShiftCents = c.cents;
        const std::vector<float> toneOut = renderFromStart(toneRun, tone, 44100, 6.0);
        const double frequency = toneFrequency(toneOut, 44100, 440.0 * pitch, 44100, 4 * 44100);
        EXPECT_LT(std::fabs(1200.0 * std::log2(frequency / (440.0 * pitch))), 5.0) << frequency << " Hz";

        renderHarness clickRun;
        clickRun.player.playbackRate = c.rate;
        clickRun.player.pitchShiftCents = c.cents;
        const std::vector<float> clickOut = renderFromStart(clickRun, clicks, 44100, 9.0);
        const std::vector<int64_t> at = playertest::clickOnsets(clickOut, 44100);
        ASSERT_GE(at.size(), 16u);
        // From the second click to the last: the source spaces them 0.5 s apart.
        const double spacing = double(at.back() - at[1]) / double(at.size() - 2);
        const double tempo = 0.5 * 44100 / spacing;
        EXPECT_NEAR(tempo / c.rate, 1.0, 0.001) << "tempo " << tempo;
    }
}

// A held tone played from its start with time-stretching: one line of phase from the first frame
// (the stretcher outputs the source itself first, then blends into the stretch), its pitch in
// every 50 ms window from the first, within 3 % of its level in any 5 ms window.
TEST(PlayerAccuracy, AStretchedStartKeepsAHeldToneAtItsPitch) {
    constexpr double frequency = 440.0, level = 0.5;
    // 16 bits with triangular dither, as a file holds it.
    std::vector<int16_t> pcm(size_t(44100) * 2);
    uint32_t seed = 1;
    auto uniform = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / 16777216.0;
    };
    for (size_t i = 0; i < pcm.size() / 2; i++)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(
            std::lrint(level * 32767.0 * std::sin(2.0 * M_PI * frequency * double(i) / 44100.0) + uniform() - uniform()));
    for (const double playbackRate : {0.8, 0.952, 1.05, 1.25}) {
        SCOPED_TRACE(playbackRate);
        renderHarness h;
        h.player.timeStretching = true;
        ASSERT_TRUE(h.openPcm(pcm, 44100));
        h.player.playbackRate = playbackRate;
        h.rendered.clear();
        h.player.play();
        h.run(44100 / 2);
        std::vector<float> left;
        for (size_t i = 0; i < h.rendered.size() / 2; i++) left.push_back(h.rendered[2 * i]);
        const auto first = int64_t(std::find_if(left.begin(), left.end(), [](float v) { return v != 0.0f; }) - left.begin());
        const auto end = int64_t(left.size());
        ASSERT_LT(first, 2048) << "the tone starts at once";
        const fulgortest::toneTrack track = fulgortest::trackTone(left, frequency, 44100, first, end, 44);
        const double cents = fulgortest::worstWindowCents(track, frequency, 44100, first, end, 2205);
        // The player ramps its volume up over the first 64 frames: the level counts from the
        // first 5 ms window after that.
        const double lowest = fulgortest::lowestLevel(track, first + 64 + 110, end) / level;
        const double slip = fulgortest::largestPhaseSlip(track, first, first + 1323, first, end);
        std::printf("rate %.3f: worst %+.2f cents, lowest level %.3f, phase off the line %.3f cycles\n", playbackRate,
                    cents, lowest, slip);
        EXPECT_LT(std::fabs(cents), 5.0);
        EXPECT_GT(lowest, 0.97);
        EXPECT_LT(slip, 0.05);
    }
}

// The published position is the source position that sounds (the beat phase and the sync of two
// players read it). A stretched frame sounds what its window's centre held N/2 output frames
// later, so the start of the analysis window, which leads or trails that by N/2 x (1 - rate)
// source frames, is not it. The clicks fall on every offset from the stretcher's frame grid, and
// each keeps its 4 ms (a transient is not stretched): its onset lies on its stretched time.
TEST(PlayerAccuracy, StretchedPlayPublishesThePositionThatSounds) {
    constexpr int beat = 22050, click = 176, firstClick = 11025;
    std::vector<int16_t> pcm(size_t(40 * 44100) * 2);
    for (size_t i = size_t(firstClick); i < pcm.size() / 2; i++) {
        const size_t into = (i - size_t(firstClick)) % beat;
        if (into < size_t(click))
            pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(std::lrint(0.7 * 32767.0 * std::sin(2.0 * M_PI * 3000.0 * double(into) / 44100.0)));
    }
    for (const double playbackRate : {0.8, 0.9, 0.95, 1.05, 1.1, 1.25}) {
        SCOPED_TRACE(playbackRate);
        renderHarness h;
        ASSERT_TRUE(h.openPcm(pcm, 44100));
        h.player.playbackRate = playbackRate;
        h.rendered.clear();
        h.player.play();
        std::vector<double> positionAfter;  // source frames, after each block
        while (h.renderedFrames() < 30 * 44100) {
            h.block(512);
            positionAfter.push_back(h.player.getPositionMs() * 44.1);
        }
        double sum = 0, worst = 0;
        int clicks = 0;
        for (const int64_t onset : playertest::clickOnsets(h.rendered, 44100)) {
            const auto b = size_t(onset / 512);
            if (onset < 2 * 44100 || b + 1 >= positionAfter.size()) continue;
            const double published = positionAfter[b - 1] + (positionAfter[b] - positionAfter[b - 1]) * double(onset % 512) / 512.0;
            const double beats = (published - firstClick) / beat;
            const double error = (beats - std::round(beats)) * beat;
            sum += error;
            worst = std::max(worst, std::fabs(error));
            clicks++;
        }
        ASSERT_GT(clicks, 40);
        std::printf("rate %.2f: published minus sounding %+.1f frames on average, %.1f at worst\n", playbackRate, sum / clicks, worst);
        EXPECT_LT(std::fabs(sum / clicks), 8.0) << "mean published minus sounding, in source frames";
        EXPECT_LT(worst, 25.0) << "worst published minus sounding, in source frames";
    }
}
