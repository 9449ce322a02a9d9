// A stretch that returns to rate 1 (a step back, or the end of a beat pull) and what the output
// does there: when it is the dry input again, sample for sample, and how the crossover sounds.
#pragma once

#include <vector>

#include "Material.h"

namespace figures {

struct DryFigures {
    double backToDryMs = -1;     // from the return to 1 (where its first block sounds) to the first frame from
                                 //   which the output is the input to within 1e-6; negative: never within the run
    double bitExactMs = -1;      // ... and bit for bit
    double snrAfterDb = 0;       // 1 s to 9 s after the return, against the input at its best lag
    double lowest10msDb = 0;     // 10 ms windows from the return to 50 ms after the dry input took over (or
    double highest10msDb = 0;    //   0.5 s), against the input that sounds there (as the output names it)
    double stretchLowestDb = 0;  // the same over the 0.5 s of stretch before the return
    double stretchHighestDb = 0;
    double worstCents = 0;       // a tone only: its pitch in 50 ms windows around the crossover
    double largestStep = 0;      // a tone only: the largest change of its phase within 10 ms, in cycles
};

// Rates per block of kBlockFrames.
std::vector<float> stepBackToOne(int samplerate);
std::vector<float> pullFromOne(int samplerate, double offsetMs);

DryFigures returnToDry(const Material& m, const std::vector<float>& rates, bool isTone);

}  // namespace figures
