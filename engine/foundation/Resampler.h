#pragma once
// Fulgor::Resampler: 16-bit interleaved stereo to float (or 16-bit) stereo at another rate,
// forwards or backwards, with the rate gliding inside a block.
//
// One stream per object: consecutive blocks of a stream go through the same resampler in
// order (the interpolation history, phase and step carry over); reset() starts a new stream.
// process() and process16() run on one thread at a time (the audio thread): no allocation,
// no locks. `rate` may be stored from any thread and is read once per call.
#include <atomic>
#include <memory>

namespace Fulgor {

struct resamplerInternals;

class Resampler {
public:
    // Input frames consumed per output frame; 1 after construction. A call that interpolates
    // writes back the rate its rate change reached, unless another thread stored a newer value
    // meanwhile. Not finite counts as 1; at or below minimumRate counts as minimumRate.
    std::atomic<float> rate;

    // The smallest rate the resampler runs at: a block of n input frames never yields more than
    // n / minimumRate + 1 output frames.
    static constexpr float minimumRate = 1.0f / 1024.0f;

    // Control thread: allocates the internals.
    Resampler();
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Clears the history and sets the phase to 0; `rate` stays.
    void reset();

    // Converts numberOfFrames interleaved 16-bit stereo frames (read from the last frame
    // backwards when reverse) into float stereo in `output`, returning the frames written.
    // highQuality: six-point fifth-order polynomial (lags linear by two input frames);
    // otherwise linear. rateChange is added to the rate after each input frame but the first
    // (not finite or beyond +-100 counts as 0). With rate exactly 1, no rate change and forward,
    // the input is converted one to one. For a constant rate r the output needs at most
    // numberOfFrames / r + 1 frames (with a rate change, r is the smallest rate reached).
    int process(const short* input, float* output, int numberOfFrames, bool reverse, bool highQuality,
                float rateChange);

    // As process, with 16-bit stereo output. `temporary` holds the float result (a float stereo
    // buffer of the output's capacity); input and output may be the same buffer.
    int process16(const short* input, float* temporary, short* output, int numberOfFrames, bool reverse,
                  bool highQuality, float rateChange);

private:
    // Returns the frames written to `output`, or -1 when the block passes through unchanged
    // in rate (the caller then converts it one to one).
    int resample(const short* input, float* output, int numberOfFrames, bool reverse, bool highQuality,
                 float rateChange);

    std::unique_ptr<resamplerInternals> internals;
};

}  // namespace Fulgor
