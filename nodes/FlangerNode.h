#pragma once

#include <array>

#include "effects/Flanger.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Flanger": a Fulgor::Flanger at 44100 Hz, stereo only. Offered by the node factory.
class FlangerNode : public EffectNode<FlangerNode, Fulgor::Flanger> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit FlangerNode(const TWAnyMap& config);
    ~FlangerNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields; the engine clamps at its next
    // block.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    bool getStereo() const { return engine->stereo; }
    void setStereo(bool value) { engine->stereo = value; }
    float getWet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }
    float getDepth() const { return engine->depth; }
    void setDepth(float value) { engine->depth = value; }
    float getLFOBeats() const { return engine->lfoBeats; }
    void setLFOBeats(float value) { engine->lfoBeats = value; }
    float getBPM() const { return engine->bpm; }
    void setBPM(float value) { engine->bpm = value; }
    float getClipperThresholdDb() const { return engine->clipperThresholdDb; }
    void setClipperThresholdDb(float value) { engine->clipperThresholdDb = value; }
    float getClipperMaximumDb() const { return engine->clipperMaximumDb; }
    void setClipperMaximumDb(float value) { engine->clipperMaximumDb = value; }

    static const std::array<PropertyBinding<FlangerNode>, 8> properties;
};

}  // namespace tonweave::extensions::fulgor
