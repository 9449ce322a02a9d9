// Phase-vocoder time stretcher and pitch shifter for up to four stereo pairs in lockstep.
//
// Output duration = input duration / rate; pitchShiftCents moves the pitch without changing the
// duration. With rate 1 and no shift the stretcher passes its input elements through untouched
// (pass-through); any other setting starts it (starting: the input itself first, blended into the
// stretch in the same phase), after which it stretches (stretching), following a rate that may
// change in every call. When the settings return to unity it finds its way back to the dry input
// (stopping): a hop pays back what the output stands beyond about 12 frames ahead or behind the
// input at its rates, its phases glide to the input's (the stretch has moved the source against a
// held tone's phase, so a tone changes pitch a little for about 130 ms instead of slipping), and
// once its frames stand for the input itself it crossfades into the dry input, which it then
// passes through: back to the sample within 200 ms of the return (reset() starts afresh, in
// pass-through at unity). A rate of 1000 or more selects frequency compression instead:
// trunc(rate) is a frequency F in Hz above which the spectrum is folded onto F/2..F.
// A sample that is not finite or lies beyond +-1000 (+60 dBFS) counts as silence wherever the
// stretcher processes its input (pass-through hands it on as it came).
//
// Input and output are slices of pool buffers (AudiopointerlistElement); output gathers in the
// public outputList. Threads: construction, destruction and setStereoPairs on a control thread;
// every other method on one processing thread. The parameter fields may be written by any thread
// at any time (relaxed atomics); they take effect at the start of the next advancedProcess, where
// out-of-range values are clamped and written back unless a newer value arrived meanwhile.
// Nothing on the processing path allocates: audio comes from the buffer pool, work arrays are
// made by the constructor and setStereoPairs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Fulgor {

class AudiopointerList;
struct AudiopointerlistElement;
struct stretchInternals;

class TimeStretching {
public:
    // Passed as minimumRate: a 512-point transform with minimum rate 0.75. Any other value selects
    // a 2048-point transform with the minimum rate clamped to [0.01, 0.75].
    static constexpr float SmallTransformMinimumRate = -1.0f;

    // The most frames a caller hands in (addInput, advancedProcess) or takes out (getOutput) at
    // once, as hosts' blocks are: outputList is sized for it.
    static constexpr int MaximumBlockFrames = 48000;

    // Allocates; the process ends when that fails.
    TimeStretching(unsigned int samplerate, float minimumRate);
    ~TimeStretching();
    TimeStretching(const TimeStretching&) = delete;
    TimeStretching& operator=(const TimeStretching&) = delete;

    // 1..4 pairs (0 acts as 1, more as 4). With dontShrink, a smaller count keeps the larger
    // count's work arrays. Allocates unless kept.
    void setStereoPairs(unsigned int numPairs, bool dontShrink);
    // Back to a fresh start with the current parameters; drops all buffered input and output.
    void reset();
    // Copies interleaved stereo frames into a pool buffer and processes them (nothing when the pool
    // has no buffer or numberOfFrames < 1).
    void addInput(const float* input, int numberOfFrames);
    // Processes one element whose buffers 0..pairs-1 are float stereo pool buffers (the others
    // null). Takes over the caller's reference on each of them, and may rewrite their frames.
    void advancedProcess(AudiopointerlistElement* input);
    // Copies numberOfFrames frames of the first pair into output and removes them from outputList;
    // false, and nothing changes, when fewer are ready.
    [[nodiscard]] bool getOutput(float* output, int numberOfFrames);
    int getOutputLengthFrames() const;
    // Input frames that complete the next analysis frame (0 in pass-through).
    int getNumberOfInputFramesNeeded() const;
    void removeFramesFromInputBuffersEnd(unsigned int numberOfFrames);

    // Parameters (any thread).
    std::atomic<float> rate;               // 1; clamped to [minimum rate, 4]; >= 1000: compression
    std::atomic<int32_t> pitchShiftCents;  // 0; clamped to -2400..2400
    std::atomic<uint32_t> samplerate;
    std::atomic<uint8_t> soundQuality;     // 1; 0, 1 or 2 (others act as 0)
    std::atomic<float> formantCorrection;  // 0; clamped to [0, 1]
    std::atomic<bool> alignedStart;        // true

    AudiopointerList* outputList;  // finished output, float stereo; processing thread only; owned by internals
    std::unique_ptr<stretchInternals> internals;
};

static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint8_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

}  // namespace Fulgor
