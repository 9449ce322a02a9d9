#pragma once

// The tool's embedded default: a short generated stereo signal run through a default chain.

#include <string>
#include <vector>

#include "WavFile.h"

namespace tonweavehost {

// The node specs of the default chain, in order (empty: the signal passes through unchanged).
const std::vector<std::string>& defaultChain();

// Two seconds of 44100 Hz stereo: a soft A-minor chord with a short percussive burst on every
// beat at 120 BPM, the two channels slightly apart. Deterministic.
WavAudio defaultSignal();

}  // namespace tonweavehost
