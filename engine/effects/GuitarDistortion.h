// Guitar amplifier chain: two distortion sounds (filters and a cubic waveshaper), a five-band
// peaking equaliser, a bass high-pass, a treble low-pass and three cabinet simulations (Marshall,
// V-Twin, ADA), all built from 25 Filter objects, 18 of them with fixed or computed custom
// coefficients.
//
// Implementation notes
// - Its own enable handling: only off -> starting and on -> stopping; in the off state it copies
//   input to output and returns true. A change of `enabled` switches all 25 filters; the network
//   switches are re-applied in the same block, while the tone filters keep that switch until
//   their parameter changes, so after enabling they run even at neutral settings.
// - Starting fades in over the first min(frames, 16) frames, stopping fades out over the last.
// - Blocks run in chunks of at most 2048 frames (the remaining count halved until it fits), the
//   size of the two scratch buffers the cabinets' parallel paths use.
// - Each chunk's samples that are not finite or lie beyond +-kLargestAudioSample (SampleOps.h)
//   enter the filters as silence; the filters then take audio unchecked (Filter::processAudio).
#pragma once

#include "effects/FX.h"

#include <memory>

namespace Fulgor {

struct guitarDistortionInternals;

class GuitarDistortion : public FX {
public:
    explicit GuitarDistortion(unsigned int samplerate); // control thread; allocates
    ~GuitarDistortion() override;

    // Audio thread; no allocation. True in every state (a null buffer gives false).
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept override;

    Parameter<float> gainDecibel{0.0f};    // -96 .. 24: level of the distortion sounds
    Parameter<float> drive{0.0f};          // 0 .. 1
    Parameter<float> bassFrequency{1.0f};  // 1 .. 250 Hz
    Parameter<float> trebleFrequency;      // 6000 .. samplerate/2 - 100 Hz
    Parameter<float> eq80HzDecibel{0.0f};  // -96 .. 24 each
    Parameter<float> eq240HzDecibel{0.0f};
    Parameter<float> eq750HzDecibel{0.0f};
    Parameter<float> eq2200HzDecibel{0.0f};
    Parameter<float> eq6600HzDecibel{0.0f};
    Parameter<bool> distortion0{false};
    Parameter<bool> distortion1{false};
    Parameter<bool> marshall{false};
    Parameter<bool> ada{false};
    Parameter<bool> vtwin{false};

private:
    std::unique_ptr<guitarDistortionInternals> internals;
};

// The waveshaper, in place on numberOfSamples floats: gain x (0.7409 y - 0.0602679 y^3) with y
// the sample limited to -2 .. 2 (a NaN counts as -2). Audio thread.
void diode(float* samples, unsigned int numberOfSamples, float gain) noexcept;

// Coefficient rows (b0, b1, b2, a1, a2 as setCustomCoefficients takes them) computed in single
// precision: row 13 from the sample rate, rows 14 and 15 from the drive (row 14's pot position
// 2 x drive limited to 1, which keeps it stable). Any thread.
struct DistortionRow {
    float b0, b1, b2, a1, a2;
};
DistortionRow distortionRow13(unsigned int samplerate) noexcept;
DistortionRow distortionRow14(float drive, unsigned int samplerate) noexcept;
DistortionRow distortionRow15(float drive, unsigned int samplerate) noexcept;

} // namespace Fulgor
