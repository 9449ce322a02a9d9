#pragma once

#include <memory>
#include <string>

#include "tonweave/Extension.h"

namespace tonweave::extensions::fulgor {

// The extension "Fulgor". Registered with the host's ExtensionManager when the library loads
// and again on every call of the JVM binding's native load(); each registration is a separate
// object and nothing guards against repeats. Keeps no state, so any thread may use it.
class FulgorExtension : public Extension {
public:
    FulgorExtension();
    ~FulgorExtension() override;

    // Creates an extension and hands the only reference to the host's manager. Checks and
    // catches nothing: an allocation failure or a refusal by the manager passes to the caller.
    static void load();

    // "Fulgor".
    std::string getName() const override;
    std::string getDescription() const override;
    // A new factory on every call (the types are registered again each time).
    std::shared_ptr<NodeFactory> getNodeFactory() override;
};

}  // namespace tonweave::extensions::fulgor
