// Formant corrector of the pitch shifter.
//
// Moving bin i of a spectrum to about i x ratio moves the spectral envelope with it. Before the
// move, each bin is multiplied by the magnitude at bin i x ratio x strength over the magnitude at
// bin i; the gain curve is smoothed across frequency by a one-pole filter and the frame's total
// magnitude restored, so that after the move the envelope sits near where it was.
//
// The smoother runs four bins at a time through a 5 x 4 matrix: rows 0..3 weigh the four new gains,
// row 4 carries the previous output, giving the same result as y[n] = a g[n] + f y[n-1].
#pragma once

#include <cstdint>

namespace Fulgor {

struct formantCorrectorInternals;

class formantCorrector {
public:
    // Control thread; allocates the gain curve for fftSize / 2 bins (the process ends when that fails).
    explicit formantCorrector(int fftSize);
    ~formantCorrector();
    formantCorrector(const formantCorrector&) = delete;
    formantCorrector& operator=(const formantCorrector&) = delete;

    // Recomputes the settings; correction is on when strength is not 0 and the shift is at least
    // 50 cents either way. Processing thread between frames; no allocation.
    void adjust(int pitchShiftCents, float strength);
    // Corrects the first fftSize / 2 magnitudes of both channels in place; nothing while off.
    // Processing thread; no allocation.
    void correct(float* magnitudeLeft, float* magnitudeRight);

    bool isEnabled() const;
    int getCorrectedBins() const;
    uint32_t getStep() const;

private:
    formantCorrectorInternals* internals;
};

}  // namespace Fulgor
