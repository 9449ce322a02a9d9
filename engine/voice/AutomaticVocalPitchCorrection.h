// Automatic vocal pitch correction: pulls a sung voice onto the nearest note of a scale in real
// time. The pitch detector (PitchDetector.h) gives the sung note; smoothing and hysteresis pick
// a target note; pitch-synchronous overlap-add resynthesises the voice from Hann-windowed grains
// of two input periods, laid down one period apart scaled by the remaining correction.
//
// Latency: grains read at least 16 samples behind the newest input, and up to about one period
// more (see tests/voice/AutomaticVocalPitchCorrection_test.cpp for the measured figures).
//
// Threads: construction, destruction and reset() on a control thread (reset not while process
// runs); process() on the audio thread, where it neither allocates nor locks. The parameter
// fields and the custom-scale flags may be written by any thread at any time (relaxed atomics),
// and are picked up at the next process(); out-of-range scale, frequencyOfA and samplerate are
// clamped there and written back unless a newer value arrived meanwhile.
#pragma once

#include <memory>

#include "effects/Parameter.h"

namespace Fulgor {

enum TunerScale : int {
    TunerScaleChromatic = 0,
    TunerScaleCMajor = 1,  // 1..12: the major scale on pitch class scale - 1 (and its relative minor)
    TunerScaleBMajor = 12,
    TunerScaleCustom = 13,  // the pitch classes set with setCustomScaleNote
};

enum TunerRange : int {
    TunerRangeWide = 0,     // 40..3000 Hz
    TunerRangeBass = 1,     // 40..350 Hz
    TunerRangeTenor = 2,    // 100..600 Hz
    TunerRangeAlto = 3,     // 150..1400 Hz
    TunerRangeSoprano = 4,  // 200..3000 Hz
};

enum TunerSpeed : int {
    TunerSpeedSubtle = 0,
    TunerSpeedMedium = 1,
    TunerSpeedExtreme = 2,  // correction at once
};

struct tunerInternals;

class AutomaticVocalPitchCorrection {
public:
    // Allocates its state (about 280 KiB) for 48000 Hz.
    AutomaticVocalPitchCorrection();
    ~AutomaticVocalPitchCorrection();
    AutomaticVocalPitchCorrection(const AutomaticVocalPitchCorrection&) = delete;
    AutomaticVocalPitchCorrection& operator=(const AutomaticVocalPitchCorrection&) = delete;

    // Back to scale 0, range 0, speed 2, noteHold 1 with empty rings, no grains, no custom notes;
    // frequencyOfA and samplerate keep their values.
    void reset();

    // Corrects one block: mono, or interleaved stereo when `stereo` (the pitch is detected on
    // left + right, both channels resynthesised from the same grains). Input and output may be
    // the same buffer. Samples that are not finite count as silence. Audio thread.
    void process(const float* input, float* output, bool stereo, unsigned int numberOfFrames);

    // The custom scale (scale 13): pitch class note % 12 (0 = C). Any thread.
    void setCustomScaleNote(unsigned char note, bool on);
    bool getCustomScaleNote(unsigned char note) const;

    // Parameters (any thread; applied at the next process).
    Parameter<int> scale{TunerScaleChromatic};  // 0..13; values outside are clamped
    Parameter<int> range{TunerRangeWide};       // 0..4; any other value acts as WIDE
    Parameter<int> speed{TunerSpeedExtreme};    // 0..2; any other value acts as EXTREME
    Parameter<int> noteHold{1};                 // 0, 1, 2: 0.55, 0.75, 1.2 semitones; others as 0
    Parameter<float> frequencyOfA{440.0f};      // tuning of A4 in Hz, 410..470
    Parameter<unsigned int> samplerate{48000};  // 8000..384000

private:
    std::unique_ptr<tunerInternals> internals;
};

}  // namespace Fulgor
