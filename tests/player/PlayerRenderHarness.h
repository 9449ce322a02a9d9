#pragma once
// A player rendering blocks on the test thread, which stands in for the audio thread, and the
// measurements the rendering tests make on its output.
#include <cstdint>
#include <string>
#include <vector>

#include "player/AdvancedAudioPlayer.h"

namespace Fulgor {
struct processorInternals;
}

namespace playertest {

struct harnessOptions {
    uint32_t outputRate = 44100;
    uint8_t cachePoints = 2;
    uint32_t bufferSeconds = 2;
    uint32_t negativeSeconds = 0;
    float minStretchRate = 0.501f;
    float maxStretchRate = 2.0f;
};

class renderHarness {
public:
    explicit renderHarness(const harnessOptions& options = {});

    Fulgor::AdvancedAudioPlayer player;
    std::vector<float> rendered;      // every block, interleaved stereo (zeros where nothing was written)
    std::vector<bool> blockWritten;   // per block

    Fulgor::processorInternals* internals();
    // Opens interleaved 16-bit stereo held by the caller (it must outlive the harness) and runs
    // blocks until the open completes; true on event 10.
    bool openPcm(const std::vector<int16_t>& pcm, uint32_t rate);
    // Opens a file and runs blocks (sleeping between them) until the open completes.
    bool openPath(const std::string& path);
    // One block; returns what processStereo returned.
    bool block(uint32_t frames = 512, float volume = 1.0f);
    // Blocks until at least `frames` more frames are rendered.
    void run(int64_t frames, uint32_t blockFrames = 512);
    // Blocks (sleeping 1 ms between them, for a threaded source) until the read list holds the
    // position and the player no longer waits; false after 10 s.
    bool runUntilBuffered(uint32_t blockFrames = 512);
    int64_t renderedFrames() const { return int64_t(rendered.size() / 2); }

private:
    bool runUntilOpened(bool sleep);
};

// The source frame that a rendered frame of the position fixture holds (see positionPcm).
int32_t decodedFrame(const float* frame);

// Interleaved 16-bit stereo sine of `seconds` at `rate`.
std::vector<int16_t> sinePcm(double frequency, double amplitude, uint32_t rate, double seconds);

// Frames where a click begins in the left channel: the first frame above `threshold` after 20 ms
// at or below it. A tenth of full scale passes over the quiet pre-echo a time stretcher leaves
// in front of a click.
std::vector<int64_t> clickOnsets(const std::vector<float>& interleaved, double rate, float threshold = 0.1f);

// The largest |x[i] - x[i-1]| of either channel over rendered frames [from, to); NaN for no step
// or a NaN sample.
float largestStep(const std::vector<float>& interleaved, int64_t from, int64_t to);

}  // namespace playertest
