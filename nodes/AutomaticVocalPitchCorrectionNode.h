#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "nodes/EffectNode.h"
#include "tonweave/AudioData.h"
#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"
#include "voice/AutomaticVocalPitchCorrection.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.AutomaticVocalPitchCorrection": runs a mono or stereo bus through a
// Fulgor::AutomaticVocalPitchCorrection while enabled and passes it through while disabled (the
// corrector keeps its state meanwhile). Offered by the node factory; the description is in
// AutomaticVocalPitchCorrectionNodeTypeInfo.cpp.
//
// Threads: construction and destruction on a control thread (they allocate); setBusFormat and
// process on the audio thread (no allocation, no locks); property getters and setters on any
// thread (relaxed atomics, applied at the next block).
class AutomaticVocalPitchCorrectionNode : public SingleBusAudioProcessorNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Applies "enabled" (fallback true), "speed", "range", "scale" and "frequencyOfA" (each
    // falling back to the corrector's value); a value of the wrong type raises the host's
    // conversion exception.
    explicit AutomaticVocalPitchCorrectionNode(const TWAnyMap& config);
    ~AutomaticVocalPitchCorrectionNode() override;

    // Matching formats of one or two channels and at most maximumFrames per block.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Copies the input to the output; false while disabled, else corrects the output in place.
    bool process(AudioBus& input, AudioBus& output) override;

    // Any thread.
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool value) { enabled.exchange(value, std::memory_order_relaxed); }
    // Any thread: plain reads and stores of the corrector's fields, clamped at its next block.
    Fulgor::TunerSpeed getSpeed() const { return static_cast<Fulgor::TunerSpeed>(corrector->speed.load()); }
    void setSpeed(Fulgor::TunerSpeed value) { corrector->speed = value; }
    Fulgor::TunerRange getRange() const { return static_cast<Fulgor::TunerRange>(corrector->range.load()); }
    void setRange(Fulgor::TunerRange value) { corrector->range = value; }
    Fulgor::TunerScale getScale() const { return static_cast<Fulgor::TunerScale>(corrector->scale.load()); }
    void setScale(Fulgor::TunerScale value) { corrector->scale = value; }
    float getFrequencyOfA() const { return corrector->frequencyOfA; }
    void setFrequencyOfA(float value) { corrector->frequencyOfA = value; }

    static constexpr uint32_t maximumFrames = 48000;  // the scratch buffer's size
    static const std::array<PropertyBinding<AutomaticVocalPitchCorrectionNode>, 5> properties;

private:
    std::atomic<bool> enabled{true};
    std::unique_ptr<Fulgor::AutomaticVocalPitchCorrection> corrector;
    buffer::AudioData<float> scratch{2, maximumFrames};  // one interleaved stereo block
};

}  // namespace tonweave::extensions::fulgor
