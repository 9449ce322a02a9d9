// see PhaseGlide.h
#include "stretch/PhaseGlide.h"

#include "stretch/BinArithmetic.h"

namespace Fulgor {

// Moves each bin's stored synthesis phase toward its analysis phase and writes the result to both
// arrays.
void glidePhases(float* spectrumPhase, float* synthesisPhase, const float* analysisPhase, int bins, float keep) {
    for (int k = 0; k < bins; ++k) {
        const float analysed = analysisPhase[k];
        // The inner wrap takes the short way round: 0.1 against 0.9 is +0.2, not -0.8.
        const float out = wrapCycles(analysed + keep * wrapCycles(synthesisPhase[k] - analysed));
        synthesisPhase[k] = out;
        spectrumPhase[k] = out;
    }
}

}  // namespace Fulgor
