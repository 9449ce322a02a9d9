#pragma once

#include <string>

#include "tonweave/NodeTypeInfo.h"

namespace tonweavehost {

// A node type's description as indented JSON: "type" (fully qualified), "displayName",
// "description", "categories", "configuration", "properties", "actions", "events". Maps keep
// their order; floats print in their shortest exact form.
std::string describeAsJson(const tonweave::NodeTypeInfo& info);

}  // namespace tonweavehost
