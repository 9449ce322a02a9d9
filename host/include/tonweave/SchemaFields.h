/*
 * Gives the keys and values of node descriptions one spelling. A description nests: an object type
 * holds configuration, properties, actions and events, and each entry there is a map whose keys
 * come from its own group below. Groups repeat texts such as "type" on purpose of scope, so pick
 * the constant of the entry being built. TWAnyMap finds keys by exact, case-sensitive text, and
 * host and extensions compile their own copies, so a changed text needs both sides rebuilt.
 */
#pragma once

// Schema vocabulary of node descriptions: field names, value types and units. Each constant has
// internal linkage: every unit that includes this header builds its own copy at load time, and
// all copies hold the same text.

#include <string>

namespace tonweave {

// Action fields
static const std::string ACTION_FIELD_NAME = "name";
static const std::string ACTION_FIELD_DESCRIPTION = "description";
// Optional in an action's map, like the two return fields. Check with hasKey() or read through
// get() with a fallback, because at() raises std::out_of_range for a missing key.
static const std::string ACTION_FIELD_PARAMETERS = "parameters";
static const std::string ACTION_FIELD_RETURN_TYPE = "returnType";
static const std::string ACTION_FIELD_RETURN_DESCRIPTION = "returnDescription";
// Added when the action is registered, beside the declared metadata; a description should not use
// this key for anything else.
static const std::string ACTION_FIELD_HANDLER = "handler";

// Action parameter fields
static const std::string ACTION_PARAMETER_FIELD_NAME = "name";
static const std::string ACTION_PARAMETER_FIELD_DESCRIPTION = "description";
static const std::string ACTION_PARAMETER_FIELD_TYPE = "type";
// Store a real bool here: the text "true" becomes a std::string in TWAny, and get<bool>() on it
// raises std::bad_any_cast.
static const std::string ACTION_PARAMETER_FIELD_IS_OPTIONAL = "isOptional";

// Action parameter types
static const std::string ACTION_PARAMETER_TYPE_BOOLEAN = "boolean";
static const std::string ACTION_PARAMETER_TYPE_FLOAT = "float";
// Kept apart from float because conversions are strict: TWAny(1) holds an int, and
// convert<float>() on it raises instead of widening.
static const std::string ACTION_PARAMETER_TYPE_INT = "int";
static const std::string ACTION_PARAMETER_TYPE_STRING = "string";
static const std::string ACTION_PARAMETER_TYPE_ARRAY = "array";
// These texts are not what TWAny::typeName() answers: it says "map" for a TWAnyMap and "bool" for
// a bool, so comparing the two vocabularies directly fails.
static const std::string ACTION_PARAMETER_TYPE_OBJECT = "object";

// Action return types
static const std::string ACTION_RETURN_TYPE_BOOLEAN = "boolean";
static const std::string ACTION_RETURN_TYPE_FLOAT = "float";
static const std::string ACTION_RETURN_TYPE_INT = "int";
static const std::string ACTION_RETURN_TYPE_STRING = "string";
static const std::string ACTION_RETURN_TYPE_ARRAY = "array";
static const std::string ACTION_RETURN_TYPE_OBJECT = "object";

// Configuration fields
static const std::string CONFIGURATION_FIELD_TYPE = "type";
static const std::string CONFIGURATION_FIELD_NAME = "name";
static const std::string CONFIGURATION_FIELD_DESCRIPTION = "description";
static const std::string CONFIGURATION_FIELD_DEFAULT = "default";
static const std::string CONFIGURATION_FIELD_MIN_VALUE = "min";
static const std::string CONFIGURATION_FIELD_MAX_VALUE = "max";
static const std::string CONFIGURATION_FIELD_OPTIONS = "options";
// Holds the entry's actual value, added at registration, whereas "default" belongs to the declared
// metadata.
static const std::string CONFIGURATION_FIELD_VALUE = "value";

// Configuration types
static const std::string CONFIGURATION_TYPE_BOOLEAN = "boolean";
static const std::string CONFIGURATION_TYPE_FLOAT = "float";
static const std::string CONFIGURATION_TYPE_INT = "int";
static const std::string CONFIGURATION_TYPE_STRING = "string";
static const std::string CONFIGURATION_TYPE_ARRAY = "array";
static const std::string CONFIGURATION_TYPE_OBJECT = "object";

// Event fields
static const std::string EVENT_FIELD_NAME = "name";
static const std::string EVENT_FIELD_DESCRIPTION = "description";
static const std::string EVENT_FIELD_DATA = "data";

// Event data fields
static const std::string EVENT_DATA_FIELD_NAME = "name";
static const std::string EVENT_DATA_FIELD_DESCRIPTION = "description";
static const std::string EVENT_DATA_FIELD_TYPE = "type";

// Event data types (no array or object)
static const std::string EVENT_DATA_TYPE_BOOLEAN = "boolean";
static const std::string EVENT_DATA_TYPE_FLOAT = "float";
static const std::string EVENT_DATA_TYPE_INT = "int";
static const std::string EVENT_DATA_TYPE_STRING = "string";

// Property fields
static const std::string PROPERTY_FIELD_TYPE = "type";
static const std::string PROPERTY_FIELD_NAME = "name";
static const std::string PROPERTY_FIELD_DESCRIPTION = "description";
static const std::string PROPERTY_FIELD_DEFAULT_VALUE = "default";
static const std::string PROPERTY_FIELD_UNIT = "unit";
// Store bounds in the type they will be read as. With TWAny(0) under "min", get<float>("min",
// 0.0f) raises std::bad_any_cast; the fallback serves a missing key only.
static const std::string PROPERTY_FIELD_MIN_VALUE = "min";
static const std::string PROPERTY_FIELD_MAX_VALUE = "max";
static const std::string PROPERTY_FIELD_OPTIONS = "options";
// Describes the property to readers of the metadata. The registration itself marks a property
// read-only by an empty setter, so flag and setter have to agree.
static const std::string PROPERTY_FIELD_READ_ONLY = "readOnly";
static const std::string PROPERTY_FIELD_VALUE = "value";
// Can hold either a ResultGetter or a PlainGetter; test with is<T>() before convert<T>(), since
// asking for the wrong form raises.
static const std::string PROPERTY_FIELD_GETTER = "getter";
static const std::string PROPERTY_FIELD_SETTER = "setter";

// Property types (no array)
static const std::string PROPERTY_TYPE_BOOLEAN = "boolean";
static const std::string PROPERTY_TYPE_FLOAT = "float";
static const std::string PROPERTY_TYPE_INT = "int";
static const std::string PROPERTY_TYPE_STRING = "string";
static const std::string PROPERTY_TYPE_OBJECT = "object";

// Property units
static const std::string PROPERTY_UNIT_MS = "ms";
// Case matters in unit texts: "db" would not compare equal to this.
static const std::string PROPERTY_UNIT_DB = "dB";
static const std::string PROPERTY_UNIT_PERCENT = "%";
static const std::string PROPERTY_UNIT_HZ = "Hz";
static const std::string PROPERTY_UNIT_SEMITONES = "semitones";
static const std::string PROPERTY_UNIT_BPM = "BPM";
static const std::string PROPERTY_UNIT_SAMPLES = "samples";
static const std::string PROPERTY_UNIT_FRAMES = "frames";
static const std::string PROPERTY_UNIT_CHANNELS = "channels";
static const std::string PROPERTY_UNIT_BYTES = "bytes";
static const std::string PROPERTY_UNIT_BITS = "bits";

// Object type fields
static const std::string OBJECT_TYPE_FIELD_TYPE = "type";
static const std::string OBJECT_TYPE_FIELD_SUBTYPE = "subtype";
static const std::string OBJECT_TYPE_FIELD_DESCRIPTION = "description";
static const std::string OBJECT_TYPE_FIELD_DISPLAY_NAME = "displayName";
// NodeTypeInfo keeps its categories in a vector of strings, which TWAny has no alternative for, so
// that member cannot be stored under this key as it stands.
static const std::string OBJECT_TYPE_FIELD_CATEGORIES = "categories";
static const std::string OBJECT_TYPE_FIELD_CONFIGURATION = "configuration";
static const std::string OBJECT_TYPE_FIELD_PROPERTIES = "properties";
static const std::string OBJECT_TYPE_FIELD_ACTIONS = "actions";
static const std::string OBJECT_TYPE_FIELD_EVENTS = "events";
static const std::string INHERITED_FROM_FIELD = "inheritedFrom";

}  // namespace tonweave
