// Level figures of a stretched material against its input, window by window: output frame o
// sounds source frame o x rate.
#pragma once

#include <vector>

#include "Material.h"

namespace figures {

struct LevelFigure {
    double overallDb = 0;  // output power over input power, whole length
    double worstDb = 0;    // the 1 s window furthest from the input's level (its sign kept)
};

// In the band a shift of `cents` keeps (support/StretchedLevel.h): a shift up drops what lies above
// half the sample rate over its factor. Windows whose input lies more than 30 dB under the input's
// overall level (pauses) do not count.
LevelFigure levelAgainstInput(const Material& input, const std::vector<float>& output, float rate, int cents);

// The lowest level of one partial (both channels' magnitudes at `frequency`) in 100 ms windows,
// every 50 ms from `fromSeconds` to `toSeconds` of the source, against the input's, in dB.
double lowestPartialDb(const Material& input, const std::vector<float>& output, float rate, double frequency,
                       double fromSeconds, double toSeconds);

// The lowest level (RMS) of 100 ms windows over the same span, against the input's, in dB.
double lowestWindowDb(const Material& input, const std::vector<float>& output, float rate, double fromSeconds,
                      double toSeconds);

}  // namespace figures
