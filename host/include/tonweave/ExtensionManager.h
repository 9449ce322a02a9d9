#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tonweave/Extension.h"
#include "tonweave/Result.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// The process-wide registry of extensions. One instance lives in the host library, so an
// extension, the host program and a JVM in the same process all see the same one. Any thread.
class TONWEAVE_API ExtensionManager {
public:
    static ExtensionManager& getInstance();

    // Keeps the extension for the life of the process. While registration is closed it raises
    // std::runtime_error instead.
    void registerExtension(std::shared_ptr<Extension> extension);

    // Every registered extension, in registration order.
    std::vector<std::shared_ptr<Extension>> getExtensions() const;
    // The first registered extension of that name, or null.
    std::shared_ptr<Extension> getExtension(const std::string& name) const;

    // Loads an extension library: dlopen, then its tw_extension_load marker must exist (it is
    // called; it does nothing). The library registers its extension while it loads. The library
    // is never unloaded. An error names the path and the reason.
    Result<void> loadLibrary(const std::string& path);

    // A host closes registration once its graph is set up; later registrations fail.
    void setRegistrationOpen(bool open);

private:
    ExtensionManager() = default;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Extension>> extensions;
    bool registrationOpen = true;
};

}  // namespace tonweave
