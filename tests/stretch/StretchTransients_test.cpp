// Where the stretcher resets phases: once at the start and at each real onset, never on a steady
// tone, and under an onset only in the bins the onset brings. A phase reset on a steady tone is
// audible (the overlapping frames disagree in phase and the tone dips) and bends its pitch. And
// where the onsets sound: each at its stretched time.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "player/AudiopointerList.h"
#include "stretch/FrequencyDomain.h"
#include "stretch/StretchInternals.h"
#include "stretch/TimeStretching.h"
#include "StretchSignals.h"
#include "support/Requirements.h"
#include "support/ToneUnderBeats.h"

namespace {

using namespace Fulgor;
using namespace stretchtest;

constexpr double kRate = 44100.0;
constexpr int kFftSize = 2048;

// Analysis frames that started a transient, as the input frame each one began at. Feeds blocks
// smaller than the smallest analysis hop used here, so each call analyses at most one frame, and
// reads the start of a transient from the hold-off counter being set afresh.
std::vector<long> transientFrameStarts(TimeStretching& ts, const std::vector<float>& input) {
    std::vector<long> starts;
    const int frames = static_cast<int>(input.size() / 2);
    const int block = 64;
    long fed = 0;
    std::vector<float> sink;
    for (int pos = 0; pos + block <= frames; pos += block) {
        const int32_t holdoffBefore = ts.internals->transientHoldoff;
        const long consumedBefore = fed - ts.internals->frequencyDomain->inputList->getLengthFrames();
        ts.addInput(input.data() + 2 * pos, block);
        fed += block;
        if (ts.internals->transientHoldoff > holdoffBefore) starts.push_back(consumedBefore);
        const int ready = ts.getOutputLengthFrames();
        sink.resize(2 * static_cast<size_t>(ready));
        if (ready > 0) {
            EXPECT_TRUE(ts.getOutput(sink.data(), ready));
        }
    }
    return starts;
}

// A tone without any noise floor: float samples straight from the formula.
std::vector<float> exactTone(Wave wave, double frequency, int frames) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double v = 0.0;
        if (wave == Wave::sine) {
            v = 0.5 * std::sin(2.0 * M_PI * frequency * i / kRate);
        } else {
            for (int h = 1; h * frequency < 16000.0; ++h) v += std::sin(2.0 * M_PI * h * frequency * i / kRate) / h;
            v *= 0.275;
        }
        out[2 * static_cast<size_t>(i)] = out[2 * static_cast<size_t>(i) + 1] = static_cast<float>(v);
    }
    return out;
}

struct SteadyCase {
    const char* name;
    Wave wave;
    bool noiseFloor;
    float rate;
    int cents;
    uint8_t quality;
};

std::string describe(const SteadyCase& c) {
    return std::string(c.name) + (c.noiseFloor ? " with" : " without") + " noise floor, rate " + std::to_string(c.rate) +
           ", cents " + std::to_string(c.cents) + ", quality " + std::to_string(c.quality);
}

// A pure sine without any noise floor is not in the table: its far side lobes swing together and
// the share cue reads them as rising bins (see TimeStretchingAudioCurve.h).
TEST(StretchTransients, SteadyTonesResetPhasesOnlyOnTheFirstFrame) {
    const SteadyCase cases[] = {
        {"sine", Wave::sine, true, 1.25f, 0, 1},
        {"sawtooth", Wave::sawtooth, true, 1.25f, 0, 1}, {"sawtooth", Wave::sawtooth, false, 1.25f, 0, 1},
        {"sine", Wave::sine, true, 1.0f, 300, 1},      {"sawtooth", Wave::sawtooth, true, 1.0f, 300, 0},
        {"sine", Wave::sine, true, 0.5f, 0, 0},        {"sawtooth", Wave::sawtooth, true, 0.5f, 0, 2},
        {"sine", Wave::sine, true, 3.0f, 0, 1},        {"sawtooth", Wave::sawtooth, false, 3.0f, 0, 0},
    };
    const int frames = static_cast<int>(6 * kRate);
    for (const SteadyCase& c : cases) {
        TimeStretching ts(44100, 0.5f);
        ts.soundQuality = c.quality;
        ts.rate = c.rate;
        ts.pitchShiftCents = c.cents;
        const std::vector<float> input = c.noiseFloor ? makeTone(c.wave, 220.0, frames, kRate) : exactTone(c.wave, 220.0, frames);
        const std::vector<long> starts = transientFrameStarts(ts, input);
        ASSERT_FALSE(starts.empty()) << describe(c);
        // The first analysed frame (an aligned start may have dropped input in front of it).
        EXPECT_LT(starts.front(), kFftSize) << describe(c);
        EXPECT_EQ(starts.size(), 1u) << describe(c) << ": a further transient at input frame " << starts.back();
    }
}

// Onsets every half second on top of a background; each onset must start a transient in a frame
// whose window holds it, and nothing else may.
struct OnsetCase {
    const char* name;
    float rate;
    uint8_t quality;
};

std::vector<float> withOnsets(const std::vector<float>& background, const std::vector<long>& onsets, bool drum) {
    std::vector<float> out = background;
    uint32_t seed = 99;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const size_t frames = out.size() / 2;
    for (long at : onsets) {
        if (!drum) {  // a one-sample click
            out[2 * static_cast<size_t>(at)] += 0.8f;
            out[2 * static_cast<size_t>(at) + 1] += 0.8f;
            continue;
        }
        // A kick-like hit: a noise burst over a decaying 90 Hz body, faded out before the next.
        for (size_t i = 0; i < 20000 && static_cast<size_t>(at) + i < frames; ++i) {
            const double t = static_cast<double>(i);
            const double v = std::exp(-t / 1500.0) * (0.4 * noise() * std::exp(-t / 300.0) +
                                                      0.6 * std::sin(2.0 * M_PI * 90.0 * t / kRate));
            out[2 * (static_cast<size_t>(at) + i)] += static_cast<float>(v);
            out[2 * (static_cast<size_t>(at) + i) + 1] += static_cast<float>(v);
        }
    }
    return out;
}

TEST(StretchTransients, ClicksAndDrumHitsEachStartOneTransient) {
    const int frames = static_cast<int>(5 * kRate);
    std::vector<long> onsets;
    for (long at = 22050; at + kFftSize < frames; at += 22050) onsets.push_back(at);
    const std::vector<float> floorOnly = makeTone(Wave::sine, 220.0, frames, kRate, 0.0f, 0.0f);  // dither alone
    const std::vector<float> sine = makeTone(Wave::sine, 220.0, frames, kRate, 0.3f, 0.3f);
    struct Signal {
        const char* name;
        std::vector<float> samples;
    };
    const Signal signals[] = {
        {"click train", withOnsets(floorOnly, onsets, false)},
        {"clicks over a sine", withOnsets(sine, onsets, false)},
        {"drum hits", withOnsets(floorOnly, onsets, true)},
        {"drum hits over a sine", withOnsets(sine, onsets, true)},
    };
    const OnsetCase cases[] = {{"rate 0.5", 0.5f, 1}, {"rate 1.25", 1.25f, 0}, {"rate 1.25", 1.25f, 1}, {"rate 3", 3.0f, 2}};
    for (const Signal& signal : signals) {
        for (const OnsetCase& c : cases) {
            TimeStretching ts(44100, 0.5f);
            ts.alignedStart = false;  // keeps the consumed input in the input's own frame numbers
            ts.soundQuality = c.quality;
            ts.rate = c.rate;
            const std::vector<long> starts = transientFrameStarts(ts, signal.samples);
            const std::string what = std::string(signal.name) + ", " + c.name + ", quality " + std::to_string(c.quality);
            ASSERT_EQ(starts.size(), onsets.size() + 1) << what;
            EXPECT_LE(starts[0], 0) << what;
            for (size_t k = 0; k < onsets.size(); ++k) {
                const long frameStart = starts[k + 1];
                EXPECT_GE(onsets[k], frameStart) << what << ", onset " << k;
                EXPECT_LT(onsets[k], frameStart + kFftSize) << what << ", onset " << k;
            }
        }
    }
}

// A faint step 100 ms before each click of a quiet track (a splice, a resampler going back to one
// to one) reads as an onset of its own; it must not hold off the click after it.
TEST(StretchTransients, AFaintOnsetDoesNotHideTheBeatAfterIt) {
    const int frames = static_cast<int>(6 * kRate);
    std::vector<long> onsets;
    for (long at = 22050; at + kFftSize < frames; at += 22050) onsets.push_back(at);
    std::vector<float> input = withOnsets(makeTone(Wave::sine, 220.0, frames, kRate, 0.05f, 0.05f), onsets, false);
    for (long at : onsets)
        for (long i = at - 4410; i < at; ++i) {
            input[2 * static_cast<size_t>(i)] += 0.002f;
            input[2 * static_cast<size_t>(i) + 1] += 0.002f;
        }
    for (const float rate : {0.9f, 1.1f}) {
        TimeStretching ts(44100, 0.5f);
        ts.alignedStart = false;
        ts.rate = rate;
        const std::vector<long> starts = transientFrameStarts(ts, input);
        for (size_t k = 0; k < onsets.size(); ++k) {
            const bool held = std::any_of(starts.begin(), starts.end(),
                                          [&](long start) { return onsets[k] >= start && onsets[k] < start + kFftSize; });
            EXPECT_TRUE(held) << "rate " << rate << ": no transient starts at the click at " << onsets[k];
        }
    }
}

// A held 440 Hz tone under a 3 kHz click every half second. Each click starts a transient, but
// the tone's bins do not rise with it: they keep their phase, so the tone stays one line at its
// pitch, with no dip where a transient frame overlaps the frames before it. And each click sounds
// at its stretched time: a frame with reset phases is not stretched within itself, so without
// turning it a click would sound up to 512 x |1 / rate - 1| frames off, wherever the frame's
// window caught it.
struct ToneUnderClicksCase {
    float rate;
    uint8_t quality;
};

TEST(StretchTransients, HeldToneUnderClicksStaysOneToneAndClicksKeepTheirStretchedTime) {
    const int frames = static_cast<int>(12 * kRate), beat = 22050, clickFrames = 176;
    // As a 16-bit file holds it: the clicks over the tone's dithered floor (makeTone).
    std::vector<float> input = makeTone(Wave::sine, 440.0, frames, kRate, 0.2f, 0.2f);
    for (int i = 0; i < frames; ++i) {
        const int into = (i + beat / 2) % beat;  // the clicks fall on every offset from the frame grid
        if (into >= clickFrames) continue;
        const auto v = static_cast<float>(0.7 * std::sin(2.0 * M_PI * 3000.0 * into / kRate));
        input[2 * static_cast<size_t>(i)] += v;
        input[2 * static_cast<size_t>(i) + 1] += v;
    }
    const ToneUnderClicksCase cases[] = {{0.8f, 1}, {0.95f, 1}, {1.05f, 1}, {1.25f, 1}, {0.8f, 0}, {1.25f, 2}};
    for (const ToneUnderClicksCase& c : cases) {
        TimeStretching ts(44100, 0.5f);
        ts.soundQuality = c.quality;
        ts.rate = c.rate;
        std::vector<float> left, block;
        for (int pos = 0; pos + 512 <= frames; pos += 512) {
            ts.addInput(input.data() + 2 * pos, 512);
            const int ready = ts.getOutputLengthFrames();
            block.resize(2 * static_cast<size_t>(ready));
            if (ready > 0 && ts.getOutput(block.data(), ready))
                for (int i = 0; i < ready; ++i) left.push_back(block[2 * static_cast<size_t>(i)]);
        }
        const std::string what = "rate " + std::to_string(c.rate) + ", quality " + std::to_string(c.quality);
        const auto from = static_cast<int64_t>(2 * kRate);
        ASSERT_GT(left.size(), size_t(from) + (size_t(1) << 18)) << what;
        const fulgortest::toneLine line = fulgortest::toneLineAround(left, size_t(from), size_t(1) << 18, 440.0, kRate);
        EXPECT_LT(std::fabs(line.peakCents), 5.0) << what;
        EXPECT_LT(line.strongestOtherDb, -12.0) << what;
        const std::vector<int64_t> clicks = fulgortest::clickOnsetsBySlope(left, kRate);
        const auto clickSpan = static_cast<int64_t>(clickFrames / double(c.rate) + kRate / 200);
        const fulgortest::toneDips dips =
            fulgortest::toneDipsBetweenClicks(left, from, int64_t(left.size()), 440.0, kRate, clicks, clickSpan);
        EXPECT_EQ(dips.dips, 0) << what << ": lowest " << dips.lowest << " at " << dips.lowestAtSeconds << " s";
        // The clicks against a line at the stretched spacing: the output's hop rounding (the drift
        // it corrects) leaves them within about 20 frames of it.
        ASSERT_GT(clicks.size(), 20u) << what;
        double lowest = 1e9, highest = -1e9;
        for (size_t k = 1; k < clicks.size(); ++k) {
            const double off = double(clicks[k] - clicks[1]) - double(k - 1) * beat / double(c.rate);
            lowest = std::min(lowest, off);
            highest = std::max(highest, off);
        }
        EXPECT_LT(highest - lowest, 44.0) << what << ": the clicks spread over " << highest - lowest << " frames";
        std::printf("%s: peak %+.2f cents, other %.1f dB, lowest level %.2f, clicks within %.1f frames\n", what.c_str(),
                    line.peakCents, line.strongestOtherDb, dips.lowest, highest - lowest);
    }
}

// Material whose onsets walk over every offset from the stretcher's frame grid, the first at
// frame 0, where the start plays the input itself.
struct OnsetMaterial {
    std::vector<float> samples;
    std::vector<long> onsets;
};

// Bursts of 0.15 s of tone a semitone apart (0.3 s apart, 13230 frames: 82 frames off a hop of
// 512 each time), in digital silence as a 16-bit file holds them.
OnsetMaterial toneBursts(int count) {
    constexpr long period = 13230, tone = 6615, fade = 441;
    OnsetMaterial m;
    m.samples.assign(2 * size_t(count * period), 0.0f);
    for (long k = 0; k < count; ++k) {
        m.onsets.push_back(k * period);
        const double hz = 330.0 * std::pow(2.0, double(k) / 12.0);
        for (long i = 0; i < tone; ++i) {
            const double gain = std::min(1.0, double(tone - i) / fade);
            const auto v = static_cast<float>(std::round(16383.0 * gain * std::sin(2.0 * M_PI * hz * i / kRate)) / 32767.0);
            m.samples[2 * size_t(k * period + i)] = m.samples[2 * size_t(k * period + i) + 1] = v;
        }
    }
    return m;
}

// Kick, hat, snare, hat, 0.25 s apart (11025 frames: 273 off a hop of 512), each decaying into
// the next, over a held chord: no silence anywhere.
OnsetMaterial drumLoop(int count) {
    constexpr long period = 11025;
    OnsetMaterial m;
    m.samples = makeTone(Wave::sine, 110.0, int(count * period), kRate, 0.15f, 0.15f);
    const std::vector<float> fifth = makeTone(Wave::sine, 165.0, int(count * period), kRate, 0.1f, 0.1f);
    uint32_t seed = 7;
    auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / 8388608.0 - 1.0;
    };
    for (size_t i = 0; i < m.samples.size(); ++i) m.samples[i] += fifth[i];
    for (long k = 0; k < count; ++k) {
        m.onsets.push_back(k * period);
        const int kind = k % 2 == 1 ? 2 : int(k % 4) / 2;  // kick, hat, snare, hat
        double previous = 0.0;
        for (long i = 0; i < period; ++i) {
            const double t = double(i) / kRate;
            double v;
            if (kind == 0) {
                v = 0.7 * std::exp(-t / 0.12) * std::sin(2.0 * M_PI * (50.0 * t + 1.2 * (1.0 - std::exp(-t / 0.03)))) +
                    0.3 * noise() * std::exp(-t / 0.004);
            } else if (kind == 1) {
                v = 0.4 * noise() * std::exp(-t / 0.05) + 0.3 * std::exp(-t / 0.08) * std::sin(2.0 * M_PI * 190.0 * t);
            } else {
                const double white = noise();
                v = 0.25 * (white - previous) * std::exp(-t / 0.015);
                previous = white;
            }
            m.samples[2 * size_t(k * period + i)] += static_cast<float>(v);
            m.samples[2 * size_t(k * period + i) + 1] += static_cast<float>(v);
        }
    }
    return m;
}

// The level of the first differences of the left channel over 1 ms (44 frames), which an attack
// raises far above any held tone or chord under it; nothing before frame 0.
struct AttackLevel {
    explicit AttackLevel(const std::vector<float>& x) : sums(x.size() / 2 + 1, 0.0) {
        for (size_t i = 1; i < x.size() / 2; ++i) {
            const double d = double(x[2 * i]) - double(x[2 * i - 2]);
            sums[i + 1] = sums[i] + d * d;
        }
    }
    double at(long end) const {
        const long last = std::clamp(end, 0L, long(sums.size()) - 1);
        return std::sqrt((sums[size_t(last)] - sums[size_t(std::max(0L, last - 44))]) / 44.0);
    }
    // Where the level first rises half-way from what it was 10 ms before `expected` to its peak
    // within 15 ms after, interpolated; in frames.
    double onsetNear(double expected) const {
        const long from = long(expected) - 441, to = long(expected) + 662;
        const double before = at(from);
        double peak = before;
        for (long i = from; i < to; ++i) peak = std::max(peak, at(i));
        const double half = 0.5 * (before + peak);
        for (long i = from + 1; i < to; ++i)
            if (at(i) >= half) return double(i - 1) + (half - at(i - 1)) / (at(i) - at(i - 1));
        return std::nan("");
    }
    std::vector<double> sums;
};

std::vector<float> stretchInBlocks(const std::vector<float>& input, float rate) {
    TimeStretching ts(44100, 0.5f);
    ts.rate = rate;
    std::vector<float> out, block;
    const int frames = static_cast<int>(input.size() / 2);
    for (int pos = 0; pos < frames; pos += 512) {
        ts.addInput(input.data() + 2 * pos, std::min(512, frames - pos));
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * static_cast<size_t>(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Each onset sounds at the source's onset over the rate, the start's first one included, with
// the onsets after silence and over a held chord falling on every offset from the frame grid.
// Frames that turned a transient's bins each by its own share of it put the copies of an onset
// that goes on (a tone, a drum's decay) milliseconds apart, wherever the grid caught it.
struct OnsetTimingCase {
    const char* material;
    float rate;
    double withinMs;
};

TEST(StretchTransients, EachOnsetSoundsAtItsStretchedTime) {
    const int onsets = fulgortest::sanitizedBuild() ? 6 : 12;
    const OnsetMaterial bursts = toneBursts(onsets), drums = drumLoop(onsets);
    // Below 0.75 the hop is N/8, and the three frames that reset a transient leave it short of
    // the window's centre: the frames after them hold their copies of it unturned, a little early.
    const OnsetTimingCase cases[] = {
        {"tone bursts", 0.55f, 1.5}, {"tone bursts", 0.8f, 1.0}, {"tone bursts", 0.95f, 1.0},
        {"tone bursts", 1.25f, 1.0}, {"tone bursts", 2.0f, 1.0},  {"drum loop", 0.55f, 1.5},
        {"drum loop", 0.8f, 1.0},    {"drum loop", 0.95f, 1.0},   {"drum loop", 1.25f, 1.0},
        {"drum loop", 2.0f, 1.0},
    };
    for (const OnsetTimingCase& c : cases) {
        const OnsetMaterial& m = std::string(c.material) == "tone bursts" ? bursts : drums;
        const AttackLevel in(m.samples), out(stretchInBlocks(m.samples, c.rate));
        const std::string what = std::string(c.material) + " at " + std::to_string(c.rate);
        double worst = 0.0;
        int measured = 0;
        for (const long onset : m.onsets) {
            const double source = in.onsetNear(double(onset));
            const double expected = source / double(c.rate);
            if (expected + 700 >= double(out.sums.size())) break;  // the output's last frames are still inside the stretcher
            const double offMs = 1000.0 * (out.onsetNear(expected) - expected) / kRate;
            EXPECT_LT(std::fabs(offMs), c.withinMs) << what << ": onset at source frame " << onset;
            worst = std::max(worst, std::fabs(offMs));
            ++measured;
        }
        EXPECT_GE(measured, onsets - 1) << what;
        std::printf("%s: %d onsets within %.2f ms of their stretched time\n", what.c_str(), measured, worst);
    }
}

}  // namespace
