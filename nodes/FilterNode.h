#pragma once

#include <array>

#include "effects/Filter.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

// The filter node's type values, numbered as Fulgor::Filter::FilterType.
enum FilterType : int {
    Resonant_Lowpass = 0,
    Resonant_Highpass = 1,
    Bandlimited_Bandpass = 2,
    Bandlimited_Notch = 3,
    LowShelf = 4,
    HighShelf = 5,
    Parametric = 6,
};

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Filter": a Fulgor::Filter (Resonant_Lowpass at 44100 Hz), mono-capable,
// accepting every bus-format pair the host matches. Offered by the node factory.
class FilterNode : public EffectNode<FilterNode, Fulgor::Filter> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit FilterNode(const TWAnyMap& config);
    ~FilterNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields, no clamping.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    int getType() const { return engine->type.load(); }
    // Stored unchanged; the engine treats values outside 0 .. 7 as custom coefficients.
    void setType(FilterType value) { engine->type = static_cast<Fulgor::Filter::FilterType>(value); }
    float getFrequency() const { return engine->frequency; }
    void setFrequency(float value) { engine->frequency = value; }
    float getOctave() const { return engine->octave; }
    void setOctave(float value) { engine->octave = value; }
    float getResonance() const { return engine->resonance; }
    void setResonance(float value) { engine->resonance = value; }
    float getSlope() const { return engine->slope; }
    void setSlope(float value) { engine->slope = value; }
    float getDecibel() const { return engine->decibel; }
    void setDecibel(float value) { engine->decibel = value; }

    static const std::array<PropertyBinding<FilterNode>, 7> properties;
};

}  // namespace tonweave::extensions::fulgor
