#pragma once

#include <array>
#include <memory>

#include "effects/Delay.h"
#include "effects/Parameter.h"
#include "foundation/StereoMixer.h"
#include "foundation/Export.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// The delay node's engine on the effect-node frame: the delay line and the stereo mixer that adds
// its output to the dry signal at unity gains. Not an effect: no switch.
class DelayChain {
public:
    // Control thread; allocates. maximumDelayMs sizes the line (see Fulgor::Delay).
    explicit DelayChain(unsigned int maximumDelayMs);

    // Audio thread; no allocation. Interleaved stereo, in place allowed: output = delayed + dry.
    // Returns false, leaving output untouched, when the line gives no block.
    bool process(float* input, float* output, unsigned int numberOfFrames) noexcept;

    Fulgor::Parameter<unsigned int> samplerate{44100};
    std::unique_ptr<Fulgor::StereoMixer> mixer; // built first: its gains fade in from 0
    std::unique_ptr<Fulgor::Delay> delay;
};

// Node type "Fulgor.Delay": not offered by the node factory, created only through its own
// constructor. Mono-capable, up to stereo. Its one configuration entry, "maxDelayMs" (fallback
// 5000), sizes the line; it is taken within 0 .. MAX_LINE_MS (not a number: 5000) and truncated
// to whole milliseconds, and reported as given.
class FULGOR_EXPORT_CLASS DelayNode : public EffectNode<DelayNode, DelayChain> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit DelayNode(const TWAnyMap& config);
    ~DelayNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // The advertised range of "delayMs"; the delay line itself clamps to its own maximum.
    static constexpr float MIN_DELAY_MS = 0.0f;
    static constexpr float MAX_DELAY_MS = 5000.0f;
    // The largest line that "maxDelayMs" may ask for: one minute.
    static constexpr float MAX_LINE_MS = 60000.0f;

    // Any thread: plain read and store of the line's field; the line clamps at its next block.
    float getDelayMs() const { return engine->delay->delayMs; }
    void setDelayMs(float value) { engine->delay->delayMs = value; }

    static const std::array<PropertyBinding<DelayNode>, 1> properties;

private:
    DelayNode(const TWAnyMap& config, float maxDelayMs);
};

}  // namespace tonweave::extensions::fulgor
