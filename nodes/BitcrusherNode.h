#pragma once

#include <array>
#include <cstdint>

#include "effects/Bitcrusher.h"
#include "nodes/EffectNode.h"
#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Bitcrusher": a Fulgor::Bitcrusher at 44100 Hz, mono-capable, stereo bus
// formats only. Offered by the node factory.
class BitcrusherNode : public EffectNode<BitcrusherNode, Fulgor::Bitcrusher> {
public:
    // Control thread. Raises the host's conversion exception for a wrongly typed entry.
    explicit BitcrusherNode(const TWAnyMap& config);
    ~BitcrusherNode() override;

    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // Any thread: plain reads and stores of the engine's fields; the engine clamps at its next
    // block.
    bool isEnabled() const { return engine->enabled; }
    void setEnabled(bool value) { engine->enabled = value; }
    float frequency() const { return static_cast<float>(engine->frequency.load()); }
    // Truncated toward zero to a signed 64-bit integer whose low 32 bits are stored: a negative
    // value becomes a large one; a value that is not finite or beyond 64 bits stores 0.
    void setFrequency(float value);
    float bits() const { return static_cast<float>(engine->bits.load()); }
    // The low 8 bits (256 stores 0, -1 stores 255).
    void setBits(int value) { engine->bits = static_cast<std::uint8_t>(value & 0xFF); }

    static const std::array<PropertyBinding<BitcrusherNode>, 3> properties;
};

}  // namespace tonweave::extensions::fulgor
