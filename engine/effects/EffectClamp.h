// Parameter clamping shared by the effects: a value that is not finite falls back to the
// effect's own default, any other is limited to the range.
#pragma once

#include <algorithm>
#include <cmath>

#include "effects/Parameter.h"

namespace Fulgor {

constexpr float clampOr(float value, float lowest, float highest, float fallback) noexcept {
    return std::isfinite(value) ? std::clamp(value, lowest, highest) : fallback;
}

// The same for a public field, writing the clamped value back (a newer store survives).
inline float clampOr(Parameter<float>& field, float lowest, float highest, float fallback) noexcept {
    const float seen = field.load();
    const float value = clampOr(seen, lowest, highest, fallback);
    field.writeBack(seen, value);
    return value;
}

} // namespace Fulgor
