#pragma once
// A bank of band-pass filters run over the mid signal (left + right) of interleaved stereo, four
// bands per vector. Each band accumulates the sum of its absolute output; the bank also keeps the
// sum and the peak of the input's absolute values.
//
// Implementation notes
// - Bands go in groups of 4, one vector lane per band; numBands / 4 groups are built and the
//   remainder is dropped. Each group's coefficients and state lie together in one aligned
//   block of 7 vectors: b0, b2, a1, a2 (the feedback terms with their signs folded in), the two
//   states of the transposed direct form and the last output. Since b2 = -b0, the filter runs as
//   y = (b0 x + S) + a1 y[-1] with S = a2 y[-2] - b0 x[-2] (see the .cpp).
// - A bank holds one or more sets of filter state for the same bands, so that independent
//   streams can share it; the caller picks the set per call. The band values are one set only.
// - Filtering runs in slices of a fixed number of frames: the mid signal of a slice is formed
//   once (non-finite samples count as 0), then up to four groups at a time run over it, their
//   recursions interleaved to hide the latency of each. Slicing does not change the result.
// - After each slice, states that have become tiny are flushed to 0 (no denormal slowdown in the
//   decay after a loud passage) and states that are not finite are cleared.
#include <cstdint>
#include <memory>

#include "effects/Parameter.h"
#include "foundation/Export.h"

namespace Fulgor {

struct bandpassFilterbankInternals;

class FULGOR_EXPORT_CLASS BandpassFilterbank {
public:
    // Control thread; allocates (failure ends the process). frequencies (Hz) and widths (octaves)
    // hold 4 x (numBands / 4) x sets entries each, set by set, and are copied; null reads as 0.
    // numGroups is the number of sets (0 is taken as 1).
    BandpassFilterbank(unsigned numBands, const float* frequencies, const float* widths, unsigned samplerate,
                       unsigned numGroups);
    ~BandpassFilterbank();
    BandpassFilterbank(const BandpassFilterbank&) = delete;
    BandpassFilterbank& operator=(const BandpassFilterbank&) = delete;

    // The coefficients are recomputed, and every set's filter state cleared, at the next
    // process call when this differs from the rate they were made for. Any thread.
    Parameter<unsigned> samplerate;

    // Audio thread (or the analyzer's thread); no allocation. Interleaved stereo input. Adds each
    // band's sum of |output| over the block to the band values. A set outside 0 .. sets - 1 does
    // nothing.
    void process(const float* input, unsigned numberOfFrames, int set);
    // The same filtering, but each band value becomes |output| of the block's last frame.
    void processNoAdd(const float* input, unsigned numberOfFrames, int set);

    // One value per band (4 x groups), owned by the bank.
    float* getBands();
    void resetBands();
    unsigned numberOfBands() const;

    // Sum of |left| + |right| / frames counted; 0 when no frame was counted.
    float getAverageVolume() const;
    float getPeakVolume() const;
    float getSumVolume() const;
    void resetSumAndAverageVolume();
    void resetPeakVolume();

private:
    void run(const float* input, unsigned numberOfFrames, int set, bool accumulate);
    void setSamplerate(unsigned rate);

    std::unique_ptr<bandpassFilterbankInternals> internals;
};

}  // namespace Fulgor
