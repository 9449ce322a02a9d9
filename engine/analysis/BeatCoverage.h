#pragma once
// Whether the onsets of a peak envelope fall on every beat of a tempo reading: the test that
// decides between the octaves of a tempo (a loop with a kick on every beat at 150 BPM is read as
// 150, one with hits only on every other beat of 150 as 75) and that rejects readings that are
// not the material's beat at any octave (3:2, 4:5 of it).
//
// Implementation notes
// - Onsets are the envelope's rises: how far each point's peak stands above the lower of the two
//   points before it, so sustained sound (pads, a held bass) adds nothing and a hit counts by its
//   own jump.
// - The envelope is cut into stretches of 8 beats of the reading. In each, the phase whose 8
//   beats (the largest rise within one point of each) add up to the most is taken; the stretch's
//   evenness is its second weakest beat over its second strongest (one odd beat, a fill or a
//   missing hit, does not decide). Stretches whose second strongest beat is below a quarter of
//   the typical one (breaks, silence) do not count.
// - The reading has onsets on every beat when the median evenness of the counted stretches is
//   at least 0.45: between the hats of a four-on-the-floor loop read at double tempo (about 0.2)
//   and a snare on 2 and 4 next to the kick on 1 and 3 (0.5 and more).
// - Each stretch is searched locally, so a reading that is off by a fraction of a BPM still finds
//   its beats (it only has to stay within a point over 8 beats), and a long track does not drift.
//
// Thread: the caller's; the constructor allocates the rise array, the queries allocate a little.
#include "analysis/AlignedArray.h"

namespace Fulgor::analysis {

class BeatCoverage {
public:
    // peaks: one value per point at pointsPerSecond, read during construction only.
    BeatCoverage(const float* peaks, unsigned count, double pointsPerSecond);

    // True when the onsets fall on every beat of the reading (see above); false when the
    // envelope is too short to hold 8 of its beats.
    bool onsetsOnEveryBeat(double bpm) const;
    // True when the reading clearly has hits only on every other beat, or on none: its weaker
    // beats carry less than 0.22 of the stronger ones (hats between the kicks of a loop read at
    // twice its tempo). Material between the two answers is ambiguous.
    bool hitsOnlyEveryOtherBeat(double bpm) const;

    // The median evenness of the stretches of 8 beats (0 when there are none); exposed for tests.
    double evenness(double bpm) const;

private:
    double beatPoints(double bpm) const;

    AlignedArray<float> rise;
    unsigned count;
    double pointsPerSecond;
};

}  // namespace Fulgor::analysis
