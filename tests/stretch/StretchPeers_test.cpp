// Side by side with two independent stretchers, rubberband and soundstretch, on the same inputs:
// the tempo error (measured from click positions, so no tool's latency counts), the pitch error
// of a sine, and the crest factor of a click train (peak over RMS around each click: how sharp
// transients stay). The table is printed; the assertions hold our own figures to fixed bounds.
// A peer row with another number of clicks than ours missed some under the detection threshold
// or took other peaks for clicks, and its tempo figure then spans a different number of clicks:
// read it as a detection miss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "stretch/TimeStretching.h"
#include "StretchSignals.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"

namespace {

using namespace stretchtest;

constexpr double kRate = 44100.0;

std::vector<int16_t> toPcm16(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = static_cast<int16_t>(std::lrint(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

std::vector<float> toFloat(const std::vector<int16_t>& x) {
    std::vector<float> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i]) / 32767.0f;
    return out;
}

// Runs a command line tool on a 16-bit stereo WAV of the input and decodes its output.
std::vector<float> runTool(const std::string& directory, const std::vector<float>& input, const std::string& command) {
    const std::string raw = directory + "/in.raw", wav = directory + "/in.wav", out = directory + "/out.wav";
    if (!fulgortest::writePcm16(raw, toPcm16(input))) return {};
    std::string convert = "sox -q -t raw -r 44100 -e signed -b 16 -c 2 " + raw + " " + wav;
    if (std::system(convert.c_str()) != 0) return {};
    std::remove(out.c_str());
    std::string line = command;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"IN", wav}, {"OUT", out}}) line.replace(line.find(key), key.size(), value);
    line += " > /dev/null 2>&1";
    if (std::system(line.c_str()) != 0) return {};
    return toFloat(fulgortest::ffmpegDecode(out));
}

std::vector<float> runOurs(const std::vector<float>& input, float rate, int cents) {
    Fulgor::TimeStretching ts(44100, 0.5f);
    ts.rate = rate;
    ts.pitchShiftCents = cents;
    std::vector<float> output, block;
    const int frames = static_cast<int>(input.size() / 2);
    std::vector<float> padded = input;
    padded.resize(padded.size() + 2 * 8192, 0.0f);  // flushes the analysis window
    for (int pos = 0; pos < frames + 8192; pos += 512) {
        ts.addInput(padded.data() + 2 * pos, 512);
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * static_cast<size_t>(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) output.insert(output.end(), block.begin(), block.end());
    }
    return output;
}

std::vector<float> clickTrain(int frames, int spacing) {
    std::vector<float> x = makeTone(Wave::sine, 110.0, frames, kRate, 0.05f, 0.05f);  // a quiet bed
    for (int start = spacing / 2; start + 64 < frames; start += spacing)
        for (int i = 0; i < 32; ++i) {
            const float v = (i % 2 == 0 ? 0.8f : -0.8f) * static_cast<float>(32 - i) / 32.0f;
            x[2 * static_cast<size_t>(start + i)] += v;
            x[2 * static_cast<size_t>(start + i) + 1] += v;
        }
    return x;
}

struct ClickFigures {
    double tempoErrorPercent = 0.0;  // measured span of the clicks against the expected span
    double crestFactor = 0.0;        // mean over clicks of peak / RMS within +-20 ms
    int clicks = 0;
};

ClickFigures measureClicks(const std::vector<float>& y, int spacing, double rate) {
    ClickFigures figures;
    const size_t frames = y.size() / 2;
    const size_t expectedSpacing = static_cast<size_t>(spacing / rate);
    const size_t window = static_cast<size_t>(0.02 * kRate);
    float overall = 0.0f;
    for (size_t i = 0; i < frames; ++i) overall = std::max(overall, std::fabs(y[2 * i]));
    // A click is the loudest frame within 0.6 spacings after the first frame above 30 % of the
    // loudest one; the bed stays far below that.
    std::vector<size_t> positions;
    size_t i = 0;
    while (i < frames) {
        if (std::fabs(y[2 * i]) > 0.3f * overall) {
            size_t best = i;
            for (size_t k = i; k < std::min(frames, i + expectedSpacing * 3 / 10); ++k)
                if (std::fabs(y[2 * k]) > std::fabs(y[2 * best])) best = k;
            positions.push_back(best);
            i += expectedSpacing * 6 / 10;
        } else {
            ++i;
        }
    }
    figures.clicks = static_cast<int>(positions.size());
    if (positions.size() < 4) return figures;
    const double span = static_cast<double>(positions.back() - positions.front());
    const double expected = static_cast<double>(positions.size() - 1) * spacing / rate;
    figures.tempoErrorPercent = 100.0 * (span - expected) / expected;
    double crest = 0.0;
    for (size_t p : positions) {
        const size_t a = p > window ? p - window : 0, b = std::min(frames, p + window);
        double peak = 0.0, sum = 0.0;
        for (size_t k = a; k < b; ++k) {
            const double v = y[2 * k];
            peak = std::max(peak, std::fabs(v));
            sum += v * v;
        }
        crest += peak / std::sqrt(sum / static_cast<double>(b - a));
    }
    figures.crestFactor = crest / static_cast<double>(positions.size());
    return figures;
}

TEST(StretchPeers, DurationPitchAndTransientsNextToRubberbandAndSoundstretch) {
    FULGOR_REQUIRE_TOOLS("rubberband", "soundstretch", "sox", "ffmpeg");
    char pattern[] = "/tmp/fulgor-stretch-peers-XXXXXX";
    const char* directory = mkdtemp(pattern);
    ASSERT_NE(directory, nullptr);

    // Two octaves up most of a click's energy moves past half the sample rate and the detection
    // counts the bed's peaks instead: that row compares pitch only, of a tone between two bins
    // of our transform (46.44 bins), the hard case for a two-octave shift.
    struct Case { float rate; int cents; bool clicks; double tone; };
    const Case cases[] = {{1.25f, 0, true, 220.0},  {0.8f, 0, true, 220.0},      {4.0f, 0, true, 220.0},
                          {1.0f, 300, true, 220.0}, {1.0f, -700, true, 220.0},   {1.0f, 2400, false, 1000.0},
                          {1.5f, 200, true, 220.0}};
    // The peers' figures are the same in every build: under the sanitizers, which look for memory
    // faults, ours run alone against their own bounds.
    const bool withPeers = !fulgortest::sanitizedBuild();
    std::vector<const char*> names = {"fulgor"};
    if (withPeers) names.insert(names.end(), {"rubberband", "soundstretch"});
    const int spacing = 22050, frames = static_cast<int>(6 * kRate);
    const std::vector<float> clicks = clickTrain(frames, spacing);
    std::printf("%-22s %-13s %12s %12s %10s\n", "case", "stretcher", "tempo err %", "pitch cents", "crest");
    for (const Case& c : cases) {
        const double semitones = c.cents / 100.0;
        char rb[160], ss[160];
        std::snprintf(rb, sizeof rb, "rubberband -t %.6f -p %.4f IN OUT", 1.0 / static_cast<double>(c.rate), semitones);
        std::snprintf(ss, sizeof ss, "soundstretch IN OUT -tempo=%.4f -pitch=%.4f", (static_cast<double>(c.rate) - 1.0) * 100.0,
                      semitones);
        struct Result { const char* name; ClickFigures clicks; double pitch; };
        std::vector<Result> results;
        const std::vector<float> tone = makeTone(Wave::sine, c.tone, frames, kRate);
        const double target = c.tone * std::pow(2.0, c.cents / 1200.0);
        for (const char* name : names) {
            const std::string tool = std::string(name) == "rubberband" ? rb : ss;
            const bool ours = std::string(name) == "fulgor";
            ClickFigures clickFigures;
            if (c.clicks) {
                const std::vector<float> clickOut = ours ? runOurs(clicks, c.rate, c.cents) : runTool(directory, clicks, tool);
                ASSERT_GT(clickOut.size(), 2u * 44100u) << name;
                clickFigures = measureClicks(clickOut, spacing, static_cast<double>(c.rate));
            }
            const std::vector<float> toneOut = ours ? runOurs(tone, c.rate, c.cents) : runTool(directory, tone, tool);
            ASSERT_GT(toneOut.size(), 2u * 44100u) << name;
            const double measured = strongestFrequency(toneOut, 0, toneOut.size() / 8, toneOut.size() / 4, target * 0.96, target * 1.04, kRate);
            results.push_back({name, clickFigures, cents(measured, target)});
        }
        char label[40];
        std::snprintf(label, sizeof label, "rate %.2f, %+d cents", static_cast<double>(c.rate), c.cents);
        for (const Result& r : results) {
            if (c.clicks)
                std::printf("%-22s %-13s %12.3f %12.2f %10.2f %4d clicks\n", label, r.name, r.clicks.tempoErrorPercent,
                            r.pitch, r.clicks.crestFactor, r.clicks.clicks);
            else
                std::printf("%-22s %-13s %12s %12.2f %10s\n", label, r.name, "-", r.pitch, "-");
        }
        const Result& ours = results[0];
        EXPECT_LT(std::fabs(ours.pitch), 5.0) << label;
        if (!c.clicks) continue;
        EXPECT_LT(std::fabs(ours.clicks.tempoErrorPercent), 0.2) << label;
        if (!withPeers) continue;
        // Our transients are somewhat softer than the peers' (the table shows by how much).
        EXPECT_GE(ours.clicks.crestFactor, 0.75 * std::min(results[1].clicks.crestFactor, results[2].clicks.crestFactor)) << label;
    }
    const std::string cleanup = std::string("rm -rf ") + directory;
    (void)std::system(cleanup.c_str());
}

}  // namespace
