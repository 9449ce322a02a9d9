#pragma once

#include <memory>
#include <string>

#include "tonweave/NodeFactory.h"
#include "tonweave/TonweaveObject.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// An extension library's entry object, registered with the ExtensionManager when the library
// loads. Its object id is "extension".
//
// Virtual slots after TonweaveObject's: 5 initialize, 6 deinitialize (both succeed by default),
// 7 getName, 8 getDescription, 9 getNodeFactory.
class TONWEAVE_API Extension : public TonweaveObject {
public:
    Extension();
    ~Extension() override;

    virtual Result<void> initialize(const TWAnyMap& configuration);
    virtual Result<void> deinitialize();
    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual std::shared_ptr<NodeFactory> getNodeFactory() = 0;
};

}  // namespace tonweave
