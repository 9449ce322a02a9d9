/*
 * Makes test signals, moves them to and from raw float files, and measures the level of one
 * frequency or the largest jump between neighbouring samples. Signals are plain vectors of
 * interleaved floats: the generators always make two channels, while the probes take the channel
 * count and pick one channel. The files hold only samples in the host's byte order, with no
 * header, so the reader must already know channels and rate. Python scripts run through the shell,
 * and a cached check tells whether numpy and scipy can be imported.
 */
#include "FloatSignals.h"

#include "Extremes.h"
#include "TestData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <iterator>
#include <random>

namespace fulgortest {

bool writeFloat32(const std::string& path, const std::vector<float>& samples) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t written = std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    // Closing flushes what is still buffered, so a full disk may show only here; the close comes
    // first in the test so that it happens after a short write too.
    return std::fclose(f) == 0 && written == samples.size();
}

std::vector<float> readFloat32(const std::string& path) {
    const std::string bytes = readFile(path);
    // Bytes beyond the last whole float are dropped: 10 bytes give 2 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::copy_n(bytes.data(), samples.size() * sizeof(float),
                                      reinterpret_cast<char*>(samples.data()));
    return samples;
}

std::vector<float> stereoSine(double frequency, double rate, size_t frames, double amplitude,
                              double phase) {
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate + phase));
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

std::vector<float> noiseAndSquares(double seconds, unsigned int rate, unsigned int seed) {
    // Square periods in frames by segment; 0 is noise, 2 is Nyquist.
    const double squareHz[] = {0, 2, 0, 100, 0, 3000, 0, double(rate) / 2, 0, 7};
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> out(frames * 2);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (size_t i = 0; i < frames; ++i) {
        // The integer division gives the second that frame i lies in, and the table, read as
        // hertz, starts over after ten. At 48000, frame 144000 falls in segment 3, the 100 Hz
        // square.
        const double hz = squareHz[(i / rate) % std::size(squareHz)];
        if (hz == 0) {
            out[2 * i] = noise(random);
            out[2 * i + 1] = noise(random);
        } else {
            // At half the rate the phase alternates between 0 and 0.5, which gives +1, -1 on
            // successive frames.
            const double phase = std::fmod(double(i) * hz / rate, 1.0);
            out[2 * i] = out[2 * i + 1] = phase < 0.5 ? 1.0f : -1.0f;
        }
    }
    return out;
}

double goertzelAmplitude(const std::vector<float>& interleaved, int channels, int channel,
                         double frequency, double rate, size_t first, size_t count) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = double(interleaved[(first + i) * size_t(channels) + size_t(channel)]) +
                          coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude comes from the last two states alone. Rounding can leave it just below
    // zero, hence the clamp before the root. The scale 2 / count makes a sine of amplitude 0.5
    // over whole periods read 0.5; a zero count gives NaN.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

double largestStep(const std::vector<float>& interleaved, int channels, int channel) {
    extremes steps;
    const size_t frames = interleaved.size() / size_t(channels);
    for (size_t i = 1; i < frames; ++i)
        steps.add(std::fabs(double(interleaved[i * size_t(channels) + size_t(channel)]) -
                            double(interleaved[(i - 1) * size_t(channels) + size_t(channel)])));
    return steps.largest();
}

int runPython(const std::string& script, const std::vector<std::string>& arguments) {
    // The script and each argument are wrapped in single quotes for the shell, so none of them may
    // contain one.
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    for (const auto& a : arguments) command += " '" + a + "'";
    return runCommand(command);
}

bool haveScipy() {
    // The static runs the import once per process; later calls reuse the answer.
    static const bool have = runCommand("/usr/bin/python3 -c 'import numpy, scipy.signal' >/dev/null 2>&1") == 0;
    return have;
}

}  // namespace fulgortest
