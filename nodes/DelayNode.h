#pragma once

#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Delay". Not offered by the node factory: created only through its own constructor.
// The description is in DelayNodeTypeInfo.cpp; the node class itself is built with its own engine.
class DelayNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();

    // The advertised range of "delayMs"; the delay line itself clamps to its own maximum.
    static constexpr float MIN_DELAY_MS = 0.0f;
    static constexpr float MAX_DELAY_MS = 5000.0f;
};

}  // namespace tonweave::extensions::fulgor
