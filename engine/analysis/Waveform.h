#pragma once
// The light sibling of the offline analyzer: only a peak waveform of one byte per point, at 150
// points per second, from interleaved stereo fed block by block.
//
// Thread: one thread at a time (the caller's). process allocates only when a new length asks for
// more capacity; makeResult allocates the result. Allocation failure ends the process. The result
// comes from the C allocator: handed over with getPeakWaveform(true), it is freed with free().
#include <memory>

namespace Fulgor {

struct waveformInternals;

class Waveform {
public:
    int waveformSize = 0;  // bytes of the result: 0 until makeResult

    // Capacity for lengthSeconds + 1 seconds (negative counts as 0, lengths are capped as the
    // offline analyzer's). Raises std::invalid_argument for a sample rate below 150 Hz.
    Waveform(unsigned samplerate, int lengthSeconds);
    ~Waveform();
    Waveform(const Waveform&) = delete;
    Waveform& operator=(const Waveform&) = delete;

    // Interleaved stereo. A lengthSeconds of 0 or more that differs from the last one sets the
    // capacity to 150 x (lengthSeconds + 1) points, growing the array with its content when it is
    // too small; frames beyond the capacity are ignored.
    void process(const float* input, unsigned numberOfFrames, int lengthSeconds = -1);

    // One byte per completed point: its peak scaled so that the largest point peak is 255.
    void makeResult();

    // The result (null before makeResult and after it was handed over); takeOwnership true hands it
    // over: free it with free().
    unsigned char* getPeakWaveform(bool takeOwnership);

private:
    void setCapacity(int lengthSeconds);

    std::unique_ptr<waveformInternals> internals;
};

}  // namespace Fulgor
