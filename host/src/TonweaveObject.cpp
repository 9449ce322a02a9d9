/*
 * Stores an object's properties, actions and configuration as maps of entries, where an entry is
 * the caller's metadata plus the functions or the value that belong to it. Reads, writes and calls
 * find the entry by name, take the function out and run it. Unknown names come back as errors.
 */
#include "tonweave/TonweaveObject.h"

#include "tonweave/SchemaFields.h"

namespace tonweave {

TonweaveObject::TonweaveObject(std::string objectId) : id(std::move(objectId)) {}

TonweaveObject::~TonweaveObject() = default;

// An empty TWAny as setter makes the property read-only, as the player node does for "isPlaying".
void TonweaveObject::registerProperty(const std::string& key, const TWAnyMap& metadata,
                                      const TWAny& getter, const TWAny& setter) {
    TWAnyMap entry = metadata;
    entry.set(PROPERTY_FIELD_GETTER, getter);
    entry.set(PROPERTY_FIELD_SETTER, setter);
    properties.set(key, entry);
}

void TonweaveObject::registerAction(const std::string& name, const TWAnyMap& metadata,
                                    const TWAny::ActionHandler& handler) {
    TWAnyMap entry = metadata;
    entry.set(ACTION_FIELD_HANDLER, handler);
    actions.set(name, entry);
}

// Only stored here: getValue below does not look at configuration entries, Node::getValue does.
void TonweaveObject::registerConfiguration(const std::string& key, const TWAnyMap& metadata,
                                           const TWAny& value) {
    TWAnyMap entry = metadata;
    entry.set(CONFIGURATION_FIELD_VALUE, value);
    configuration.set(key, entry);
}

// The type of the stored setter decides, not the read-only field of the metadata. A ResultSetter
// can refuse the value with its own error; after a PlainSetter the write counts as successful.
Result<void> TonweaveObject::setValue(const std::string& key, const TWAny& value) {
    if (!properties.hasKey(key)) return Error{"Property '" + key + "' not found on object '" + id + "'."};
    const TWAny setter = properties.at(key).convert<TWAnyMap>().at(PROPERTY_FIELD_SETTER);
    if (setter.is<TWAny::ResultSetter>()) return setter.convert<TWAny::ResultSetter>()(value);
    if (setter.is<TWAny::PlainSetter>()) {
        setter.convert<TWAny::PlainSetter>()(value);
        return {};
    }
    return Error{"Property '" + key + "' of object '" + id + "' is read-only."};
}

// Takes the same two forms as setValue. A property registered with neither can be listed but not
// read.
Result<TWAny> TonweaveObject::getValue(const std::string& key) {
    if (!properties.hasKey(key)) return Error{"Property '" + key + "' not found on object '" + id + "'."};
    const TWAny getter = properties.at(key).convert<TWAnyMap>().at(PROPERTY_FIELD_GETTER);
    if (getter.is<TWAny::ResultGetter>()) return getter.convert<TWAny::ResultGetter>()();
    if (getter.is<TWAny::PlainGetter>()) return getter.convert<TWAny::PlainGetter>()();
    return Error{"Property '" + key + "' of object '" + id + "' has no getter."};
}

Result<TWAny> TonweaveObject::callAction(const std::string& name, const TWAnyMap& parameters) {
    if (!actions.hasKey(name)) return Error{"Action '" + name + "' not found on object '" + id + "'."};
    const TWAny handler = actions.at(name).convert<TWAnyMap>().at(ACTION_FIELD_HANDLER);
    // Needs no type check, because registerAction accepts nothing but an ActionHandler.
    return handler.convert<TWAny::ActionHandler>()(parameters);
}

}  // namespace tonweave
