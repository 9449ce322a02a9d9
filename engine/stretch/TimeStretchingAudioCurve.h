// Transient and silence detector of the time stretcher.
//
// Two cues over the lower quarter of a spectrum decide whether a frame starts a transient:
// the share of bins whose magnitude rose by 3 dB or more since the previous frame, and a peak of
// a high-frequency-weighted level measured against its own recent history (two running order
// statistics over the last 19 values). Everything here runs on the processing thread and
// allocates nothing after construction.
//
// Known limit of the share cue: the window's far side lobes of a strong pure tone swing together
// from frame to frame (its positive- and negative-frequency images interfere at a phase that
// turns with the tone), so where they stand above the noise floor a third or more of the bins
// "rise by 3 dB" on a steady tone. That happens for a pure sine with no noise floor at all, and
// at N = 512 for a sine over a 16-bit floor; such tones still get a phase reset every hold-off.
#pragma once

#include <cstdint>

namespace Fulgor {

// Running order statistic over the last 19 values: pushpop replaces the oldest value and returns
// the value at `rank` of the window sorted ascending (0 smallest, 18 largest).
class FulgorTimeStretchingMovingMedian {
public:
    static constexpr int windowSize = 19;

    explicit FulgorTimeStretchingMovingMedian(int rankInWindow);

    // Processing thread; no allocation.
    float pushpop(float value);
    // Back to the state after construction: every value 0, the next value replaces slot 18.
    void clear();

    int rank;
    int position;
    float history[windowSize];
    float sorted[windowSize];
};

class FulgorTimeStretchingAudioCurve {
public:
    // Control thread; allocates (the process ends when that fails).
    explicit FulgorTimeStretchingAudioCurve(unsigned int fftSize);
    ~FulgorTimeStretchingAudioCurve();
    FulgorTimeStretchingAudioCurve(const FulgorTimeStretchingAudioCurve&) = delete;
    FulgorTimeStretchingAudioCurve& operator=(const FulgorTimeStretchingAudioCurve&) = delete;

    // Judges one frame from the first fftSize/4 magnitudes of each channel. Returns 1 on the first
    // frame after construction or reset, the share of rising bins when above 0.35, 0.5 when the
    // onset measure just peaked after four frames of positive, non-falling values, else 0. *silent is written on every
    // frame but the first; the last argument is not read. Processing thread; no allocation.
    float process(const float* magnitudeLeft, const float* magnitudeRight, bool* silent, bool* transient,
                  const float* unused);

    // Makes the next frame the first again. Does nothing when it already is; keeps the previous
    // magnitudes and the rise counter.
    void reset();

    FulgorTimeStretchingMovingMedian* levelWindow;
    FulgorTimeStretchingMovingMedian* riseWindow;
    float* previousMagnitudes;
    float previousLevel;
    float previousOnset;
    int32_t risingFrames;  // consecutive frames whose onset value was positive and did not fall
    int32_t binCount;
    bool fresh;
    bool afterFresh;
};

}  // namespace Fulgor
