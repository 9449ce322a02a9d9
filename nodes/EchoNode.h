#pragma once

#include <array>

#include "effects/Echo.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Echo": a Fulgor::Echo at 44100 Hz sized for 48000 Hz, mono-capable, up to
// stereo. Offered by the node factory.
class EchoNode : public EffectNode<EchoNode, Fulgor::Echo> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit EchoNode(const TWAnyMap& config);
    ~EchoNode() override;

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
    float getDecay() const { return engine->decay; }
    void setDecay(float value) { engine->decay = value; }
    float getDry() const { return engine->dry; }
    void setDry(float value) { engine->dry = value; }
    float getWet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }
    // Any thread: sets wet and dry together (Fulgor::Echo::setMix). Not a property.
    void setMix(float mix) { engine->setMix(mix); }

    static const std::array<PropertyBinding<EchoNode>, 6> properties;
};

}  // namespace tonweave::extensions::fulgor
