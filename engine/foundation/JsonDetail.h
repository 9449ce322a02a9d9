#pragma once
// Helpers shared by the JSON document's source files. Nothing outside Json*.cpp may use them.
#include "foundation/Json.h"

namespace Fulgor::detail {

// True when both keys are equal ignoring ASCII case (two null keys are equal).
bool keysEqual(const char* a, const char* b);
// A new zero-filled node, or null when memory runs out.
json* newNode();

}  // namespace Fulgor::detail
