#pragma once

#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Compressor". Offered by the node factory (see extension/FulgorNodeFactory.cpp).
// The description is in CompressorNodeTypeInfo.cpp; the node class itself is built with its own engine.
class CompressorNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();
};

}  // namespace tonweave::extensions::fulgor
