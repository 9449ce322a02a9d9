/*
 * Turns the chained builder calls of the node descriptions into the maps that the host reads.
 * makeNodeTypeInfo supplies the identity part. PropertyEntry and ActionEntry only gather values
 * until toMap, which their conversion to TWAny calls, writes the fields out.
 */
#include "nodes/NodeDescription.h"

namespace tonweave::extensions::fulgor {

NodeTypeInfo makeNodeTypeInfo(const std::string& type, const std::string& displayName,
                              const std::string& description, std::vector<std::string> categories) {
    NodeTypeInfo info;
    info.typeNamespace = FULGOR_NODE_NAMESPACE;
    info.type = type;
    info.displayName = displayName;
    info.description = description;
    info.categories = std::move(categories);
    return info;
}

TWAnyMap PropertyEntry::toMap() const {
    TWAnyMap entry{{PROPERTY_FIELD_TYPE, type},
                   {PROPERTY_FIELD_READ_ONLY, isReadOnly},
                   {PROPERTY_FIELD_DESCRIPTION, description}};
    // Returns before the limits are looked at, so readOnly() wins over min, max and defaultValue
    // in whatever order they were chained.
    if (isReadOnly) return entry;
    // The tests ask whether a value was given, not what it is, so min(0.0f) and
    // defaultValue(false) are still written.
    if (minimum) entry.set(PROPERTY_FIELD_MIN_VALUE, *minimum);
    if (maximum) entry.set(PROPERTY_FIELD_MAX_VALUE, *maximum);
    if (initial) entry.set(PROPERTY_FIELD_DEFAULT_VALUE, *initial);
    return entry;
}

TWAnyMap configurationEntry(const std::string& name, const std::string& type, const std::string& description) {
    return TWAnyMap{{CONFIGURATION_FIELD_NAME, name},
                    {CONFIGURATION_FIELD_TYPE, type},
                    {CONFIGURATION_FIELD_DESCRIPTION, description}};
}

ActionEntry& ActionEntry::parameter(const std::string& name, const std::string& type,
                                    const std::string& parameterDescription) {
    parameters.set(name, TWAnyMap{{ACTION_PARAMETER_FIELD_NAME, name},
                                  {ACTION_PARAMETER_FIELD_TYPE, type},
                                  {ACTION_PARAMETER_FIELD_DESCRIPTION, parameterDescription},
                                  {ACTION_PARAMETER_FIELD_IS_OPTIONAL, false}});
    // Returning the entry itself lets further parameter() and returns() calls be chained.
    return *this;
}

ActionEntry& ActionEntry::returns(const std::string& type, const std::string& resultDescription) {
    returnType = type;
    returnDescription = resultDescription;
    return *this;
}

TWAnyMap ActionEntry::toMap() const {
    TWAnyMap entry{{ACTION_FIELD_DESCRIPTION, description}};
    // An action without parameters gets no parameters field at all, rather than an empty map.
    if (!parameters.empty()) entry.set(ACTION_FIELD_PARAMETERS, parameters);
    // returns() sets type and description together, so testing the type is enough; an empty result
    // description is still written.
    if (returnType) {
        entry.set(ACTION_FIELD_RETURN_TYPE, *returnType);
        entry.set(ACTION_FIELD_RETURN_DESCRIPTION, returnDescription);
    }
    return entry;
}

}  // namespace tonweave::extensions::fulgor
