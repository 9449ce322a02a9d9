// Windowed, overlapping spectra of interleaved stereo float audio, and overlap-add back.
//
// IMPLEMENTATION NOTES
// - N = 2^log2Size (256..8192); one channel's spectrum is N/2 bins in two arrays of N/2 floats:
//   magnitude and phase (polar form), or real and imaginary parts (complex form, DC in
//   magnitude[0], Nyquist in phase[0]).
// - Analysis and synthesis use one periodic Hann window of N points per size, shared by every
//   object in the process (published once by compare-and-swap in FulgorCommonData, never freed).
// - Stereo frames are rotated by N/2 before the transform (the window centre becomes time 0) and
//   rotated back after; the mono analysis does not rotate.
// - Input is buffered in `inputList` (pool buffers, float stereo). For P stereo pairs the caller
//   analyses pair 0 (which makes the slice) then pairs 1..P-1, processes, synthesises pair 0
//   (which chooses the overlap slot) then pairs 1..P-1 with the same hop, then calls advance.
// - Each pair has maxOverlap slots holding a synthesised frame and the next frame of it still to
//   be output (-1 = free). A frame stays pending until all N of its frames are out, so N / hop
//   must not exceed maxOverlap.
// Threads: construction and destruction on a control thread; everything else on one processing
// thread at a time. Nothing on the processing path allocates.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Fulgor {

class AudiopointerList;
struct AudiopointerlistElement;
struct frequencyDomainInternals;

class FrequencyDomain {
public:
    // log2Size outside 8..13 becomes 11; maxOverlap above 64 becomes 64, 0 becomes 1. Starts the
    // buffer pool. Allocates; the process ends when that fails.
    FrequencyDomain(unsigned int log2Size, unsigned int maxOverlap);
    ~FrequencyDomain();
    FrequencyDomain(const FrequencyDomain&) = delete;
    FrequencyDomain& operator=(const FrequencyDomain&) = delete;

    // 1..4 pairs (0 acts as 1, more as 4). With dontShrink, a smaller count keeps the slots of the
    // larger one allocated. Control or processing thread; allocates unless the count is unchanged
    // or shrinks with dontShrink.
    void setStereoPairs(unsigned int numPairs, bool dontShrink);

    // Elements the input list holds without growing: one per frame of a whole transform of pending
    // input, as single-frame blocks make them (the list adds its own slack for the aligned start's
    // silence). Whoever takes the whole input over at once sizes for this too.
    static constexpr unsigned int inputListElements(unsigned int log2Size) { return std::max(256u, 1u << log2Size); }

    // Frames still missing before the next analysis frame.
    int getNumberOfInputFramesNeeded() const;
    // Drops all input, frees every overlap slot. Keeps the pair count and the slot allocation.
    void reset();

    // Copies interleaved stereo frames into a pool buffer and appends them; drops them when the
    // pool has no buffer.
    void addInput(const float* input, int numberOfFrames);
    // Takes over the caller's references on the element's buffers. An element whose firstFrame is
    // -1995 goes in front of the input (with firstFrame 0), any other at the end.
    void addAudiopointerlistElement(AudiopointerlistElement* element);

    // Analyses the first N input frames of one pair into caller arrays of N/2 floats each. False
    // when fewer than N frames are buffered. Pair 0 makes the input slice; others reuse it.
    [[nodiscard]] bool timeDomainToFrequencyDomain(float* magnitudeLeft, float* magnitudeRight, float* phaseLeft,
                                                   float* phaseRight, float valueOfPi, bool complexMode,
                                                   int stereoPairIndex);
    // Analyses the first N input samples taken as one mono stream (N/2 stereo frames).
    [[nodiscard]] bool timeDomainToFrequencyDomainMono(float* magnitude, float* phase, float valueOfPi,
                                                       bool complexMode);
    // Drops consumed input: numberOfFrames, or N/4 when it is 0 or less (mono mode: half as many
    // stereo frames).
    void advance(int numberOfFrames);
    // Synthesises one frame for one pair from its spectrum (the arrays are overwritten) and writes
    // one hop of finished interleaved stereo output: incrementFrames, or N/4 when 0 or less.
    void frequencyDomainToTimeDomain(float* magnitudeLeft, float* magnitudeRight, float* phaseLeft, float* phaseRight,
                                     float* output, float valueOfPi, int incrementFrames, bool complexMode,
                                     int stereoPairIndex);

    // Overlap-adds the first N input frames of one pair, windowed twice, as a frame whose spectrum
    // holds the analysis itself would synthesise (without the polar form's approximations, and with
    // DC and Nyquist), and writes one hop of output as frequencyDomainToTimeDomain does. Frames of
    // this kind an analysis hop apart output the input itself. Pair 0 makes the input slice. With
    // fewer than N frames buffered the frame is silent: the hop holds the pending tails only.
    void inputToTimeDomain(float* output, int incrementFrames, int stereoPairIndex);

    int getFftSize() const;
    int getLog2Size() const;
    int getMaxOverlap() const;
    int getStereoPairs() const;
    // Slot positions of a pair (maxOverlap entries), for inspection.
    const int32_t* getSlotPositions(int stereoPairIndex) const;
    const float* getWindow() const;
    float getWindowNormaliser() const;

    AudiopointerList* inputList;

private:
    frequencyDomainInternals* internals;
};

}  // namespace Fulgor
