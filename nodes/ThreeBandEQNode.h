#pragma once

#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.ThreeBandEQ". Offered by the node factory (see extension/FulgorNodeFactory.cpp).
// The description is in ThreeBandEQNodeTypeInfo.cpp; the node class itself is built with its own engine.
class ThreeBandEQNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();
};

}  // namespace tonweave::extensions::fulgor
