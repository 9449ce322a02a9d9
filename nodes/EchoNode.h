#pragma once

#include "tonweave/NodeTypeInfo.h"

namespace tonweave::extensions::fulgor {

// Node type "Fulgor.Echo". Offered by the node factory (see extension/FulgorNodeFactory.cpp).
// The description is in EchoNodeTypeInfo.cpp; the node class itself is built with its own engine.
class EchoNode {
public:
    // A new description on every call; nothing caches it.
    static NodeTypeInfo getNodeTypeInfo();
};

}  // namespace tonweave::extensions::fulgor
