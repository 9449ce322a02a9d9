// The AVX2 kernels of the sample checks (SampleChecksAvx2.cpp): IsAudio's scan and ZeroBeyond.
// Internal to engine/foundation; SampleMixing.cpp calls them after simdLevel() said so. Each
// gives the bits of the element-by-element definition in SampleOps.h.
#pragma once

namespace Fulgor::detail {

// True when some value is not finite or lies beyond +-limit.
bool anyBeyondAvx2(const float* input, float limit, unsigned int numberOfValues);
// ZeroBeyond for an output that is the input itself or shares no byte with it.
void zeroBeyondAvx2(const float* input, float* output, float limit, unsigned int numberOfValues);

}  // namespace Fulgor::detail
