#pragma once

#include <string>

#include "tonweave/NodeFactory.h"

namespace tonweave::extensions::fulgor {

// The library's node catalogue. Each construction registers the sixteen offered node types, in
// catalogue order, with a fresh description and their creator. Holds no state of its own, so
// any host thread may use it.
class FulgorNodeFactory : public NodeFactory {
public:
    FulgorNodeFactory();
    ~FulgorNodeFactory() override;

    // "Fulgor".
    std::string getNodeTypePrefix() const override;
};

}  // namespace tonweave::extensions::fulgor
