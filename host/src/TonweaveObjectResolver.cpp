/*
 * Maps ids to live objects for the whole process, under one mutex. It does not own the objects:
 * nodes enter and remove themselves.
 */
#include "tonweave/TonweaveObjectResolver.h"

namespace tonweave {

TonweaveObjectResolver& TonweaveObjectResolver::getInstance() {
    // Never destroyed: nodes may unregister themselves during exit.
    static TonweaveObjectResolver* instance = new TonweaveObjectResolver();
    return *instance;
}

// The lock covers the lookup only, so the caller must know that the object outlives its use of the
// pointer.
TonweaveObject* TonweaveObjectResolver::getObject(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
}

void TonweaveObjectResolver::registerObject(const std::string& id, TonweaveObject* object) {
    std::lock_guard<std::mutex> lock(mutex);
    // A later object with the same id replaces the earlier one.
    objects[id] = object;
}

void TonweaveObjectResolver::unregisterObject(const std::string& id, const TonweaveObject* object) {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = objects.find(id);
    if (found != objects.end() && found->second == object) objects.erase(found);
}

}  // namespace tonweave
