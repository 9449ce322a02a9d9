// see TunerScale.h
#include "voice/TunerScale.h"

#include <algorithm>
#include <cmath>

namespace Fulgor {

namespace {

constexpr unsigned int kAllPitchClasses = 0xfff;

bool allowed(unsigned int pitchClasses, int note) { return (pitchClasses >> (((note % 12) + 12) % 12)) & 1u; }

}  // namespace

unsigned int scalePitchClasses(int scale) {
    // C major, twice, so that scale s reads its rotation at [k + 13 - s] without wrapping.
    static constexpr unsigned char kMajorScale[24] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1,
                                                      1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
    if (scale == 0) return kAllPitchClasses;
    if (scale < 1 || scale > 12) return 0;
    unsigned int set = 0;
    for (int k = 0; k < 12; ++k) set |= static_cast<unsigned int>(kMajorScale[k + 13 - scale]) << k;
    return set;
}

int nearestAllowedNote(float note, unsigned int pitchClasses) {
    note = std::isfinite(note) ? std::clamp(note, -1000.0f, 1000.0f) : 0.0f;
    const int rounded = static_cast<int>(std::floor(note + 0.5f));
    if ((pitchClasses & kAllPitchClasses) == 0) return rounded;
    int up = rounded, down = rounded;
    while (!allowed(pitchClasses, up)) ++up;      // at most 11 steps: some class is allowed
    while (!allowed(pitchClasses, down)) --down;
    return (static_cast<float>(up) - note < note - static_cast<float>(down)) ? up : down;
}

}  // namespace Fulgor
