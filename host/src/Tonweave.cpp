/*
 * Reads and writes the values of objects by object id and key, going through the resolver to the
 * object's own getValue or setValue. The host's settings are reached in the same way, as
 * properties of an object with the id "tonweave", which is made on the first call.
 */
#include "tonweave/Tonweave.h"

#include <filesystem>
#include <mutex>

#include "tonweave/SchemaFields.h"
#include "tonweave/TonweaveObject.h"
#include "tonweave/TonweaveObjectResolver.h"

namespace tonweave {

namespace {

// The host's own object: its settings as properties.
class HostObject : public TonweaveObject {
public:
    // The accessors registered here capture `this`, so the object must stay at its address for as
    // long as they can be called.
    HostObject() : TonweaveObject("tonweave") {
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        // Uses the error_code form, which reports a failure without throwing. The empty text then
        // makes the getter return an error.
        tempDirPath = error ? std::string() : temporary.string();

        TWAnyMap metadata{{PROPERTY_FIELD_TYPE, PROPERTY_TYPE_STRING},
                          {PROPERTY_FIELD_READ_ONLY, false},
                          {PROPERTY_FIELD_DESCRIPTION, "Directory for temporary files."}};
        registerProperty("tempDirPath", metadata, TWAny(TWAny::ResultGetter([this]() -> Result<TWAny> {
                             std::lock_guard<std::mutex> lock(mutex);
                             if (tempDirPath.empty()) return Error{"No temporary directory is available."};
                             return TWAny(tempDirPath);
                         })),
                         TWAny(TWAny::ResultSetter([this](const TWAny& value) -> Result<void> {
                             // Checked before the conversion, so a wrong type comes back as an
                             // error result.
                             if (!value.is<std::string>()) return Error{"tempDirPath takes a text."};
                             std::lock_guard<std::mutex> lock(mutex);
                             tempDirPath = value.convert<std::string>();
                             return {};
                         })));
    }

private:
    std::mutex mutex;
    std::string tempDirPath;
};

// Registration is part of the static's initialisation, so it happens once and is done before any
// caller gets the object. The object is not deleted, which keeps the resolver's pointer valid.
TonweaveObject& hostObject() {
    static HostObject* object = [] {
        auto* made = new HostObject();
        TonweaveObjectResolver::getInstance().registerObject(made->getId(), made);
        return made;
    }();
    return *object;
}

}  // namespace

Result<TWAny> Tonweave::getValue(const std::string& objectId, const std::string& key) {
    // Called for its effect: "tonweave" must be registered before the lookup below.
    hostObject();
    TonweaveObject* object = TonweaveObjectResolver::getInstance().getObject(objectId);
    if (object == nullptr) return Error{"No object with id '" + objectId + "'."};
    return object->getValue(key);
}

Result<void> Tonweave::setValue(const std::string& objectId, const std::string& key, const TWAny& value) {
    hostObject();
    TonweaveObject* object = TonweaveObjectResolver::getInstance().getObject(objectId);
    if (object == nullptr) return Error{"No object with id '" + objectId + "'."};
    return object->setValue(key, value);
}

}  // namespace tonweave
