#pragma once
// Helpers of the decoder tests: whole decodes through Fulgor::Decoder, files made at test time.
#include <cstdint>
#include <string>
#include <vector>

namespace Fulgor {
class Decoder;
}

namespace dectest {

// Decodes from the current position to the end; returns the samples (interleaved stereo) and
// the last decodeAudio result in *lastResult (0 at a clean end).
std::vector<int16_t> decodeRest(Fulgor::Decoder& decoder, unsigned framesPerCall = 4096, int* lastResult = nullptr);

// A fresh directory for one test's files, removed when the test program ends.
std::string scratchDir(const std::string& tag);

// Writes bytes to a file; true on success.
bool writeBytes(const std::string& path, const std::string& bytes);

// malloc'd copy of `bytes` (ownership passes to the decoder functions that take files).
void* mallocCopy(const std::string& bytes);

// A minimal 16-bit stereo WAV of `frames` frames of the given samples (or a ramp when empty).
std::string makeWav16(const std::vector<int16_t>& interleaved, unsigned samplerate = 44100);

// Runs a shell command quietly; fails the current test when it fails.
bool run(const std::string& command);

}  // namespace dectest
