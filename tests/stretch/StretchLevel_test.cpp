// The stretcher keeps the level of music, and of each note held in it, window by window against
// the input (output frame o sounds source frame o x rate): a real recording and a dense generated
// mix (chords, bass, drums), and a chord whose low notes lie two bins apart. A tone keeps its level
// whatever the phases of neighbouring bins do; music does not (see stretch-figures for the table
// next to rubberband, with pitch shifts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "stretch/TimeStretching.h"
#include "StretchSignals.h"
#include "support/PcmCompare.h"
#include "support/Requirements.h"
#include "support/TestData.h"

namespace {

using namespace stretchtest;

constexpr double kRate = 44100.0;

std::vector<float> stretched(const std::vector<float>& input, float rate) {
    Fulgor::TimeStretching ts(44100, 0.5f);
    ts.rate = rate;
    std::vector<float> padded = input, out, block;
    padded.resize(padded.size() + 2 * 16384, 0.0f);  // flushes the analysis window
    const size_t wanted = size_t(std::lround(double(input.size() / 2) / double(rate)));
    for (size_t pos = 0; pos + 512 <= padded.size() / 2 && out.size() < 2 * wanted; pos += 512) {
        ts.addInput(padded.data() + 2 * pos, 512);
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * size_t(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(2 * wanted, 0.0f);
    return out;
}

double power(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = 2 * from; i < 2 * std::min(to, x.size() / 2); ++i) sum += double(x[i]) * double(x[i]);
    return sum / double(std::max<size_t>(1, to - from));
}

TEST(StretchLevel, MusicKeepsItsLevelOverallAndInEverySecond) {
    FULGOR_REQUIRE_TOOLS("ffmpeg");
    // Under the sanitizers, which look for memory faults, three seconds at two rates.
    const bool excerpt = fulgortest::sanitizedBuild();
    const double seconds = excerpt ? 3.0 : 7.8;
    struct Material { const char* name; std::vector<float> samples; };
    const Material materials[] = {{"recording", recording(seconds)}, {"dense mix", denseMix(seconds)}};
    const std::vector<float> rates = excerpt ? std::vector<float>{0.8f, 1.25f} : std::vector<float>{0.5f, 0.8f, 0.95f, 1.05f, 1.25f, 2.0f};
    for (const Material& m : materials) {
        ASSERT_GT(m.samples.size(), 2u * 44100u) << m.name;
        const double inputPower = power(m.samples, 0, m.samples.size() / 2);
        for (float rate : rates) {
            const std::vector<float> y = stretched(m.samples, rate);
            const double overall = 10.0 * std::log10(power(y, 0, y.size() / 2) / inputPower);
            double worst = 0.0;
            for (size_t o = 0; o + 44100 <= y.size() / 2; o += 44100) {
                const double in = power(m.samples, size_t(double(o) * double(rate)), size_t(double(o + 44100) * double(rate)));
                if (in < 1e-3 * inputPower) continue;  // a pause
                const double db = 10.0 * std::log10(power(y, o, o + 44100) / in);
                if (std::fabs(db) > std::fabs(worst)) worst = db;
            }
            std::printf("%-10s rate %.2f: overall %+.2f dB, worst 1 s window %+.2f dB\n", m.name, double(rate), overall, worst);
            // At rate 2 each output frame sums eight overlapping frames, whose phases agree less.
            EXPECT_LT(std::fabs(overall), rate < 2.0f ? 0.5 : 0.75) << m.name << " at " << rate;
            EXPECT_LT(std::fabs(worst), 1.5) << m.name << " at " << rate;
        }
    }
}

// The level of one partial in 100 ms Hann windows every 50 ms over 0.3 s .. 3.7 s of the source,
// the lowest against the input's, in dB.
double lowestPartialDb(const std::vector<float>& input, const std::vector<float>& output, float rate, double frequency) {
    double lowest = 1e300;
    for (double s = 0.3; s + 0.1 <= 3.7; s += 0.05) {
        const size_t source = size_t(s * kRate), out = size_t(s * kRate / double(rate)), length = 4410;
        if (out + length > output.size() / 2) break;
        const double in = toneMagnitude(input, 0, source, length, frequency, kRate) + toneMagnitude(input, 1, source, length, frequency, kRate);
        const double got = toneMagnitude(output, 0, out, length, frequency, kRate) + toneMagnitude(output, 1, out, length, frequency, kRate);
        lowest = std::min(lowest, 20.0 * std::log10(got / in));
    }
    return lowest;
}

TEST(StretchLevel, HeldNotesKeepTheirLevelAtEveryRate) {
    // A low note held under notes that change every half second, and a chord whose notes lie two
    // bins apart (180, 225 and 270 Hz: 8.4, 10.4 and 12.5 bins), which the window does not resolve.
    std::vector<float> low(2 * size_t(4 * kRate), 0.0f), chord(2 * size_t(4 * kRate), 0.0f);
    addNote(low, 180.0, 0.0, 4.0, 0.25, 0.5);
    const double above[8] = {270, 337.5, 225, 300, 240, 360, 270, 405};
    for (int s = 0; s < 8; ++s) addNote(low, above[s], 0.5 * s, 0.45, 0.15, 0.35 + 0.04 * s);
    for (int k = 0; k < 3; ++k) addNote(chord, 180.0 * (1.0 + 0.25 * k), 0.0, 4.0, 0.2, 0.3 + 0.2 * k);
    const std::vector<float> rates =
        fulgortest::sanitizedBuild() ? std::vector<float>{0.8f} : std::vector<float>{0.5f, 0.8f, 0.95f, 1.05f, 1.25f, 2.0f};
    for (float rate : rates) {
        const double lowNote = lowestPartialDb(low, stretched(low, rate), rate, 180.0);
        const std::vector<float> y = stretched(chord, rate);
        double chordNotes = 0.0;
        for (int k = 0; k < 3; ++k) chordNotes = std::min(chordNotes, lowestPartialDb(chord, y, rate, 180.0 * (1.0 + 0.25 * k)));
        std::printf("rate %.2f: held low note %+.2f dB, chord notes %+.2f dB (lowest 100 ms)\n", double(rate), lowNote, chordNotes);
        EXPECT_GT(lowNote, -3.0) << rate;
        EXPECT_GT(chordNotes, -3.0) << rate;
    }
}

}  // namespace
