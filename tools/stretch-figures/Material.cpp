// see Material.h
#include "Material.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace figures {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The line keeps its newline and is cut at 255 characters. It is empty when the command cannot be
// started or prints nothing.
std::string firstLineOf(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, p) != nullptr) out = line;
        pclose(p);
    }
    return out;
}

// A linear congruential generator with a fixed seed: each new instance starts the same sequence
// again, so generated material does not change from run to run.
class Noise {
public:
    double uniform() {
        seed_ = seed_ * 1664525u + 1013904223u;
        // The upper 24 bits over 2^24 give [0, 1), with 1 itself never reached. The low bits of
        // such a generator repeat after short periods and are dropped.
        return double(seed_ >> 8) / 16777216.0;
    }
    double signedUniform() { return 2.0 * uniform() - 1.0; }

private:
    uint32_t seed_ = 0x2545F491u;
};

// Quantised to 16 bits with triangular dither, as a decoded file is, and scaled to a peak of -1 dBFS.
void finish(std::vector<float>& x) {
    // The floor avoids a division by zero when the material is silent.
    double peak = 1e-9;
    for (float v : x) peak = std::max(peak, double(std::fabs(v)));
    const double scale = 0.891 / peak;
    Noise n;
    // The difference of two uniform draws lies within one 16-bit step either way, with small
    // values likeliest. The peak lands near 0.891 x 32767 = 29196, so the dither cannot push a
    // sample past full scale.
    for (float& v : x) v = float(std::round(double(v) * scale * 32767.0 + n.uniform() - n.uniform()) / 32767.0);
}

// A note of `harmonics` partials falling as 1/h, with an attack and a decay, added from `start`.
struct Note {
    // Callers fill these fields by position, so reordering them would silently change every note.
    // `length` runs up to the start of the release, which comes on top of it.
    double frequency, start, length, level, pan;  // pan 0 left .. 1 right
    int harmonics = 8;
    double attack = 0.01, release = 0.05;
};

void addNote(std::vector<float>& x, int rate, const Note& n) {
    const size_t from = size_t(n.start * rate), count = size_t((n.length + n.release) * rate);
    // Square roots keep the power of both channels together at level squared wherever the note is
    // panned; pan 0.5 gives each channel 0.707 of the level.
    const double left = n.level * std::sqrt(1.0 - n.pan), right = n.level * std::sqrt(n.pan);
    for (size_t i = 0; i < count && from + i < x.size() / 2; ++i) {
        const double t = double(i) / rate;
        double envelope = std::min(1.0, t / n.attack);
        // The time constant is a quarter of the release, so the envelope is down to exp(-4), about
        // 0.018, where the loop cuts the note off.
        if (t > n.length) envelope *= std::exp(-(t - n.length) / (n.release / 4.0));
        double v = 0.0;
        // Partials stop at 0.45 of the sample rate (19845 Hz at 44100), since those above half of
        // it would fold back as false tones.
        for (int h = 1; h <= n.harmonics && h * n.frequency < 0.45 * rate; ++h)
            v += std::sin(kTwoPi * h * n.frequency * t + 0.7 * h) / h;
        x[2 * (from + i)] += float(v * envelope * left);
        x[2 * (from + i) + 1] += float(v * envelope * right);
    }
}

void addKick(std::vector<float>& x, int rate, double at) {
    double phase = 0.0;
    for (size_t i = 0, from = size_t(at * rate); i < size_t(0.3 * rate) && from + i < x.size() / 2; ++i) {
        const double t = double(i) / rate;
        // The phase is summed in cycles because the frequency falls, from 150 Hz at the start to
        // about 87 Hz after 30 ms and on towards 50 Hz; multiplying the current frequency by t
        // would give another sweep.
        phase += (50.0 + 100.0 * std::exp(-t / 0.03)) / rate;
        const float v = float(0.9 * std::exp(-t / 0.12) * std::sin(kTwoPi * phase));
        x[2 * (from + i)] += v;
        x[2 * (from + i) + 1] += v;
    }
}

// The generator is passed in by reference so that successive hits carry on its sequence instead of
// repeating one burst.
void addNoiseHit(std::vector<float>& x, int rate, double at, double decay, double level, double bright, Noise& n) {
    double low = 0.0;
    for (size_t i = 0, from = size_t(at * rate); i < size_t(6 * decay * rate) && from + i < x.size() / 2; ++i) {
        const double t = double(i) / rate, white = n.signedUniform();
        // A one-pole low-pass follows the noise. Subtracting it leaves the highs, which `bright`
        // blends with the plain noise: 1 gives the highs alone, 0 the unfiltered noise.
        low += 0.3 * (white - low);
        const double v = level * std::exp(-t / decay) * (bright * (white - low) + (1.0 - bright) * white);
        x[2 * (from + i)] += float(v);
        x[2 * (from + i) + 1] += float(0.8 * v);
    }
}

}  // namespace

Material decodeFile(const std::string& path, const std::string& name) {
    Material m;
    m.name = name;
    m.samplerate = std::atoi(
        firstLineOf("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 '" + path + "'").c_str());
    // An empty answer from ffprobe becomes 0 in atoi, so such a file comes back with its name but
    // without frames.
    if (m.samplerate <= 0) return m;
    const std::string command = "ffmpeg -v error -i '" + path + "' -ac 2 -f f32le -";
    if (FILE* p = popen(command.c_str(), "r")) {
        float buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, sizeof(float), 4096, p)) > 0) m.stereo.insert(m.stereo.end(), buffer, buffer + got);
        pclose(p);
    }
    // Clears the lowest bit of the count, dropping a lone last sample so that left and right stay
    // paired: 4097 samples become 4096.
    m.stereo.resize(m.stereo.size() & ~size_t(1));
    return m;
}

Material generatedSong() {
    Material m{"generated song", 44100, std::vector<float>(2 * 44100 * 16, 0.0f)};
    const double beat = 0.5;
    const double chords[4][3] = {{261.63, 329.63, 392.0}, {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}};
    Noise noise;
    for (int bar = 0; bar < 8; ++bar) {
        const double at = bar * 4 * beat;
        const double* chord = chords[bar % 4];
        // Each chord note lasts 1.95 s plus a 0.1 s release, so it rings 50 ms into the next bar.
        // The three are panned 0.3, 0.5 and 0.7.
        for (int k = 0; k < 3; ++k) addNote(m.stereo, m.samplerate, {chord[k], at, 4 * beat - 0.05, 0.10, 0.3 + 0.2 * k, 10, 0.02, 0.1});
        for (int e = 0; e < 8; ++e)  // the bass in eighths, root an octave and a half down
            addNote(m.stereo, m.samplerate, {chord[0] / 4.0, at + e * beat / 2, beat / 2 - 0.03, 0.22, 0.5, 4, 0.005, 0.03});
        for (int b = 0; b < 4; ++b) {
            if (b % 2 == 0) addKick(m.stereo, m.samplerate, at + b * beat);
            else addNoiseHit(m.stereo, m.samplerate, at + b * beat, 0.05, 0.35, 0.3, noise);
            for (int h = 0; h < 2; ++h) addNoiseHit(m.stereo, m.samplerate, at + b * beat + h * beat / 2, 0.012, 0.15, 1.0, noise);
        }
    }
    // Has to come after all notes are mixed: the peak is that of the sum, and anything added later
    // would escape the scaling and rounding.
    finish(m.stereo);
    return m;
}

Material heldLowNote() {
    Material m{"held low note", 44100, std::vector<float>(2 * 44100 * 9, 0.0f)};
    addNote(m.stereo, m.samplerate, {180.0, 0.0, 8.0, 0.25, 0.5, 6});
    const double above[8][2] = {{270, 337.5}, {225, 300}, {240, 360}, {270, 405}, {225, 337.5}, {240, 300}, {270, 360}, {225, 405}};
    // Each pair sounds for 0.9 s and releases for 0.1 s, so it ends just as the next begins.
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 2; ++k) addNote(m.stereo, m.samplerate, {above[s][k], s + 0.0, 0.9, 0.15, 0.35 + 0.3 * k, 6, 0.01, 0.1});
    finish(m.stereo);
    return m;
}

Material heldChord(double seconds) {
    Material m{"held chord", 44100, std::vector<float>(2 * size_t(44100 * seconds), 0.0f)};
    const double notes[3] = {180.0, 225.0, 270.0};
    // The notes end one second before the material does, so `seconds` must be more than 1 for them
    // to sound at their length.
    for (int k = 0; k < 3; ++k) addNote(m.stereo, m.samplerate, {notes[k], 0.0, seconds - 1.0, 0.2, 0.3 + 0.2 * k, 6});
    finish(m.stereo);
    return m;
}

Material heldChordOfShortPeriod(double seconds) {
    Material m{"held chord", 44100, std::vector<float>(2 * size_t(44100 * seconds), 0.0f)};
    const double base = 44100.0 / 128.0;
    // The length is the whole material, so the release falls beyond its end and only the 10 ms
    // attack departs from the steady level.
    for (int k = 0; k < 3; ++k) addNote(m.stereo, m.samplerate, {base * (3 + k), 0.0, seconds, 0.2, 0.3 + 0.2 * k, 2});
    finish(m.stereo);
    return m;
}

Material whiteNoise(double seconds) {
    Material m{"white noise", 44100, std::vector<float>(2 * size_t(44100 * seconds), 0.0f)};
    Noise n;
    for (float& v : m.stereo) v = float(n.signedUniform());
    finish(m.stereo);
    return m;
}

Material tone(double seconds) {
    Material m{"tone 440 Hz", 44100, std::vector<float>(2 * size_t(44100 * seconds), 0.0f)};
    Noise n;
    for (size_t i = 0; i < m.frames(); ++i) {
        // Reducing the phase to a fraction of a cycle keeps the sine's argument small however long
        // the tone lasts.
        const double v = 0.5 * std::sin(kTwoPi * std::fmod(440.0 * double(i) / 44100.0, 1.0));
        // Both channels carry the same tone but draw their own dither. finish() is not used here,
        // as it would raise the tone from half scale to its own peak.
        for (int c = 0; c < 2; ++c) m.stereo[2 * i + size_t(c)] = float(std::round(v * 32767.0 + n.uniform() - n.uniform()) / 32767.0);
    }
    return m;
}

}  // namespace figures
