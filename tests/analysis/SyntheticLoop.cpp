// see SyntheticLoop.h
//
// Implementation notes
// - The pattern is four bars (16 beats) long, rounded to whole frames; a hit on beat b starts at
//   frame round(b * beat frames). Sounds are added into the pattern modulo its length, so the
//   tails of the last bar's hits sound at the start of the next repeat as in a played loop.
// - Sounds: a kick (a sine falling from 160 to 45 Hz), a snare (high-passed noise and a 190 Hz
//   tone), a hi-hat (noise through a second difference), a bass (six harmonics of the chord's
//   root, plucked on every beat) and chords (triads of three-harmonic notes held for the bar).
//   Bass and chord notes read one tabulated period, not a sine call per harmonic and sample.
// - Every random number (noise, velocities) comes from one generator seeded by the recipe, drawn
//   in a fixed order: the same recipe gives the same frames.
#include "SyntheticLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace analysistest {

namespace {

constexpr int kBeats = 16;

struct Hit {
    double beat;
    int sound;  // index into the one-shots
    double pan; // 0 left .. 1 right
};

enum Sound { Kick, Snare, Hat };

// One-shot drum sounds at the given rate, mono.
struct DrumKit {
    std::vector<float> sound[3];

    DrumKit(unsigned rate, std::mt19937& random) {
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const double dt = 1.0 / rate;
        sound[Kick].resize(std::size_t(0.35 * rate));
        double phase = 0.0;
        for (std::size_t i = 0; i < sound[Kick].size(); ++i) {
            const double t = double(i) * dt;
            phase += 2.0 * std::numbers::pi * (45.0 + 115.0 * std::exp(-t / 0.03)) * dt;
            sound[Kick][i] = float(0.5 * envelope(t, 0.001, 0.09, 0.35) * std::sin(phase));
        }
        sound[Snare].resize(std::size_t(0.18 * rate));
        float previous = 0.0f, highpassed = 0.0f;
        for (std::size_t i = 0; i < sound[Snare].size(); ++i) {
            const double t = double(i) * dt;
            const float x = noise(random);
            highpassed = 0.9f * (highpassed + x - previous);
            previous = x;
            const double tone = 0.5 * std::sin(2.0 * std::numbers::pi * 190.0 * t);
            sound[Snare][i] = float(0.25 * envelope(t, 0.001, 0.05, 0.18) * (highpassed + tone));
        }
        sound[Hat].resize(std::size_t(0.05 * rate));
        float x1 = 0.0f, x2 = 0.0f;
        for (std::size_t i = 0; i < sound[Hat].size(); ++i) {
            const double t = double(i) * dt;
            const float x = noise(random);
            const float edge = 0.25f * (x - 2.0f * x1 + x2);
            x2 = x1;
            x1 = x;
            sound[Hat][i] = float(0.12 * envelope(t, 0.0005, 0.012, 0.05) * edge);
        }
    }

    // Attack, exponential decay and a short fade before the end.
    static double envelope(double t, double attack, double decay, double length) {
        const double rise = std::min(1.0, t / attack);
        const double fade = std::min(1.0, (length - t) / 0.01);
        return rise * std::exp(-t / decay) * std::max(0.0, fade);
    }
};

std::vector<Hit> drumHits(Drums drums) {
    std::vector<Hit> hits;
    for (int bar = 0; bar < kBeats / 4; ++bar) {
        const double b = 4.0 * bar;
        switch (drums) {
        case Drums::FourOnTheFloor:
            for (int k = 0; k < 4; ++k) hits.push_back({b + k, Kick, 0.5});
            hits.push_back({b + 1, Snare, 0.45});
            hits.push_back({b + 3, Snare, 0.45});
            for (double h : {0.5, 1.5, 2.5, 3.5}) hits.push_back({b + h, Hat, 0.65});
            break;
        case Drums::Backbeat:
            for (double k : {0.0, 2.0, 2.5}) hits.push_back({b + k, Kick, 0.5});
            hits.push_back({b + 1, Snare, 0.45});
            hits.push_back({b + 3, Snare, 0.45});
            for (int h = 0; h < 8; ++h) hits.push_back({b + 0.5 * h, Hat, 0.65});
            break;
        case Drums::KickOnOneAndThree:
            hits.push_back({b, Kick, 0.5});
            hits.push_back({b + 2, Kick, 0.5});
            break;
        }
    }
    return hits;
}

class PatternWriter {
public:
    explicit PatternWriter(std::vector<float>& stereo) : pattern(stereo), frames(stereo.size() / 2) {}

    void add(std::size_t start, const std::vector<float>& sound, double gain, double pan) {
        const float left = float(gain * (1.0 - pan) * 2.0), right = float(gain * pan * 2.0);
        std::size_t at = start % frames;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            pattern[2 * at] += left * sound[i];
            pattern[2 * at + 1] += right * sound[i];
            if (++at == frames) at = 0;
        }
    }

    // Harmonics 1..count of hz at amplitude / h, under an attack and an exponential decay
    // (decay 0: held), faded out over the last 10 ms of the length. One period of the note is
    // tabulated and read with linear interpolation.
    void addNote(std::size_t start, std::size_t length, double hz, int harmonics, double amplitude, double attack,
                 double decay, double pan, unsigned rate) {
        constexpr std::size_t kTable = 2048;
        std::vector<float> period(kTable + 1);
        for (std::size_t i = 0; i <= kTable; ++i) {
            double v = 0.0;
            for (int h = 1; h <= harmonics && h * hz < 0.45 * rate; ++h)
                v += amplitude / h * std::sin(2.0 * std::numbers::pi * h * double(i) / kTable);
            period[i] = float(v);
        }
        const double step = hz / rate * kTable;
        const float left = float((1.0 - pan) * 2.0), right = float(pan * 2.0);
        double phase = 0.0, rise = 0.0;
        const double riseStep = 1.0 / (attack * rate), fall = decay > 0.0 ? std::exp(-1.0 / (decay * rate)) : 1.0;
        double level = 1.0;
        std::size_t to = start % frames;
        for (std::size_t i = 0; i < length; ++i) {
            const auto at = std::size_t(phase);
            const double frac = phase - double(at);
            const double v = period[at] + frac * (period[at + 1] - period[at]);
            const double fade = std::min(1.0, double(length - i) / (0.01 * rate));
            const float out = float(v * std::min(1.0, rise) * level * fade);
            pattern[2 * to] += left * out;
            pattern[2 * to + 1] += right * out;
            if (++to == frames) to = 0;
            phase += step;
            if (phase >= double(kTable)) phase -= double(kTable);
            rise += riseStep;
            level *= fall;
        }
    }

private:
    std::vector<float>& pattern;
    std::size_t frames;
};

// I, vi, IV, V in the key: root offsets in semitones and whether the triad is minor.
constexpr int kChordRoots[4] = {0, 9, 5, 7};
constexpr bool kChordMinor[4] = {false, true, false, false};

void addBassAndChords(PatternWriter& writer, const LoopRecipe& recipe, double beatFrames, unsigned rate) {
    for (int bar = 0; bar < 4; ++bar) {
        const int root = recipe.tonic + kChordRoots[bar];
        const double rootHz = 55.0 * std::exp2(double(root % 12) / 12.0);  // from A1
        for (int beat = 0; beat < 4; ++beat) {
            const auto start = std::size_t(std::lround((4 * bar + beat) * beatFrames));
            writer.addNote(start, std::size_t(0.9 * beatFrames), rootHz, 6, 0.22, 0.004, 0.25, 0.5, rate);
        }
        const int third = kChordMinor[bar] ? 3 : 4;
        for (int interval : {0, third, 7}) {
            const double hz = 220.0 * std::exp2(double((root % 12) + interval) / 12.0);  // from A3
            const auto start = std::size_t(std::lround(4 * bar * beatFrames));
            writer.addNote(start, std::size_t(3.95 * beatFrames), hz, 3, 0.05, 0.03, 0.0, interval == third ? 0.3 : 0.6,
                           rate);
        }
    }
}

}  // namespace

SyntheticLoop::SyntheticLoop(const LoopRecipe& recipe, unsigned samplerate) : rate(samplerate) {
    std::mt19937 random(recipe.seed);
    const double beatFrames = 60.0 / recipe.bpm * rate;
    pattern.assign(2 * std::size_t(std::lround(kBeats * beatFrames)), 0.0f);
    leadInFrames = std::size_t(std::lround(recipe.leadInSeconds * rate));

    const DrumKit kit(rate, random);
    PatternWriter writer(pattern);
    std::uniform_real_distribution<double> velocity(0.9, 1.0);
    for (const Hit& hit : drumHits(recipe.drums))
        writer.add(std::size_t(std::lround(hit.beat * beatFrames)), kit.sound[hit.sound], velocity(random), hit.pan);
    if (recipe.bassAndChords) addBassAndChords(writer, recipe, beatFrames, rate);

    float peak = 0.0f;
    for (float v : pattern) peak = std::max(peak, std::fabs(v));
    const float scale = float(std::pow(10.0, recipe.peakDb / 20.0)) / peak;
    for (float& v : pattern) v *= scale;
}

double SyntheticLoop::tempo() const { return 60.0 * kBeats * rate / double(pattern.size() / 2); }

double SyntheticLoop::firstDownbeatMs() const { return 1000.0 * double(leadInFrames) / rate; }

// Silence until the lead-in is over, then the pattern in runs up to its end.
void SyntheticLoop::render(float* stereo, std::size_t frames) {
    const std::size_t length = pattern.size() / 2;
    std::size_t i = 0;
    for (; i < frames && position < leadInFrames; ++i, ++position) stereo[2 * i] = stereo[2 * i + 1] = 0.0f;
    while (i < frames) {
        const std::size_t at = (position - leadInFrames) % length;
        const std::size_t run = std::min(frames - i, length - at);
        std::copy_n(pattern.begin() + std::ptrdiff_t(2 * at), 2 * run, stereo + 2 * i);
        i += run;
        position += run;
    }
}

std::unique_ptr<Fulgor::Analyzer> analyseLoop(const LoopRecipe& recipe, unsigned rate, double seconds) {
    SyntheticLoop loop(recipe, rate);
    return analyseStream([&loop](float* stereo, std::size_t frames) { loop.render(stereo, frames); }, rate, seconds);
}

}  // namespace analysistest
