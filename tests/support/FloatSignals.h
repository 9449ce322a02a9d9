#pragma once
// Float test signals and probes for effect tests: raw float32 files (what sox -t f32 and numpy
// tofile use), sines, Goertzel level probes and the largest sample-to-sample step (clicks).
#include <cstddef>
#include <string>
#include <vector>

namespace fulgortest {

bool writeFloat32(const std::string& path, const std::vector<float>& samples);
std::vector<float> readFloat32(const std::string& path);

// Interleaved stereo sine with the same value on both channels.
std::vector<float> stereoSine(double frequency, double rate, size_t frames, double amplitude,
                              double phase = 0.0);

// Full-scale interleaved stereo for stress tests: one-second segments that alternate white noise
// (independent per channel, seeded) with squares at 2 Hz, 100 Hz, 3 kHz and Nyquist (+1, -1, ...)
// and again at 7 Hz, so that filters meet steps, their whole band and both band edges.
std::vector<float> noiseAndSquares(double seconds, unsigned int rate, unsigned int seed = 1);

// Amplitude of the `frequency` component of channel `channel` of an interleaved signal, over
// frames [first, first + count), by the Goertzel algorithm in double precision.
double goertzelAmplitude(const std::vector<float>& interleaved, int channels, int channel,
                         double frequency, double rate, size_t first, size_t count);

// Largest |x[i+1] - x[i]| of one channel of an interleaved signal; NaN for fewer than two frames
// or a NaN sample.
double largestStep(const std::vector<float>& interleaved, int channels, int channel);

// Runs `/usr/bin/python3 -c script` with the arguments; returns the exit status.
int runPython(const std::string& script, const std::vector<std::string>& arguments);
// True when Debian's python3 can import numpy and scipy.
bool haveScipy();

}  // namespace fulgortest
