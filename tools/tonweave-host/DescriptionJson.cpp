/*
 * Turns a node type's description into JSON text by plain string building. The top-level object is
 * written field by field, while its nested maps go through a pair of toJson overloads that call
 * each other, one for a value and one for a map. Strings, keys included, pass through one escaping
 * function, and the depth handed down sets the indentation.
 */
#include "DescriptionJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tonweave/SchemaFields.h"

namespace tonweavehost {

using tonweave::TWAny;
using tonweave::TWAnyMap;

namespace {

std::string quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, a signed char would make UTF-8 bytes negative and send them
                // down this branch.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Kept a template so that a float is printed as a float: 0.1f gives 0.1, where widening it to
// double first would give 0.10000000149011612.
template <typename T>
std::string number(T value) {
    // JSON has no form for infinities or NaN.
    if (!std::isfinite(value)) return "null";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the end comes from its result.
    return std::string(text, result.ptr);
}

std::string indentation(int depth) { return std::string(std::size_t(depth) * 2, ' '); }

// Declared ahead because the value overload below calls it and it calls that one back.
std::string toJson(const TWAnyMap& map, int depth);

std::string toJson(const TWAny& value, int depth) {
    if (value.is<bool>()) return value.convert<bool>() ? "true" : "false";
    if (value.is<int>()) return std::to_string(value.convert<int>());
    if (value.is<float>()) return number(value.convert<float>());
    if (value.is<double>()) return number(value.convert<double>());
    if (value.is<std::string>()) return quote(value.convert<std::string>());
    if (value.is<TWAnyMap>()) return toJson(value.convert<TWAnyMap>(), depth);
    return "null";  // empty values and callables have no JSON form
}

// `depth` is the level of the line the opening brace stands on: entries are indented one level
// more, and the closing brace returns to `depth`. The opening brace itself gets no indentation,
// since it follows its key.
std::string toJson(const TWAnyMap& map, int depth) {
    if (map.empty()) return "{}";
    std::string out = "{\n";
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ",\n";
        first = false;
        out += indentation(depth + 1) + quote(key) + ": " + toJson(value, depth + 1);
    }
    return out + "\n" + indentation(depth) + "}";
}

}  // namespace

// Fields are joined by hand, so each line but the last carries its comma; a field added at the end
// must move it. The maps start at depth 1 because their keys sit one level inside the outer
// object.
std::string describeAsJson(const tonweave::NodeTypeInfo& info) {
    std::string categories = "[";
    for (std::size_t i = 0; i < info.categories.size(); ++i)
        categories += (i ? ", " : "") + quote(info.categories[i]);
    categories += "]";
    std::string out = "{\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_TYPE) + ": " + quote(info.getFQTypeName()) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_DISPLAY_NAME) + ": " + quote(info.displayName) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_DESCRIPTION) + ": " + quote(info.description) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_CATEGORIES) + ": " + categories + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_CONFIGURATION) + ": " + toJson(info.configuration, 1) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_PROPERTIES) + ": " + toJson(info.properties, 1) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_ACTIONS) + ": " + toJson(info.actions, 1) + ",\n";
    out += "  " + quote(tonweave::OBJECT_TYPE_FIELD_EVENTS) + ": " + toJson(info.events, 1) + "\n";
    return out + "}\n";
}

}  // namespace tonweavehost
