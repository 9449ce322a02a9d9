#pragma once

// The tool's embedded default: a short generated stereo signal, written to a temporary file and
// played by a player node through a chain of effects.

#include <string>
#include <vector>

#include "WavFile.h"

namespace tonweavehost {

// The effects of the default chain, in order (the player node goes in front of them).
const std::vector<std::string>& defaultChain();

// The default chain: a player node that plays `signalPath`, then the effects.
std::vector<std::string> defaultPlayerChain(const std::string& signalPath);

// Seconds the default job renders: the signal and half a second of the effects' tails.
constexpr double kDefaultSeconds = 2.5;

// Two seconds of 44100 Hz stereo: a soft A-minor chord with a short percussive burst on every
// beat at 120 BPM, the two channels slightly apart. Deterministic.
WavAudio defaultSignal();

}  // namespace tonweavehost
