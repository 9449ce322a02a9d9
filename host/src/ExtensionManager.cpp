/*
 * Keeps the process-wide list of extensions and loads libraries that may add to it. One mutex
 * guards the list and the open flag. loadLibrary does not hold it, so code run by dlopen or the
 * marker can register without deadlock.
 */
#include "tonweave/ExtensionManager.h"

#include <dlfcn.h>
#include <stdexcept>

namespace tonweave {

ExtensionManager& ExtensionManager::getInstance() {
    // Never destroyed: extensions may still be in use by threads and exit-time code of the
    // libraries that registered them.
    static ExtensionManager* instance = new ExtensionManager();
    return *instance;
}

void ExtensionManager::registerExtension(std::shared_ptr<Extension> extension) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!registrationOpen) throw std::runtime_error("ExtensionManager: extension registration is closed");
    extensions.push_back(std::move(extension));
}

std::vector<std::shared_ptr<Extension>> ExtensionManager::getExtensions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return extensions;
}

// Searches a copied list, so getName() runs outside the lock; the first match in registration
// order wins.
std::shared_ptr<Extension> ExtensionManager::getExtension(const std::string& name) const {
    for (const std::shared_ptr<Extension>& extension : getExtensions())
        if (extension && extension->getName() == name) return extension;
    return nullptr;
}

void ExtensionManager::setRegistrationOpen(bool open) {
    std::lock_guard<std::mutex> lock(mutex);
    registrationOpen = open;
}

Result<void> ExtensionManager::loadLibrary(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once and kept, since dlerror() clears its message when called.
        const char* reason = dlerror();
        return Error{"cannot load extension library '" + path + "': " + (reason ? reason : "unknown error")};
    }
    using Marker = void (*)();
    auto marker = reinterpret_cast<Marker>(dlsym(handle, "tw_extension_load"));
    if (marker == nullptr) {
        dlclose(handle);
        return Error{"'" + path + "' is not a Tonweave extension (no tw_extension_load)"};
    }
    // The handle is not closed on success, so the library's code stays mapped for the extensions
    // that use it.
    marker();
    return {};
}

}  // namespace tonweave
