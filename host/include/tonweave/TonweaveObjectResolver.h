#pragma once

#include <map>
#include <mutex>
#include <string>

#include "tonweave/TonweaveObject.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// Finds live host objects by id: every node while it exists, and the host's own "tonweave"
// object. Any thread; a returned pointer is valid while its object lives.
class TONWEAVE_API TonweaveObjectResolver {
public:
    static TonweaveObjectResolver& getInstance();

    // The object registered under the id, or null.
    TonweaveObject* getObject(const std::string& id) const;

    void registerObject(const std::string& id, TonweaveObject* object);
    void unregisterObject(const std::string& id, const TonweaveObject* object);

private:
    TonweaveObjectResolver() = default;
    mutable std::mutex mutex;
    std::map<std::string, TonweaveObject*> objects;
};

}  // namespace tonweave
