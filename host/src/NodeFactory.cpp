/*
 * Keeps the node types in registration order and makes nodes from them by type name.
 */
#include "tonweave/NodeFactory.h"

#include "tonweave/Node.h"

namespace tonweave {

NodeFactory::NodeFactory() = default;
NodeFactory::~NodeFactory() = default;

// A type registered twice is listed twice, but createNode uses the first.
void NodeFactory::registerNode(const NodeTypeInfo& info, NodeCreator creator) {
    registrations.push_back(Registration{info, std::move(creator)});
}

std::vector<NodeTypeInfo> NodeFactory::getNodeTypes() const {
    std::vector<NodeTypeInfo> types;
    types.reserve(registrations.size());
    for (const Registration& registration : registrations) types.push_back(registration.info);
    return types;
}

std::shared_ptr<Node> NodeFactory::createNode(const std::string& type, const TWAnyMap& configuration) {
    const std::string prefix = getNodeTypePrefix() + ".";
    // The prefix is optional: with the prefix "Fulgor", both "Fulgor.AEC" and "AEC" look for
    // "AEC".
    const std::string name = type.compare(0, prefix.size(), prefix) == 0 ? type.substr(prefix.size()) : type;
    for (const Registration& registration : registrations) {
        if (registration.info.type != name) continue;
        std::shared_ptr<Node> node(registration.creator(configuration));
        // Set after construction, so a node's constructor can't rely on it. A null from the
        // creator is returned as it is.
        if (node) node->setDisplayName(registration.info.displayName);
        return node;
    }
    return nullptr;
}

}  // namespace tonweave
