#pragma once
// Byte-order helpers and the pre-described stream path shared by the WAV and AIFF parsers.
#include <cstdint>
#include <cstring>

#include "foundation/ByteOrder.h"

namespace Fulgor::detail {  // decoder-internal: nothing outside engine/decoder uses these

using Fulgor::readBE16;
using Fulgor::readBE32;
using Fulgor::readLE16;
using Fulgor::readLE32;
inline bool hasId(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace Fulgor::detail
