// see PhaseGlide.h
#include "stretch/PhaseGlide.h"

#include <cmath>

namespace Fulgor {

void glidePhases(float* spectrumPhase, float* synthesisPhase, const float* analysisPhase, int bins, float keep) {
    for (int k = 0; k < bins; ++k) {
        const float analysed = analysisPhase[k];
        float offset = synthesisPhase[k] - analysed;
        offset -= std::nearbyint(offset);
        float out = analysed + keep * offset;
        out -= std::nearbyint(out);
        synthesisPhase[k] = out;
        spectrumPhase[k] = out;
    }
}

}  // namespace Fulgor
