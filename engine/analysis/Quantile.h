#pragma once
// A value part of the way up a handful of readings (one per beat or per stretch of beats), shared
// by the tempo's beat coverage and the beat grid.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace Fulgor::analysis {

// The value a `part`th of the way up the sorted values (2: the median, 4: the lower quartile); 0
// when there are none.
inline float quantile(std::vector<float> values, std::size_t part) {
    if (values.empty()) return 0.0f;
    const auto at = values.begin() + std::ptrdiff_t(values.size() / part);
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

}  // namespace Fulgor::analysis
