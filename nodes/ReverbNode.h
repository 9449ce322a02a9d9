#pragma once

#include <array>

#include "effects/Reverb.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Reverb": a Fulgor::Reverb at 44100 Hz sized for 48000 Hz, stereo only.
// Offered by the node factory. The engine's dry and wet start at the mix law's values for its
// mix of 0.4, not at the metadata's defaults, and a change of mix rewrites them.
class ReverbNode : public EffectNode<ReverbNode, Fulgor::Reverb> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit ReverbNode(const TWAnyMap& config);
    ~ReverbNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields; the engine clamps at its next
    // block.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float getDry() const { return engine->dry; }
    void setDry(float value) { engine->dry = value; }
    float getWet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }
    float getMix() const { return engine->mix; }
    void setMix(float value) { engine->mix = value; }
    float getWidth() const { return engine->width; }
    void setWidth(float value) { engine->width = value; }
    float getDamp() const { return engine->damp; }
    void setDamp(float value) { engine->damp = value; }
    float getRoomSize() const { return engine->roomSize; }
    void setRoomSize(float value) { engine->roomSize = value; }
    float getPredelayMs() const { return engine->predelayMs; }
    void setPredelayMs(float value) { engine->predelayMs = value; }
    float getLowCutHz() const { return engine->lowCutHz; }
    void setLowCutHz(float value) { engine->lowCutHz = value; }

    static const std::array<PropertyBinding<ReverbNode>, 9> properties;
};

}  // namespace tonweave::extensions::fulgor
