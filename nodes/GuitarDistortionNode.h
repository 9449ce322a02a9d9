#pragma once

#include <array>

#include "effects/GuitarDistortion.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.GuitarDistortion": a Fulgor::GuitarDistortion built for 44100 Hz, stereo
// only; the accepted bus format sets its sample rate, process never does. Offered by the node
// factory.
class GuitarDistortionNode : public EffectNode<GuitarDistortionNode, Fulgor::GuitarDistortion> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit GuitarDistortionNode(const TWAnyMap& config);
    ~GuitarDistortionNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    bool getDistortion0() const { return engine->distortion0; }
    void setDistortion0(bool value) { engine->distortion0 = value; }
    bool getDistortion1() const { return engine->distortion1; }
    void setDistortion1(bool value) { engine->distortion1 = value; }
    bool getMarshall() const { return engine->marshall; }
    void setMarshall(bool value) { engine->marshall = value; }
    bool getAda() const { return engine->ada; }
    void setAda(bool value) { engine->ada = value; }
    bool getVtwin() const { return engine->vtwin; }
    void setVtwin(bool value) { engine->vtwin = value; }
    float getGainDecibel() const { return engine->gainDecibel; }
    void setGainDecibel(float value) { engine->gainDecibel = value; }
    float getDrive() const { return engine->drive; }
    void setDrive(float value) { engine->drive = value; }
    float getBassFrequency() const { return engine->bassFrequency; }
    void setBassFrequency(float value) { engine->bassFrequency = value; }
    float getTrebleFrequency() const { return engine->trebleFrequency; }
    void setTrebleFrequency(float value) { engine->trebleFrequency = value; }
    float getEq80HzDecibel() const { return engine->eq80HzDecibel; }
    void setEq80HzDecibel(float value) { engine->eq80HzDecibel = value; }
    float getEq240HzDecibel() const { return engine->eq240HzDecibel; }
    void setEq240HzDecibel(float value) { engine->eq240HzDecibel = value; }
    float getEq750HzDecibel() const { return engine->eq750HzDecibel; }
    void setEq750HzDecibel(float value) { engine->eq750HzDecibel = value; }
    float getEq2200HzDecibel() const { return engine->eq2200HzDecibel; }
    void setEq2200HzDecibel(float value) { engine->eq2200HzDecibel = value; }
    float getEq6600HzDecibel() const { return engine->eq6600HzDecibel; }
    void setEq6600HzDecibel(float value) { engine->eq6600HzDecibel = value; }

    static const std::array<PropertyBinding<GuitarDistortionNode>, 15> properties;
};

}  // namespace tonweave::extensions::fulgor
