#pragma once
// The signal stages of parametric stereo, in the order psDecode runs them on one frame.
#include "decoder/sbr/psContext.h"

namespace Fulgor::sbr::psDetail {

// Splits the low QMF bands of X (rows 6..37 through the filters, with 12 slots of history) into
// hybrid bands and copies the others: ps->s.
void hybridAnalysis(psContext* ps, const Layout& layout, const float (*Xre)[64], const float (*Xim)[64],
                    SplitBands& split);
// Transient reduction gain of every hybrid band and slot: ps->bandGain.
void transientGains(psContext* ps, const Layout& layout);
// The decorrelated signal, scaled by the gains: ps->d.
void decorrelate(psContext* ps, const Layout& layout);
// Mixes s and d per envelope and group into ps->mixedLeft and (in place) the right channel in ps->d.
void mixEnvelopes(psContext* ps, const Layout& layout);
// Sums the hybrid bands of each split QMF band back: left into X, right into R, rows 0..31.
void hybridSynthesis(const psContext* ps, const Layout& layout, const SplitBands& split, float (*Xre)[64],
                     float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]);

}  // namespace Fulgor::sbr::psDetail
