#pragma once

#include <array>

#include "effects/Gate.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Gate": a Fulgor::Gate at 44100 Hz, mono-capable, up to stereo. Its engine starts
// at 40 bpm and wet 1, not at the metadata's defaults of 128 and 0.5. Offered by the node factory.
class GateNode : public EffectNode<GateNode, Fulgor::Gate> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit GateNode(const TWAnyMap& config);
    ~GateNode() override;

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

    static const std::array<PropertyBinding<GateNode>, 4> properties;
};

}  // namespace tonweave::extensions::fulgor
