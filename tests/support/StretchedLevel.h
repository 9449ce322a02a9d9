// The level of a stretched or pitch-shifted signal against its input, in the band the shift
// keeps: a shift up by a factor r moves everything above half the sample rate over r out of the
// spectrum, and a second of cymbals would read as a loss of level that no stretcher can avoid.
// Output frame o sounds source frame o x rate. Interleaved stereo floats.
#pragma once

#include <cstddef>
#include <vector>

namespace fulgortest {

// The mean power per frame of interleaved stereo frames [from, to) (to clipped to the signal's
// end; 0 when nothing is left).
double stereoPower(const std::vector<float>& x, size_t from, size_t to);
// A power ratio in decibels (a ratio of 0 reads -300 dB).
double decibels(double powerRatio);

// The input as a shift of `cents` keeps it: below half the sample rate over the shift's factor
// (a Hann-windowed sinc of 255 taps); a shift down or none keeps it all and returns it as it is.
std::vector<float> keptByShift(const std::vector<float>& input, int cents);

struct StretchedLevel {
    double overallDb = 0;  // output power over the kept input's, whole length
    double worstDb = 0;    // the 1 s output window furthest from its input's level (its sign kept)
};

// `kept` is keptByShift of the input. Windows whose input lies more than 30 dB under the input's
// overall level (pauses) do not count; `window` is the output window in frames.
StretchedLevel stretchedLevel(const std::vector<float>& kept, const std::vector<float>& output, float rate,
                              size_t window);

}  // namespace fulgortest
