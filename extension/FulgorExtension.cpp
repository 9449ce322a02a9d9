/*
 * Connects the library to the host: load() hands over an extension object, through which the host
 * reads the name and description and obtains the factory that creates the nodes.
 */
#include "extension/FulgorExtension.h"

#include "extension/FulgorNodeFactory.h"
#include "tonweave/ExtensionManager.h"
#include "tonweave/LogLevels.h"
#include "tonweave/NodeCategories.h"
#include "tonweave/SchemaFields.h"

namespace tonweave::extensions::fulgor {

FulgorExtension::FulgorExtension() = default;
FulgorExtension::~FulgorExtension() = default;

void FulgorExtension::load() {
    ExtensionManager::getInstance().registerExtension(std::make_shared<FulgorExtension>());
}

std::string FulgorExtension::getName() const { return "Fulgor"; }

std::string FulgorExtension::getDescription() const {
    return "Integration with the Fulgor audio library providing high-performance DSP nodes and effects.";
}

// The factory's constructor registers the node types, so the returned object already holds the
// full catalogue.
std::shared_ptr<NodeFactory> FulgorExtension::getNodeFactory() { return std::make_shared<FulgorNodeFactory>(); }

}  // namespace tonweave::extensions::fulgor
