#pragma once

// Builders for the metadata maps of node type descriptions, so that each description reads as a
// table. Every map is built with its fields in one fixed order:
//   property:       "type", "readOnly", "description"[, "min"][, "max"][, "default"]
//   configuration:  "name", "type", "description"
//   action:         "description"[, "parameters"][, "returnType", "returnDescription"]
//   parameter:      "name", "type", "description", "isOptional" (always false)
// A read-only property carries no default, minimum or maximum.

#include <optional>
#include <string>
#include <vector>

#include "tonweave/NodeCategories.h"
#include "tonweave/NodeTypeInfo.h"
#include "tonweave/SchemaFields.h"

namespace tonweave::extensions::fulgor {

// Every node type of this library lives in this namespace; it is also the factory's prefix.
inline const char* const FULGOR_NODE_NAMESPACE = "Fulgor";

// A description with its namespace, names and categories filled in and the four maps empty.
NodeTypeInfo makeNodeTypeInfo(const std::string& type, const std::string& displayName,
                              const std::string& description, std::vector<std::string> categories);

class PropertyEntry {
public:
    PropertyEntry(const std::string& valueType, const std::string& text)
        : type(valueType), description(text) {}

    PropertyEntry& readOnly() { isReadOnly = true; return *this; }
    PropertyEntry& min(TWAny value) { minimum = std::move(value); return *this; }
    PropertyEntry& max(TWAny value) { maximum = std::move(value); return *this; }
    PropertyEntry& defaultValue(TWAny value) { initial = std::move(value); return *this; }

    TWAnyMap toMap() const;
    operator TWAny() const { return toMap(); }

private:
    std::string type;
    std::string description;
    bool isReadOnly = false;
    std::optional<TWAny> minimum, maximum, initial;
};

TWAnyMap configurationEntry(const std::string& name, const std::string& type, const std::string& description);

class ActionEntry {
public:
    explicit ActionEntry(const std::string& text) : description(text) {}

    ActionEntry& parameter(const std::string& name, const std::string& valueType, const std::string& text);
    ActionEntry& returns(const std::string& valueType, const std::string& text);

    TWAnyMap toMap() const;
    operator TWAny() const { return toMap(); }

private:
    std::string description;
    TWAnyMap parameters;
    std::optional<std::string> returnType;
    std::string returnDescription;
};

}  // namespace tonweave::extensions::fulgor
