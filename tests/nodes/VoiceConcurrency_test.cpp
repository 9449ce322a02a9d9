// Property setters on control threads while the audio thread runs the voice nodes and engines:
// the parameters are relaxed atomics and clamped write-backs compare-and-swap, so this runs
// clean under ThreadSanitizer and every output sample stays finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "NodeHarness.h"
#include "voice/AEC.h"
#include "voice/AutomaticVocalPitchCorrection.h"

using namespace nodetest;

namespace {

// The phase advances by `step` radians per element and the level stays within 0.3, so the input
// itself is finite and a non-finite output can only come from processing.
std::vector<float> tone(size_t n, float step) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(step * float(i));
    return x;
}

}  // namespace

TEST(VoiceConcurrency, PitchCorrectionSettersRaceWithProcessing) {
    auto node = create("AutomaticVocalPitchCorrection");
    ASSERT_TRUE(acceptsFormat(node, 2, 256, 48000));
    std::atomic<bool> stop{false};
    std::thread control([&] {
        // `frequencyOfA` sweeps 400 to 489, past the 470 ceiling the corrector clamps to, so the
        // audio thread's write-back really competes with these setters. `scale` runs from -1 to
        // 14, and `enabled` is off once in 40 passes.
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            (void)node->setValue("frequencyOfA", 400.0f + float(i % 90));
            (void)node->setValue("scale", i % 16 - 1);
            (void)node->setValue("speed", i % 4);
            (void)node->setValue("range", i % 6);
            (void)node->setValue("enabled", i % 40 != 0);
            (void)node->getValue("frequencyOfA");
        }
    });
    // The 512 samples are 256 interleaved stereo frames, matching the format accepted above.
    const std::vector<float> signal = tone(512, 0.06f);
    for (int b = 0; b < 300; ++b)
        for (float v : run(node, signal, 2, 256, 48000)) ASSERT_TRUE(std::isfinite(v));
    // The control loop ends only on this flag, so it must be set before the join.
    stop = true;
    control.join();
}

TEST(VoiceConcurrency, EngineParametersRaceWithProcessing) {
    Fulgor::AEC aec;
    Fulgor::AutomaticVocalPitchCorrection tuner;
    tuner.scale = Fulgor::TunerScaleCustom;
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            // Reaches 1.45, above the canceller's limit of 1.0, so clamping happens while this
            // thread keeps writing.
            aec.doubleTalkSensitivity = float(i % 30) * 0.05f;
            aec.qualityVsQuickAdapt = float(i % 20) * 0.07f;
            if (i % 500 == 0) aec.distance = (i / 500) % 4;
            // 24 is a multiple of 3, so a given note always gets the same flag: 0, 3, 6 and so on
            // are switched off, the others on.
            tuner.setCustomScaleNote(static_cast<unsigned char>(i % 24), i % 3 != 0);
            tuner.samplerate = (i % 100 == 0) ? 44100u : 48000u;
        }
    });
    const std::vector<float> ref = tone(480, 0.05f), mic = tone(480, 0.03f);
    std::vector<float> out(480);
    for (int b = 0; b < 300; ++b) {
        // The engine takes the reference first and the microphone second. The tuner then
        // overwrites the same `out`, which is why each result is checked before the next call.
        aec.process(ref.data(), mic.data(), out.data(), 480);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        tuner.process(mic.data(), out.data(), false, 480);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
    stop = true;
    control.join();
}
