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
//   The kick-and-hats loops have sounds of their own, like those sox makes with `synth` and
//   `fade h`: a plain 55 Hz sine kick with a soft attack and no pitch fall, with an optional
//   click (a 4 ms burst of noise), and a 40 ms hat of high-passed noise at a given share of the
//   kick's peak. The clap is bright: three bursts of noise 10 ms apart and a short tail, through
//   two high-passes at 1.2 kHz, so that it has no body below about 1 kHz.
// - Plucks: one note of the bar's chord a beat (root, third, fifth, octave), A4 and up, each
//   decaying within the beat. A pickup sounds in the lead-in, before the pattern's first hit.
// - The small room is a Schroeder reverb for each side (four combs, two all-passes, about 0.4 s)
//   run round the pattern twice, so that its tail wraps into the next repeat as the hits' do.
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
    double gain = 1.0;
};

enum Sound { Kick, Snare, Hat, SineKick, HatOverSineKick, Clap, ClosedHat, Shaker, kSounds };

// The shape of the kit's sounds and how they are played. The defaults are the fixed kit; a
// recipe's soundSeed draws every value (drawKit).
struct KitShape {
    double kickHigh = 160.0, kickLow = 45.0, kickFall = 0.03;  // Hz, Hz, s
    double kickDecay = 0.09, kickLength = 0.35;
    double snareTone = 190.0, snareToneShare = 0.5, snareDecay = 0.05, snareLength = 0.18;
    float snareHighPass = 0.9f;  // the one-pole high-pass's coefficient: higher is brighter
    double hatDecay = 0.012, hatLength = 0.05;
    float hatEdge = 1.0f;        // share of the second difference (bright); the rest a first difference
    double clapHz = 1200.0, clapSpacing = 0.01, clapTail = 0.06, clapRise = 0.021;
    double level[kSounds] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // per sound, over each hit's gain
    double swing = 0.0;      // beats an off-beat eighth is late (a sixteenth half of it)
    double driftMs = 0.0;    // the spread of each hit's timing (but the first downbeat's)
    bool fill = false;       // snares on the last three sixteenths of the fourth bar
};

// Draws from a generator: uniform in low .. high, or uniform in the logarithm (for decays,
// levels and frequencies, whose ratios matter).
struct Draws {
    std::mt19937& draw;
    double uniform(double low, double high) { return std::uniform_real_distribution<double>(low, high)(draw); }
    double logUniform(double low, double high) { return std::exp(uniform(std::log(low), std::log(high))); }
};

// Each drum's timbre, level, tuning and decay, the swing, the drift and the fill, drawn from the
// seed: kicks from a short high click to a long low boom, snares from a tight crack to a loose
// body, hats from closed to open and from bright to dull, claps from thin to full, each drum's
// level from about half to about one and a half of the fixed kit's.
KitShape drawKit(unsigned seed) {
    std::mt19937 draw(seed);
    Draws d{draw};
    KitShape k;
    k.kickHigh = d.uniform(90.0, 230.0);
    k.kickLow = d.uniform(38.0, 70.0);
    k.kickFall = d.logUniform(0.012, 0.07);
    k.kickDecay = d.logUniform(0.05, 0.2);
    k.kickLength = std::min(0.6, std::max(0.2, 4.0 * k.kickDecay));
    k.snareTone = d.uniform(140.0, 280.0);
    k.snareToneShare = d.uniform(0.15, 0.9);
    k.snareDecay = d.logUniform(0.025, 0.12);
    k.snareLength = std::min(0.4, std::max(0.12, 3.5 * k.snareDecay));
    k.snareHighPass = float(d.uniform(0.75, 0.97));
    k.hatDecay = d.logUniform(0.005, 0.09);  // closed to open
    k.hatLength = std::min(0.45, std::max(0.04, 5.0 * k.hatDecay));
    k.hatEdge = float(d.uniform(0.3, 1.0));
    k.clapHz = d.logUniform(600.0, 2200.0);
    k.clapSpacing = d.uniform(0.006, 0.015);
    k.clapTail = d.logUniform(0.03, 0.12);
    k.clapRise = 2.0 * k.clapSpacing + 0.001;
    k.level[Kick] = d.uniform(0.55, 1.3);
    k.level[Snare] = d.uniform(0.5, 1.4);
    k.level[Hat] = d.logUniform(0.4, 1.8);
    k.level[Clap] = d.uniform(0.55, 1.4);
    k.swing = d.uniform(0.0, 1.0) < 0.4 ? d.uniform(0.03, 0.12) : 0.0;
    k.driftMs = d.uniform(0.0, 4.0);
    k.fill = d.uniform(0.0, 1.0) < 0.5;
    return k;
}

// One-shot drum sounds at the given rate, mono.
struct DrumKit {
    std::vector<float> sound[kSounds];

    DrumKit(unsigned rate, std::mt19937& random, const KitShape& k = {}) {
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const double dt = 1.0 / rate;
        sound[Kick].resize(std::size_t(k.kickLength * rate));
        double phase = 0.0;
        for (std::size_t i = 0; i < sound[Kick].size(); ++i) {
            const double t = double(i) * dt;
            phase += 2.0 * std::numbers::pi * (k.kickLow + (k.kickHigh - k.kickLow) * std::exp(-t / k.kickFall)) * dt;
            sound[Kick][i] = float(0.5 * envelope(t, 0.001, k.kickDecay, k.kickLength) * std::sin(phase));
        }
        sound[Snare].resize(std::size_t(k.snareLength * rate));
        float previous = 0.0f, highpassed = 0.0f;
        for (std::size_t i = 0; i < sound[Snare].size(); ++i) {
            const double t = double(i) * dt;
            const float x = noise(random);
            highpassed = k.snareHighPass * (highpassed + x - previous);
            previous = x;
            const double tone = k.snareToneShare * std::sin(2.0 * std::numbers::pi * k.snareTone * t);
            sound[Snare][i] = float(0.25 * envelope(t, 0.001, k.snareDecay, k.snareLength) * (highpassed + tone));
        }
        sound[Hat].resize(std::size_t(k.hatLength * rate));
        float x1 = 0.0f, x2 = 0.0f;
        for (std::size_t i = 0; i < sound[Hat].size(); ++i) {
            const double t = double(i) * dt;
            const float x = noise(random);
            const float edge = k.hatEdge >= 1.0f
                                   ? 0.25f * (x - 2.0f * x1 + x2)
                                   : 0.25f * (k.hatEdge * (x - 2.0f * x1 + x2) + (1.0f - k.hatEdge) * 1.5f * (x - x1));
            x2 = x1;
            x1 = x;
            sound[Hat][i] = float(0.12 * envelope(t, 0.0005, k.hatDecay, k.hatLength) * edge);
        }
    }

    // The sounds of the kick-and-hats loops, drawn after the rest of the kit so that the other
    // loops keep their frames. Both are shaped as a half sine in and out: the kick 300 ms of
    // 55 Hz (in over 5 ms, out over the last 250 ms), the hat 40 ms of white noise through a
    // high-pass at hatHighPassHz (in over 1 ms, out over the last 35 ms), its peak hatLevel of the
    // kick's.
    // The click is 4 ms of noise through a 1.5 kHz high-pass, 0.6 of the kick's peak.
    void addSineKickAndHat(const LoopRecipe& recipe, unsigned rate, std::mt19937& random) {
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float>& kick = sound[SineKick];
        kick.resize(std::size_t(0.3 * rate));
        for (std::size_t i = 0; i < kick.size(); ++i)
            kick[i] = float(halfSineFades(i, kick.size(), 0.005 * rate, 0.25 * rate) *
                            std::sin(2.0 * std::numbers::pi * 55.0 * double(i) / rate));
        if (recipe.kickClick) {
            std::vector<float> click = highPassedNoise(std::size_t(0.004 * rate), 1500.0, rate, random);
            for (std::size_t i = 0; i < click.size(); ++i)
                kick[i] += 0.6f * float(halfSineFades(i, click.size(), 0.0002 * rate, 0.003 * rate)) * click[i];
        }
        std::vector<float>& hat = sound[HatOverSineKick];
        hat = highPassedNoise(std::size_t(0.04 * rate), recipe.hatHighPassHz, rate, random);
        for (std::size_t i = 0; i < hat.size(); ++i)
            hat[i] *= float(halfSineFades(i, hat.size(), 0.001 * rate, 0.035 * rate));
        scalePeak(kick, 0.5f);
        scalePeak(hat, 0.5f * float(recipe.hatLevel));
    }

    // Three bursts 10 ms apart (each rising in 1 ms, decaying by 6 ms) and a tail decaying by
    // 60 ms, 0.2 s in all, through two 1.2 kHz high-passes; drawn after the rest of the kit.
    void addClap(unsigned rate, std::mt19937& random, const KitShape& k = {}) {
        std::vector<float>& clap = sound[Clap];
        clap = highPass(highPassedNoise(std::size_t(0.2 * rate), k.clapHz, rate, random), k.clapHz, rate);
        const double last = 2.0 * k.clapSpacing;
        for (std::size_t i = 0; i < clap.size(); ++i) {
            const double t = double(i) / rate;
            double shape = 0.6 * std::exp(-std::max(0.0, t - last) / k.clapTail) * std::min(1.0, t / k.clapRise);
            for (double burst : {0.0, k.clapSpacing, last})
                if (t >= burst) shape = std::max(shape, std::min(1.0, (t - burst) / 0.001) * std::exp(-(t - burst) / 0.006));
            clap[i] *= float(shape * std::min(1.0, (0.2 - t) / 0.01));
        }
        scalePeak(clap, 0.4f);
    }

    // A half sine rising over `in` samples and falling over the last `out` samples of `length`.
    static double halfSineFades(std::size_t i, std::size_t length, double in, double out) {
        const double t = double(i), left = double(length - i);
        const double rise = t < in ? 0.5 - 0.5 * std::cos(std::numbers::pi * t / in) : 1.0;
        const double fall = left < out ? 0.5 - 0.5 * std::cos(std::numbers::pi * left / out) : 1.0;
        return rise * fall;
    }

    // Uniform white noise through the cookbook's two-pole high-pass (Q 0.707).
    static std::vector<float> highPassedNoise(std::size_t length, double hz, unsigned rate, std::mt19937& random) {
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<double> white(length);
        for (double& v : white) v = noise(random);
        return highPass(white, hz, rate);
    }

    // The cookbook's two-pole high-pass (Q 0.707).
    template <typename Sample>
    static std::vector<float> highPass(const std::vector<Sample>& signal, double hz, unsigned rate) {
        const double w = 2.0 * std::numbers::pi * hz / rate, alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w);
        const double a0 = 1.0 + alpha, b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, a1 = -2.0 * c / a0;
        const double a2 = (1.0 - alpha) / a0;
        std::vector<float> out(signal.size());
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            const double x = double(signal[i]);
            const double y = b0 * x + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            out[i] = float(y);
        }
        return out;
    }

    static void scalePeak(std::vector<float>& sound, float peak) {
        float largest = 0.0f;
        for (float v : sound) largest = std::max(largest, std::fabs(v));
        for (float& v : sound) v *= peak / largest;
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
        case Drums::KickAndHats:
            for (int k = 0; k < 4; ++k) {
                hits.push_back({b + k, SineKick, 0.5});
                hits.push_back({b + k + 0.5, HatOverSineKick, 0.5});
            }
            break;
        case Drums::KickHatsAndClap:
            for (int k = 0; k < 4; ++k) {
                hits.push_back({b + k, SineKick, 0.5});
                hits.push_back({b + k + 0.5, HatOverSineKick, 0.5});
            }
            hits.push_back({b + 1, Clap, 0.45});
            hits.push_back({b + 3, Clap, 0.45});
            break;
        case Drums::HalfTime:
            hits.push_back({b, Kick, 0.5});
            hits.push_back({b + 2, Snare, 0.45});
            for (int h = 0; h < 8; ++h) hits.push_back({b + 0.5 * h, Hat, 0.65});
            break;
        case Drums::Breakbeat:
            for (double k : {0.0, 1.75, 2.5}) hits.push_back({b + k, Kick, 0.5});
            hits.push_back({b + 1, Snare, 0.45});
            hits.push_back({b + 3, Snare, 0.45});
            hits.push_back({b + 3.75, Snare, 0.45, 0.3});  // ghost note
            for (int h = 0; h < 8; ++h) hits.push_back({b + 0.5 * h, Hat, 0.65});
            break;
        case Drums::HatsAndClap:
            hits.push_back({b + 1, Clap, 0.45});
            hits.push_back({b + 3, Clap, 0.45});
            for (int h = 0; h < 8; ++h) hits.push_back({b + 0.5 * h, Hat, 0.65});
            break;
        case Drums::KickAndClap:
            hits.push_back({b, Kick, 0.5});
            hits.push_back({b + 2, Kick, 0.5});
            hits.push_back({b + 1, Clap, 0.45});
            hits.push_back({b + 3, Clap, 0.45});
            break;
        case Drums::HipHop:
            for (double k : {0.0, 1.5, 2.5}) hits.push_back({b + k, Kick, 0.5});
            hits.push_back({b + 1, Snare, 0.45});
            hits.push_back({b + 3, Snare, 0.45});
            for (int h = 0; h < 8; ++h) hits.push_back({b + 0.5 * h, Hat, 0.65});
            break;
        case Drums::None:
            break;
        }
    }
    return hits;
}

// The lead-in's hits, in beats before the first downbeat.
std::vector<Hit> pickupHits(Pickup pickup) {
    switch (pickup) {
    case Pickup::Snare:
        return {{-1.0, Snare, 0.45}};
    case Pickup::TwoSnares:
        return {{-1.0, Snare, 0.45}, {-0.5, Snare, 0.45}};
    case Pickup::SoftHat:
        return {{-1.0, Hat, 0.65, 0.6}};
    case Pickup::None:
        break;
    }
    return {};
}

// Adds sounds into an interleaved stereo buffer. A wrapping buffer (the repeated pattern) takes
// the part of a sound past its end at its start; a plain one (the lead-in) drops it.
class PatternWriter {
public:
    explicit PatternWriter(std::vector<float>& stereo, bool wrapping = true)
        : pattern(stereo), frames(stereo.size() / 2), wraps(wrapping) {}

    void add(std::size_t start, const std::vector<float>& sound, double gain, double pan) {
        const float left = float(gain * (1.0 - pan) * 2.0), right = float(gain * pan * 2.0);
        std::size_t at = start % frames;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            pattern[2 * at] += left * sound[i];
            pattern[2 * at + 1] += right * sound[i];
            if (++at == frames) {
                if (!wraps) return;
                at = 0;
            }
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
    bool wraps;
};

// I, vi, IV, V in the key: root offsets in semitones and whether the triad is minor.
constexpr int kChordRoots[4] = {0, 9, 5, 7};
constexpr bool kChordMinor[4] = {false, true, false, false};

void addBassAndChords(PatternWriter& writer, const LoopRecipe& recipe, double beatFrames, unsigned rate) {
    for (int bar = 0; bar < 4; ++bar) {
        const int root = recipe.tonic + kChordRoots[bar];
        const double rootHz = 55.0 * std::exp2(double(root % 12) / 12.0);  // from A1
        for (int beat = 0; beat < (recipe.bassOncePerBar ? 1 : 4); ++beat) {
            const auto start = std::size_t(std::lround((4 * bar + beat) * beatFrames));
            const double length = recipe.bassOncePerBar ? 3.9 : 0.9;
            writer.addNote(start, std::size_t(length * beatFrames), rootHz, 6, 0.22, 0.004, 0.25 * length / 0.9, 0.5,
                           rate);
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

// One note of the bar's chord on each beat, from A4 up: root, third, fifth, octave.
void addPlucks(PatternWriter& writer, const LoopRecipe& recipe, double beatFrames, unsigned rate) {
    for (int bar = 0; bar < 4; ++bar) {
        const int root = (recipe.tonic + kChordRoots[bar]) % 12;
        const int tones[4] = {0, kChordMinor[bar] ? 3 : 4, 7, 12};
        for (int beat = 0; beat < 4; ++beat) {
            const double hz = 440.0 * std::exp2(double(root + tones[beat]) / 12.0);
            const auto start = std::size_t(std::lround((4 * bar + beat) * beatFrames));
            writer.addNote(start, std::size_t(0.95 * beatFrames), hz, 4, 0.08, 0.002, 0.12, beat % 2 ? 0.35 : 0.65,
                           rate);
        }
    }
}

// A small room: for each side, four parallel feedback combs (delays of 30 to 44 ms, the right
// side's 0.5 ms longer, decaying 60 dB in 0.4 s) and two all-passes over the mid signal, added
// at the dry level. The two sides' rooms differ as a stereo room's do. The pattern runs through
// twice and the second pass is kept, so the tail of its end sounds at its start as in the
// repeated loop.
struct Delay {
    std::vector<float> line;
    std::size_t at = 0;
    float gain = 0.0f;
    float& slot() { return line[at]; }
    void advance() { at = at + 1 == line.size() ? 0 : at + 1; }
};

class RoomSide {
public:
    RoomSide(unsigned rate, double spreadMs) {
        constexpr double kCombMs[4] = {29.7, 37.1, 41.1, 43.7}, kAllpassMs[2] = {5.0, 1.7};
        constexpr double decay = 0.4;  // seconds to fall 60 dB
        for (double ms : kCombMs)
            combs.push_back({std::vector<float>(std::size_t((ms + spreadMs) * 1e-3 * rate)), 0,
                             float(std::pow(10.0, -3.0 * (ms + spreadMs) * 1e-3 / decay))});
        for (double ms : kAllpassMs)
            allpasses.push_back({std::vector<float>(std::size_t(ms * 1e-3 * rate)), 0, 0.7f});
    }

    float next(float in) {
        float sum = 0.0f;
        for (Delay& comb : combs) {
            const float out = comb.slot();
            comb.slot() = in + comb.gain * out;
            comb.advance();
            sum += out;
        }
        float y = 0.25f * sum;
        for (Delay& allpass : allpasses) {
            const float delayed = allpass.slot();
            const float v = y + allpass.gain * delayed;
            allpass.slot() = v;
            allpass.advance();
            y = delayed - allpass.gain * v;
        }
        return y;
    }

private:
    std::vector<Delay> combs, allpasses;
};

void addSmallRoom(std::vector<float>& pattern, unsigned rate) {
    RoomSide left(rate, 0.0), right(rate, 0.5);
    const std::size_t frames = pattern.size() / 2;
    std::vector<float> wet(2 * frames);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float in = 0.5f * (pattern[2 * i] + pattern[2 * i + 1]);
            wet[2 * i] = left.next(in);
            wet[2 * i + 1] = right.next(in);
        }
    }
    for (std::size_t i = 0; i < 2 * frames; ++i) pattern[i] += wet[i];
}

// A position in beats, swung: an off-beat eighth late by `swing` beats, an off-beat sixteenth by
// half of it.
double swung(double beat, double swing) {
    const double part = beat - std::floor(beat);
    if (std::fabs(part - 0.5) < 1e-9) return beat + swing;
    if (std::fabs(part - 0.25) < 1e-9 || std::fabs(part - 0.75) < 1e-9) return beat + 0.5 * swing;
    return beat;
}

// A drawn kit played: the fill added, the off-beats swung, every hit but the first downbeat
// drifted by up to 2.5 times the kit's spread, from a generator of its own.
void playHits(std::vector<Hit>& hits, const KitShape& shape, const LoopRecipe& recipe, double beatMs) {
    const bool minimalKit = recipe.drums == Drums::KickAndHats || recipe.drums == Drums::KickHatsAndClap;
    if (shape.fill && recipe.drums != Drums::None && !minimalKit)
        for (double at : {15.25, 15.5, 15.75}) hits.push_back({at, Snare, 0.45, 0.35 + (at - 15.0)});
    std::mt19937 draw(recipe.soundSeed + 1u);
    std::normal_distribution<double> drift(0.0, std::max(1e-9, shape.driftMs));
    for (Hit& hit : hits) {
        hit.beat = swung(hit.beat, shape.swing);
        if (hit.beat == 0.0) continue;
        const double ms = std::clamp(drift(draw), -2.5 * shape.driftMs, 2.5 * shape.driftMs);
        hit.beat += ms / beatMs;
    }
}

// Hip-hop's eighths swing in every song: the fixed kit's by 0.14 of a beat, a drawn one's from
// 0.1 to 0.17 (a triplet feel is 1/6), from a generator of its own.
double hipHopSwing(unsigned soundSeed) {
    if (soundSeed == 0) return 0.14;
    std::seed_seq place{soundSeed, 2u};
    std::mt19937 draw(place);
    return std::uniform_real_distribution<double>(0.1, 0.17)(draw);
}

// The layers over the drums (LoopRecipe::layers), drawn from the song's seed.
struct Layers {
    bool plucks = false;    // a plucked note of random pitch (of the bar's chord) on every eighth
    bool arpeggio = false;  // the bar's chord rising note by note on every sixteenth
    bool shaker = false;    // noise on every sixteenth, the off-beat sixteenths softer
    enum class Hats { AsPlayed, OpenOverSixteenths, EveryEighth } hats = Hats::AsPlayed;
    double pluckLevel = 0.0, pluckDecay = 0.0, arpeggioLevel = 0.0, arpeggioDecay = 0.0;
    double shakerHz = 0.0, shakerAttack = 0.0, shakerDecay = 0.0, shakerSoft = 0.0;
    double closedHatLevel = 0.0;  // the closed hats' gain over the kit's hat level
};

Layers drawLayers(unsigned soundSeed, Drums drums) {
    std::seed_seq place{soundSeed, 3u};
    std::mt19937 draw(place);
    Draws d{draw};
    Layers l;
    const double melodic = d.uniform(0.0, 3.0);  // plucks, an arpeggio, or both
    l.plucks = melodic < 1.0 || melodic >= 2.0;
    l.arpeggio = melodic >= 1.0;
    l.shaker = d.uniform(0.0, 1.0) < 0.5;
    const double hats = d.uniform(0.0, 3.0);
    if (drums == Drums::FourOnTheFloor)
        l.hats = hats < 1.0 ? Layers::Hats::AsPlayed : hats < 2.0 ? Layers::Hats::OpenOverSixteenths : Layers::Hats::EveryEighth;
    l.pluckLevel = d.logUniform(0.04, 0.16);
    l.pluckDecay = d.logUniform(0.05, 0.25);
    l.arpeggioLevel = d.logUniform(0.03, 0.1);
    l.arpeggioDecay = d.logUniform(0.03, 0.1);
    l.shakerHz = d.uniform(3000.0, 7000.0);
    l.shakerAttack = d.uniform(0.004, 0.015);
    l.shakerDecay = d.logUniform(0.015, 0.05);
    l.shakerSoft = d.uniform(0.4, 0.9);
    l.closedHatLevel = d.uniform(0.25, 0.6);
    return l;
}

// The closed hat and the shaker of the layers, from the layers' own generator: a closed hat of
// 40 ms (high-passed noise at 7 kHz, decaying by 8 ms), and a shaker of 90 ms (noise high-passed
// at its band, rising over its attack and decaying).
void addLayerSounds(DrumKit& kit, const Layers& layers, unsigned soundSeed, unsigned rate) {
    std::seed_seq place{soundSeed, 4u};
    std::mt19937 random(place);
    std::vector<float>& hat = kit.sound[ClosedHat];
    hat = DrumKit::highPassedNoise(std::size_t(0.04 * rate), 7000.0, rate, random);
    for (std::size_t i = 0; i < hat.size(); ++i)
        hat[i] *= float(DrumKit::envelope(double(i) / rate, 0.0005, 0.008, 0.04));
    DrumKit::scalePeak(hat, 0.12f);
    std::vector<float>& shaker = kit.sound[Shaker];
    shaker = DrumKit::highPassedNoise(std::size_t(0.09 * rate), layers.shakerHz, rate, random);
    for (std::size_t i = 0; i < shaker.size(); ++i)
        shaker[i] *= float(DrumKit::envelope(double(i) / rate, layers.shakerAttack, layers.shakerDecay, 0.09));
    DrumKit::scalePeak(shaker, 0.08f);
}

// The hats of four-on-the-floor as the layers play them: the kit's hat on the off-beats over
// soft closed hats on the other sixteenths, or closed hats on every eighth at one level.
void replaceHats(std::vector<Hit>& hits, const Layers& layers) {
    if (layers.hats == Layers::Hats::AsPlayed) return;
    std::erase_if(hits, [](const Hit& hit) { return hit.sound == Hat; });
    for (int beat = 0; beat < kBeats; ++beat) {
        if (layers.hats == Layers::Hats::OpenOverSixteenths) {
            hits.push_back({beat + 0.5, Hat, 0.65});
            for (double part : {0.0, 0.25, 0.75}) hits.push_back({beat + part, ClosedHat, 0.6, layers.closedHatLevel});
        } else {
            for (double part : {0.0, 0.5}) hits.push_back({beat + part, ClosedHat, 0.65});
        }
    }
}

// The shaker on every sixteenth, swung as the drums are.
void addShaker(std::vector<Hit>& hits, const Layers& layers) {
    if (!layers.shaker) return;
    for (int sixteenth = 0; sixteenth < 4 * kBeats; ++sixteenth)
        hits.push_back({0.25 * sixteenth, Shaker, 0.4, sixteenth % 2 == 0 ? 1.0 : layers.shakerSoft});
}

// The melodic layers: on every eighth a plucked note of the bar's chord at a random pitch from
// A4 up (root, third, fifth, an octave up), and on every sixteenth the chord rising note by note
// from A4 over two octaves; swung as the drums are. The pitches come from a generator of their own.
void addMelodicLayers(PatternWriter& writer, const LoopRecipe& recipe, const Layers& layers, double swing,
                      double beatFrames, unsigned rate) {
    std::seed_seq place{recipe.soundSeed, 5u};
    std::mt19937 draw(place);
    for (int bar = 0; bar < 4; ++bar) {
        const int root = (recipe.tonic + kChordRoots[bar]) % 12;
        const int tones[6] = {0, kChordMinor[bar] ? 3 : 4, 7, 12, kChordMinor[bar] ? 15 : 16, 19};
        const auto at = [&](double beat) { return std::size_t(std::lround(swung(beat, swing) * beatFrames)); };
        for (int eighth = 0; layers.plucks && eighth < 8; ++eighth) {
            const int tone = tones[std::uniform_int_distribution<int>(0, 3)(draw)];
            writer.addNote(at(4 * bar + 0.5 * eighth), std::size_t(0.48 * beatFrames), 440.0 * std::exp2((root + tone) / 12.0),
                           4, layers.pluckLevel, 0.002, layers.pluckDecay, eighth % 2 ? 0.3 : 0.7, rate);
        }
        for (int sixteenth = 0; layers.arpeggio && sixteenth < 16; ++sixteenth) {
            const int tone = tones[sixteenth % 6];
            writer.addNote(at(4 * bar + 0.25 * sixteenth), std::size_t(0.24 * beatFrames),
                           440.0 * std::exp2((root + tone) / 12.0), 6, layers.arpeggioLevel, 0.001, layers.arpeggioDecay,
                           0.5, rate);
        }
    }
}

}  // namespace

SyntheticLoop::SyntheticLoop(const LoopRecipe& recipe, unsigned samplerate) : rate(samplerate) {
    std::mt19937 random(recipe.seed);
    const double beatFrames = 60.0 / recipe.bpm * rate;
    pattern.assign(2 * std::size_t(std::lround(kBeats * beatFrames)), 0.0f);
    leadInFrames = std::size_t(std::lround(recipe.leadInSeconds * rate));

    KitShape shape = recipe.soundSeed != 0 ? drawKit(recipe.soundSeed) : KitShape{};
    if (recipe.drums == Drums::HipHop) shape.swing = hipHopSwing(recipe.soundSeed);
    DrumKit kit(rate, random, shape);
    const bool sineKick = recipe.drums == Drums::KickAndHats || recipe.drums == Drums::KickHatsAndClap;
    if (sineKick) kit.addSineKickAndHat(recipe, rate, random);
    if (recipe.drums == Drums::HatsAndClap || recipe.drums == Drums::KickAndClap ||
        recipe.drums == Drums::KickHatsAndClap)
        kit.addClap(rate, random, shape);
    const bool layered = recipe.layers && recipe.soundSeed != 0 && recipe.bassAndChords;
    const Layers layers = layered ? drawLayers(recipe.soundSeed, recipe.drums) : Layers{};
    if (layered) addLayerSounds(kit, layers, recipe.soundSeed, rate);
    PatternWriter writer(pattern);
    std::uniform_real_distribution<double> velocity(0.9, 1.0);
    std::vector<Hit> hits = drumHits(recipe.drums);
    if (layered) {
        replaceHats(hits, layers);
        addShaker(hits, layers);
    }
    if (recipe.soundSeed != 0)
        playHits(hits, shape, recipe, 1000.0 * beatFrames / rate);
    else
        for (Hit& hit : hits) hit.beat = swung(hit.beat, shape.swing);
    for (const Hit& hit : hits)
        writer.add(std::size_t(std::lround(hit.beat * beatFrames)), kit.sound[hit.sound],
                   hit.gain * velocity(random) * shape.level[hit.sound], hit.pan);
    if (recipe.bassAndChords) addBassAndChords(writer, recipe, beatFrames, rate);
    if (recipe.plucks) addPlucks(writer, recipe, beatFrames, rate);
    if (layered) addMelodicLayers(writer, recipe, layers, shape.swing, beatFrames, rate);
    if (recipe.smallRoom) addSmallRoom(pattern, rate);
    const std::vector<Hit> lead = pickupHits(recipe.pickup);
    if (!lead.empty()) {
        pickup.assign(2 * leadInFrames, 0.0f);
        PatternWriter pickupWriter(pickup, false);
        for (const Hit& hit : lead) {
            const double at = double(leadInFrames) + hit.beat * beatFrames;
            if (at >= 0.0)
                pickupWriter.add(std::size_t(std::lround(at)), kit.sound[hit.sound],
                                 hit.gain * velocity(random) * shape.level[hit.sound], hit.pan);
        }
    }

    float peak = 0.0f;
    for (float v : pattern) peak = std::max(peak, std::fabs(v));
    const float scale = float(std::pow(10.0, recipe.peakDb / 20.0)) / peak;
    for (float& v : pattern) v *= scale;
    for (float& v : pickup) v *= scale;
}

double SyntheticLoop::tempo() const { return 60.0 * kBeats * rate / double(pattern.size() / 2); }

double SyntheticLoop::firstDownbeatMs() const { return 1000.0 * double(leadInFrames) / rate; }

// Silence (or the pickup) until the lead-in is over, then the pattern in runs up to its end.
void SyntheticLoop::render(float* stereo, std::size_t frames) {
    const std::size_t length = pattern.size() / 2;
    std::size_t i = 0;
    for (; i < frames && position < leadInFrames; ++i, ++position) {
        stereo[2 * i] = pickup.empty() ? 0.0f : pickup[2 * position];
        stereo[2 * i + 1] = pickup.empty() ? 0.0f : pickup[2 * position + 1];
    }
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
