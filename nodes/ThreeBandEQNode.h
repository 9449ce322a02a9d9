#pragma once

#include <array>

#include "effects/ThreeBandEQ.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.ThreeBandEQ": a Fulgor::ThreeBandEQ at 44100 Hz, switched on when the node
// is built; stereo only. The band properties carry the engine's linear gains unchanged (1 is
// flat, below 0.01 kills the band), whatever the metadata's decibel wording says.
class ThreeBandEQNode : public EffectNode<ThreeBandEQNode, Fulgor::ThreeBandEQ> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit ThreeBandEQNode(const TWAnyMap& config);
    ~ThreeBandEQNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float getLow() const { return engine->low; }
    void setLow(float value) { engine->low = value; }
    float getMid() const { return engine->mid; }
    void setMid(float value) { engine->mid = value; }
    float getHigh() const { return engine->high; }
    void setHigh(float value) { engine->high = value; }

    static const std::array<PropertyBinding<ThreeBandEQNode>, 4> properties;
};

}  // namespace tonweave::extensions::fulgor
