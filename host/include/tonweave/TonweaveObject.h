#pragma once

#include <string>

#include "tonweave/Result.h"
#include "tonweave/TWAny.h"
#include "tonweave/Visibility.h"

namespace tonweave {

// An object the host can address: it has an id and exposes properties (getter and optional
// setter), actions (a handler over a parameter map) and configuration entries (a value).
//
// Registration happens while the object is built; afterwards the registries are only read, so
// control threads may call setValue, getValue and callAction concurrently. Exceptions raised by
// the registered callables pass to the caller unchanged.
//
// Virtual slots: 0, 1 destructors; 2 setValue; 3 getValue; 4 callAction.
class TONWEAVE_API TonweaveObject {
public:
    explicit TonweaveObject(std::string id);
    virtual ~TonweaveObject();
    TonweaveObject(const TonweaveObject&) = delete;
    TonweaveObject& operator=(const TonweaveObject&) = delete;

    // Calls the property's setter; an error for an unknown or read-only property.
    virtual Result<void> setValue(const std::string& key, const TWAny& value);
    // Calls the property's getter; an error for an unknown property.
    virtual Result<TWAny> getValue(const std::string& key);
    // Calls the action's handler with the parameters; an error for an unknown action.
    virtual Result<TWAny> callAction(const std::string& name, const TWAnyMap& parameters);

    const std::string& getId() const { return id; }

    // Each registry maps a key to its metadata map, to which the host adds "getter" and
    // "setter" (properties), "handler" (actions) or "value" (configuration).
    const TWAnyMap& getProperties() const { return properties; }
    const TWAnyMap& getActions() const { return actions; }
    const TWAnyMap& getConfiguration() const { return configuration; }

protected:
    // getter: a TWAny holding a ResultGetter or a PlainGetter. setter: a ResultSetter or a
    // PlainSetter, or an empty TWAny for a read-only property.
    void registerProperty(const std::string& key, const TWAnyMap& metadata, const TWAny& getter,
                          const TWAny& setter);
    void registerAction(const std::string& name, const TWAnyMap& metadata,
                        const TWAny::ActionHandler& handler);
    void registerConfiguration(const std::string& key, const TWAnyMap& metadata,
                               const TWAny& value);

private:
    std::string id;
    TWAnyMap properties;
    TWAnyMap actions;
    TWAnyMap configuration;
};

}  // namespace tonweave
