#pragma once
// A held tone as an output carries it: its phase against a steady tone at the source's frequency
// and its level, window by window, and what they show: the pitch of each 50 ms window, the lowest
// 5 ms level, and how far the phase strays from the line of the tone going on unbroken. A measure
// that finds nothing to measure (no window, too few points in one, a NaN in the signal) answers
// NaN, which fails every check against it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fulgortest {

// The tone in 5 ms Hann windows every `step` frames of one channel (mono samples): the window's
// centre frame, its phase against cos(2 pi f n / rate) in cycles (unwrapped), its amplitude.
struct toneTrack {
    std::vector<double> centre;
    std::vector<double> phase;
    std::vector<double> level;
};

toneTrack trackTone(const std::vector<float>& x, double frequency, double rate, int64_t from, int64_t to,
                    int64_t step);

// The pitch of each `windowFrames` window of [from, to) against `frequency`, by the slope of the
// phase through it; the worst in cents (the largest distance from 0, with its sign).
double worstWindowCents(const toneTrack& t, double frequency, double rate, int64_t from, int64_t to,
                        int64_t windowFrames);

// The lowest level of [from, to).
double lowestLevel(const toneTrack& t, int64_t from, int64_t to);

// The line through the phase over [fitFrom, fitTo), carried over [from, to): the largest distance
// of the phase from it, in cycles.
double largestPhaseSlip(const toneTrack& t, int64_t fitFrom, int64_t fitTo, int64_t from, int64_t to);

// The largest change of the phase within `withinFrames` in [from, to), in cycles: a slip or a
// glide beyond the tone's steady advance.
double largestPhaseChange(const toneTrack& t, int64_t from, int64_t to, int64_t withinFrames);

}  // namespace fulgortest
