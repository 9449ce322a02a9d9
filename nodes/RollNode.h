#pragma once

#include <array>

#include "effects/Roll.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Roll": a Fulgor::Roll at 44100 Hz sized for 48000 Hz, mono-capable, up to stereo. Offered by the node factory.
class RollNode : public EffectNode<RollNode, Fulgor::Roll> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit RollNode(const TWAnyMap& config);
    ~RollNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields; the engine clamps at its next
    // block.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float getBeats() const { return engine->beats; }
    void setBeats(float value) { engine->beats = value; }
    float getBpm() const { return engine->bpm; }
    void setBpm(float value) { engine->bpm = value; }
    float getWet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }

    static const std::array<PropertyBinding<RollNode>, 4> properties;
};

}  // namespace tonweave::extensions::fulgor
