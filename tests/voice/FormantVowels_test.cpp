// The vocal pitch corrector on voices whose spectrum is shaped by formants: a sawtooth through
// the resonances of five vowels, and espeak-ng's vowels laid down at a steady pitch. Every output
// must sit within 10 cents of the scale note nearest to the sung pitch from the second analysis
// frame (2048 samples, aubiopitch's default window) on, for off-key pitches from 200 to 800 Hz;
// aubiopitch confirms the figures on a sample. Steps to the neighbouring semitone are followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/FloatSignals.h"
#include "support/Requirements.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"
#include "voice/AutomaticVocalPitchCorrection.h"

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kFrame = 2048;
constexpr double kSeconds = 0.6;

double hzOfMidi(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }
double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

struct Formants {
    const char* vowel;
    double hz[3], bandwidth[3];
};

// Peterson and Barney's averages for a male voice.
const Formants kVowels[] = {
    {"a", {730, 1090, 2440}, {90, 110, 170}}, {"i", {270, 2290, 3010}, {60, 100, 170}},
    {"u", {300, 870, 2240}, {60, 90, 170}},   {"e", {530, 1840, 2480}, {70, 100, 170}},
    {"o", {570, 840, 2410}, {80, 90, 170}},
};

// A band-limited sawtooth (one tabulated period read with linear interpolation) through three
// two-pole resonators, peak 0.5.
std::vector<float> sawtoothVowel(const Formants& formants, double hz) {
    constexpr std::size_t kTable = 4096;
    static const std::vector<double> sine = [] {
        std::vector<double> table(kTable);
        for (std::size_t i = 0; i < kTable; ++i) table[i] = std::sin(2.0 * std::numbers::pi * double(i) / kTable);
        return table;
    }();
    std::vector<double> period(kTable + 1, 0.0);
    for (std::size_t h = 1; double(h) * hz < 0.45 * kRate; ++h)
        for (std::size_t i = 0; i <= kTable; ++i) period[i] += sine[(h * i) % kTable] / double(h);
    std::vector<double> x(std::size_t(kSeconds * kRate));
    double phase = 0.0;
    for (double& v : x) {
        const auto at = std::size_t(phase);
        v = period[at] + (phase - double(at)) * (period[at + 1] - period[at]);
        phase += hz / kRate * kTable;
        if (phase >= double(kTable)) phase -= double(kTable);
    }
    for (int k = 0; k < 3; ++k) {
        const double r = std::exp(-std::numbers::pi * formants.bandwidth[k] / kRate);
        const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * formants.hz[k] / kRate), a2 = -r * r;
        double y1 = 0.0, y2 = 0.0;
        for (double& v : x) {
            const double y = (1.0 - r) * v + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            v = y;
        }
    }
    double peak = 0.0;
    for (double v : x) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = float(0.5 * x[i] / peak);
    return out;
}

// espeak-ng's vowel, as 48 kHz mono floats, made once per build tree.
std::vector<float> espeakVowel(const std::string& phoneme) {
    const std::string recipe = "espeak-ng -v en -s 60 [[" + phoneme + "]], sox to 48000 Hz f32 mono";
    const std::string path =
        fulgortest::cachedTestFile("espeak-vowel-" + phoneme + ".f32", recipe, [&](const std::string& to) {
            const bool made = fulgortest::runCommand("espeak-ng -v en -s 60 -w '" + to + ".wav' '[[" + phoneme +
                                                     "]]' && sox '" + to + ".wav' -r 48000 -t f32 -c 1 '" + to +
                                                     "' 2>/dev/null") == 0;
            fulgortest::runCommand("rm -f '" + to + ".wav'");
            return made;
        });
    return path.empty() ? std::vector<float>() : fulgortest::readFloat32(path);
}

// A steady vowel at `hz` from a recorded one: two of its own periods around a glottal peak in
// its loudest part, under a Hann window, laid down once every period of the new pitch, after a
// 30 ms attack. The grain keeps the recording's spectral envelope, its formants.
std::vector<float> steadyVowel(const std::vector<float>& recording, double hz) {
    // The loudest 0.1 s, and the recording's own period there (autocorrelation, 70..300 Hz).
    const std::size_t window = kRate / 10;
    std::size_t centre = window;
    double loudest = -1.0;
    for (std::size_t at = 0; at + window < recording.size(); at += window / 4) {
        double energy = 0.0;
        for (std::size_t i = at; i < at + window; ++i) energy += double(recording[i]) * recording[i];
        if (energy > loudest) loudest = energy, centre = at + window / 2;
    }
    std::size_t own = 160;
    double best = -1e300;
    for (std::size_t lag = kRate / 300; lag <= kRate / 70; ++lag) {
        double sum = 0.0;
        for (std::size_t i = centre - window / 2; i < centre; ++i) sum += double(recording[i]) * recording[i + lag];
        if (sum > best) best = sum, own = lag;
    }
    std::size_t peak = centre;
    for (std::size_t i = centre; i < centre + own; ++i)
        if (std::fabs(recording[i]) > std::fabs(recording[peak])) peak = i;
    std::vector<double> grain(2 * own);
    for (std::size_t i = 0; i < grain.size(); ++i)
        grain[i] = recording[peak - own + i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(grain.size())));
    std::vector<double> x(std::size_t(kSeconds * kRate), 0.0);
    const double step = kRate / hz;
    for (double start = 0.0; start < double(x.size()); start += step) {
        const auto first = std::size_t(std::ceil(start));
        for (std::size_t n = first; n < x.size() && double(n) - start < double(grain.size() - 1); ++n) {
            const double t = double(n) - start;
            const auto i = std::size_t(t);
            x[n] += grain[i] + (t - double(i)) * (grain[i + 1] - grain[i]);
        }
    }
    // A sung onset: 30 ms from silence.
    const auto attack = std::size_t(0.03 * kRate);
    for (std::size_t i = 0; i < attack; ++i)
        x[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(attack));
    double top = 0.0;
    for (double v : x) top = std::max(top, std::fabs(v));
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = float(0.5 * x[i] / top);
    return out;
}

std::vector<float> corrected(const std::vector<float>& x, int scale) {
    Fulgor::AutomaticVocalPitchCorrection tuner;
    tuner.scale = scale;
    std::vector<float> out(x.size());
    for (std::size_t at = 0; at < x.size(); at += 480)
        tuner.process(x.data() + at, out.data() + at, false, unsigned(std::min<std::size_t>(480, x.size() - at)));
    return out;
}

// Power of the first four harmonics of f over a Hann-windowed frame (Goertzel).
double harmonicPower(const std::vector<float>& x, std::size_t first, double f) {
    static const std::vector<double> hann = [] {
        std::vector<double> w(kFrame);
        for (std::size_t i = 0; i < kFrame; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / kFrame);
        return w;
    }();
    double total = 0.0;
    for (int h = 1; h <= 4; ++h) {
        const double c = 2.0 * std::cos(2.0 * std::numbers::pi * f * h / kRate);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const double s = x[first + i] * hann[i] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        total += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return total;
}

// The frame's pitch within 1.2 semitones of `near`, to a cent: the frequency whose harmonics
// hold the most power, searched in 10-cent and then 1-cent steps.
double framePitch(const std::vector<float>& x, std::size_t first, double near) {
    double best = near, bestPower = -1.0;
    const auto scan = [&](double centre, double span, double step) {
        for (double c = -span; c <= span; c += step) {
            const double f = centre * std::exp2(c / 1200.0);
            const double power = harmonicPower(x, first, f);
            if (power > bestPower) bestPower = power, best = f;
        }
    };
    scan(near, 120.0, 10.0);
    scan(best, 9.0, 1.0);
    return best;
}

// The scale note nearest to a sung note, chromatic (scale 0) or C major (scale 1); the lower on
// a tie (the pitches below keep clear of ties).
double nearestNote(double note, int scale) {
    static constexpr bool kCMajor[12] = {true, false, true, false, true, true, false, true, false, true, false, true};
    int best = -1;
    for (int n = int(std::floor(note)) - 2; n <= int(std::ceil(note)) + 2; ++n) {
        if (scale != 0 && !kCMajor[n % 12]) continue;
        if (best < 0 || std::fabs(note - n) < std::fabs(note - best)) best = n;
    }
    return best;
}

// Off-key pitches from 200 to 800 Hz (MIDI 55.3 .. 79.2), each at least 0.15 semitone from a
// tie between two notes of its scale. Every other one is corrected in C major.
struct Sung {
    double note;
    int scale;
};
const Sung kSung[] = {
    {55.30, 0}, {56.62, 1}, {57.78, 0}, {59.35, 1}, {60.40, 0}, {61.62, 1}, {62.25, 0}, {63.70, 1},
    {64.30, 0}, {65.35, 1}, {66.40, 0}, {67.78, 0}, {68.19, 0}, {69.47, 0}, {69.77, 0}, {70.30, 1},
    {71.39, 0}, {72.64, 1}, {73.35, 0}, {74.70, 1}, {75.30, 0}, {76.62, 1}, {77.40, 0}, {78.46, 0},
    {79.24, 0},
};

// Every frame from the second on within 10 cents of the note; `worst` is the largest miss.
bool landsOnTheNote(const std::vector<float>& out, const Sung& sung, double& worst) {
    const double target = hzOfMidi(nearestNote(sung.note, sung.scale));
    worst = 0.0;
    for (std::size_t first = kFrame; first + kFrame <= out.size(); first += kFrame) {
        const double c = cents(framePitch(out, first, target), target);
        if (std::fabs(c) > std::fabs(worst)) worst = c;
    }
    return std::fabs(worst) <= 10.0;
}

// In the sanitizer builds a few of the pitches (the voice code is the same, the probe is slow).
std::vector<Sung> sungPitches() {
    std::vector<Sung> out;
    const std::size_t stride = fulgortest::sanitizedBuild() ? 8 : 1;
    for (std::size_t i = 0; i < std::size(kSung); i += stride) out.push_back(kSung[i]);
    return out;
}

TEST(FormantVowels, SawtoothThroughFormantsLandsOnTheNearestNote) {
    std::ostringstream misses;
    int count = 0, missed = 0;
    for (const Formants& formants : kVowels) {
        for (const Sung& sung : sungPitches()) {
            double worst = 0.0;
            ++count;
            if (landsOnTheNote(corrected(sawtoothVowel(formants, hzOfMidi(sung.note)), sung.scale), sung, worst)) continue;
            ++missed;
            misses << "  /" << formants.vowel << "/ at " << hzOfMidi(sung.note) << " Hz (note " << sung.note
                   << ", scale " << sung.scale << "): " << worst << " cents\n";
        }
    }
    EXPECT_EQ(missed, 0) << missed << " of " << count << " vowels off their note:\n" << misses.str();
}

TEST(FormantVowels, EspeakVowelsLandOnTheNearestNote) {
    FULGOR_REQUIRE_TOOLS("espeak-ng", "sox");
    std::ostringstream misses;
    int count = 0, missed = 0;
    for (const char* phoneme : {"A:", "i:", "u:", "E", "O:"}) {
        const std::vector<float> recording = espeakVowel(phoneme);
        ASSERT_GT(recording.size(), std::size_t(kRate / 2)) << phoneme;
        for (const Sung& sung : sungPitches()) {
            double worst = 0.0;
            ++count;
            if (landsOnTheNote(corrected(steadyVowel(recording, hzOfMidi(sung.note)), sung.scale), sung, worst)) continue;
            ++missed;
            misses << "  [[" << phoneme << "]] at " << hzOfMidi(sung.note) << " Hz (note " << sung.note << ", scale "
                   << sung.scale << "): " << worst << " cents\n";
        }
    }
    EXPECT_EQ(missed, 0) << missed << " of " << count << " vowels off their note:\n" << misses.str();
}

// aubiopitch (YIN, 2048-sample frames) on a sample of the outputs, one file with a gap of
// silence between the vowels: from each vowel's second frame on it reads the scale note within
// 10 cents, as the probe above does.
TEST(FormantVowels, AubioReadsTheSameNotes) {
    FULGOR_REQUIRE_TOOLS("aubiopitch", "sox");
    const std::size_t length = std::size_t(kSeconds * kRate), gap = kRate / 5;
    std::vector<float> all;
    std::vector<double> targets;
    for (const Formants& formants : {kVowels[0], kVowels[1], kVowels[3]}) {
        for (std::size_t i = 0; i < std::size(kSung); i += 3) {
            const Sung& sung = kSung[i];
            const std::vector<float> out = corrected(sawtoothVowel(formants, hzOfMidi(sung.note)), sung.scale);
            all.insert(all.end(), out.begin(), out.end());
            all.insert(all.end(), gap, 0.0f);
            targets.push_back(hzOfMidi(nearestNote(sung.note, sung.scale)));
        }
    }
    const std::string dir = fulgortest::makeTempDir("vowels-aubio");
    ASSERT_TRUE(fulgortest::writeFloat32(dir + "/all.f32", all));
    ASSERT_EQ(fulgortest::runCommand("sox -t f32 -r 48000 -c 1 '" + dir + "/all.f32' '" + dir + "/all.wav' && aubiopitch -i '" +
                                     dir + "/all.wav' -r 48000 -B 2048 -H 2048 -p yin -u Hz > '" + dir + "/pitch.txt'"),
              0);
    std::istringstream lines(fulgortest::readFile(dir + "/pitch.txt"));
    int checked = 0;
    std::ostringstream misses;
    for (double time = 0.0, hz = 0.0; lines >> time >> hz;) {
        // With its window as long as its hop, aubio stamps each frame with its start: keep the
        // frames wholly inside a vowel, from its second on.
        const auto start = std::size_t(std::lround(time * kRate));
        const std::size_t vowel = start / (length + gap), offset = start % (length + gap);
        if (vowel >= targets.size() || offset < kFrame || offset + kFrame > length) continue;
        ++checked;
        const double c = cents(hz, targets[vowel]);
        if (std::fabs(c) > 10.0) misses << "  vowel " << vowel << " at " << time << " s: " << hz << " Hz, " << c << " cents\n";
    }
    EXPECT_GE(checked, int(targets.size()) * 11);
    EXPECT_TRUE(misses.str().empty()) << misses.str();
}

// A voice that steps to the neighbouring semitone, E4 to F4 (and in C major, where both are in
// the scale), is followed there; one halfway across a gap of the scale (C4 to D4 in C major)
// stays on its note.
TEST(FormantVowels, StepsToTheNeighbouringSemitoneAreFollowed) {
    struct Case {
        double from, to;
        int scale;
        double expected;
    };
    for (const Case& c : {Case{64.1, 65.1, 0, 65}, Case{64.1, 65.1, 1, 65}, Case{65.2, 63.9, 0, 64},
                          Case{60.2, 61.0, 1, 60}}) {
        std::vector<float> x(std::size_t(2 * kRate));
        double phase = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double t = double(i) / kRate;
            const double note = t < 0.7 ? c.from : t < 0.75 ? c.from + (c.to - c.from) * (t - 0.7) / 0.05 : c.to;
            phase += 2.0 * std::numbers::pi * hzOfMidi(note) / kRate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h) v += std::sin(h * phase) / h;
            x[i] = float(0.3 * v);
        }
        const std::vector<float> out = corrected(x, c.scale);
        const double target = hzOfMidi(c.expected);
        for (std::size_t first = kRate; first + kFrame <= out.size(); first += kFrame)
            EXPECT_NEAR(cents(framePitch(out, first, target), target), 0.0, 10.0)
                << c.from << " to " << c.to << " in scale " << c.scale << ", at " << double(first) / kRate << " s";
    }
}

}  // namespace
