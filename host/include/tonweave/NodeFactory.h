#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tonweave/Node.h"
#include "tonweave/NodeTypeInfo.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// An extension's catalogue of node types. The extension's factory registers each type with its
// description and a creator; the host lists the types and creates nodes by type name.
//
// Virtual slots: 0, 1 destructors; 2 getNodeTypePrefix; 3 getNodeTypes; 4 createNode.
class TONWEAVE_API NodeFactory {
public:
    // Allocates the node from the graph's configuration map; the caller owns the result.
    using NodeCreator = std::function<Node*(const TWAnyMap&)>;

    NodeFactory();
    virtual ~NodeFactory();
    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;

    virtual std::string getNodeTypePrefix() const = 0;
    // The registered descriptions, in registration order.
    virtual std::vector<NodeTypeInfo> getNodeTypes() const;
    // Creates a node of the type, named by its type ("Bitcrusher") or its fully qualified name
    // ("Fulgor.Bitcrusher"); null for a type the factory does not offer. Exceptions of the
    // creator (a node constructor's) pass to the caller.
    virtual std::shared_ptr<Node> createNode(const std::string& type, const TWAnyMap& configuration);

protected:
    void registerNode(const NodeTypeInfo& info, NodeCreator creator);

private:
    struct Registration {
        NodeTypeInfo info;
        NodeCreator creator;
    };
    std::vector<Registration> registrations;
};

}  // namespace tonweave
