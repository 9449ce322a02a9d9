#pragma once

#include <array>

#include "effects/Whoosh.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Whoosh": a Fulgor::Whoosh at 44100 Hz, mono-capable processing, stereo bus formats
// only. Its engine starts at frequency 500 and wet 0.4, the metadata's maxima. Offered by the node factory.
class WhooshNode : public EffectNode<WhooshNode, Fulgor::Whoosh> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit WhooshNode(const TWAnyMap& config);
    ~WhooshNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields; the engine clamps at its next
    // block.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float frequency() const { return engine->frequency; }
    void setFrequency(float value) { engine->frequency = value; }
    float wet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }

    static const std::array<PropertyBinding<WhooshNode>, 3> properties;
};

}  // namespace tonweave::extensions::fulgor
