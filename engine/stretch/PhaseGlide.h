// The way a stretch's phases go back to the input's: each bin's synthesis phase moves toward its
// analysis phase by a share of what the stretch added to it.
//
// Back at unity a frame whose every bin holds its analysis phase, placed an analysis hop after the
// one before, overlap-adds to the input itself: the stretcher can then hand over to the dry input
// without a step. A stretch has moved its phases away from the analysis (by the stretched time),
// so a held tone would change phase at that hand-over; removed a share per frame, the offset goes
// as a small, steady change of pitch instead. Bins locked to one spectral peak carry one offset
// (PhaseLocking.h), so a partial glides as one and keeps its level.
#pragma once

namespace Fulgor {

// One channel's arrays of `bins` entries, phases in cycles: the frame's synthesis phase (the
// spectrum synthesised, and the state the next frame goes on from) and its analysis phase. Keeps
// `keep` (0..1) of the wrapped offset of each bin; 0 puts every bin on its analysis phase.
void glidePhases(float* spectrumPhase, float* synthesisPhase, const float* analysisPhase, int bins, float keep);

}  // namespace Fulgor
