#pragma once

#include <array>

#include "effects/Compressor.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Compressor": a Fulgor::Compressor at 44100 Hz, stereo only. Offered by the
// node factory.
class CompressorNode : public EffectNode<CompressorNode, Fulgor::Compressor> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit CompressorNode(const TWAnyMap& config);
    ~CompressorNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float getAttackSec() const { return engine->attackSec; }
    void setAttackSec(float value) { engine->attackSec = value; }
    float getHpCutOffHz() const { return engine->hpCutOffHz; }
    void setHpCutOffHz(float value) { engine->hpCutOffHz = value; }
    float getInputGainDb() const { return engine->inputGainDb; }
    void setInputGainDb(float value) { engine->inputGainDb = value; }
    float getOutputGainDb() const { return engine->outputGainDb; }
    void setOutputGainDb(float value) { engine->outputGainDb = value; }
    float getRatio() const { return engine->ratio; }
    void setRatio(float value) { engine->ratio = value; }
    float getReleaseSec() const { return engine->releaseSec; }
    void setReleaseSec(float value) { engine->releaseSec = value; }
    float getThresholdDb() const { return engine->thresholdDb; }
    void setThresholdDb(float value) { engine->thresholdDb = value; }
    float getWet() const { return engine->wet; }
    void setWet(float value) { engine->wet = value; }

    static const std::array<PropertyBinding<CompressorNode>, 9> properties;
};

}  // namespace tonweave::extensions::fulgor
