#pragma once

// A node type's description: header code of the host interface, compiled into each side that
// uses it. A plain value: each node class's getNodeTypeInfo() builds a new one on every call.

#include <stdexcept>
#include <string>
#include <vector>

#include "tonweave/TWAny.h"

namespace tonweave {

struct NodeTypeInfo {
    std::string typeNamespace;
    std::string type;
    std::string displayName;
    std::string description;
    std::vector<std::string> categories;
    TWAnyMap configuration;  // key -> {"name", "type", "description"}
    TWAnyMap properties;     // key -> {"type", "readOnly", "description"[, "min", "max", "default"]}
    TWAnyMap actions;        // name -> {"description"[, "parameters"][, "returnType", "returnDescription"]}
    TWAnyMap events;

    // typeNamespace + "." + type, e.g. "Fulgor.Bitcrusher".
    std::string getFQTypeName() const { return typeNamespace + "." + type; }

    // Copies of one entry's metadata map. A key the type does not list raises
    // std::runtime_error; an entry that is not a map raises std::bad_any_cast.
    TWAnyMap getProperty(const std::string& key) const {
        return lookup(properties, key, "[NodeTypeInfo] Property key '");
    }
    TWAnyMap getConfiguration(const std::string& key) const {
        return lookup(configuration, key, "[NodeTypeInfo] Configuration key '");
    }
    TWAnyMap getAction(const std::string& key) const {
        return lookup(actions, key, "[NodeTypeInfo] Action key '");
    }

private:
    TWAnyMap lookup(const TWAnyMap& map, const std::string& key, const char* prefix) const {
        if (!map.hasKey(key))
            throw std::runtime_error(prefix + key + "' not found for node type '" + getFQTypeName() + "'.");
        return map.at(key).convert<TWAnyMap>();
    }
};

// The result helpers every property getter and action handler answers through.
inline Result<TWAny> makeSuccess(TWAny value) { return Result<TWAny>(std::move(value)); }

template <typename T = TWAny>
inline Result<T> makeError(std::string message) {
    return Result<T>(Error{std::move(message)});
}

}  // namespace tonweave
