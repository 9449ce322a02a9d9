/*
 * Raises a runtime error that names the node type in full, so "Roll" is reported as 'Fulgor.Roll'.
 */
#include "nodes/NodeCreators.h"

#include <stdexcept>

#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

void throwNodeNotBuiltYet(const std::string& type) {
    throw std::runtime_error("Node type '" + std::string(FULGOR_NODE_NAMESPACE) + "." + type +
                             "' is not built yet.");
}

}  // namespace tonweave::extensions::fulgor
