#pragma once
// Parametric stereo: turns the mono QMF signal of an SBR frame into left and right.
//
// psData parses one ps_data element; psDecode applies the last parsed parameters to one frame
// (hybrid analysis, decorrelation, mixing, hybrid synthesis). Neither allocates.
#include "decoder/sbr/sbrBitReader.h"

struct psContext;

namespace Fulgor::sbr {

// A new context, or null when out of memory.
psContext* psInit();
void psFree(psContext* ps);
// Parses one ps_data element from a reader positioned after the 2-bit extension id; returns the
// bits consumed; *headerFound := 1 when the element carried a header, else 0.
int psData(psContext* ps, bitfile* reader, unsigned char* headerFound);
// X: 38 rows of 64 bands, rows 0..31 the mono frame, rows 32..37 bands 0..5 the look-ahead.
// Leaves the left channel in rows 0..31 of X and the right in rows 0..31 of R.
void psDecode(psContext* ps, float (*Xre)[64], float (*Xim)[64], float (*Rre)[64], float (*Rim)[64]);

}  // namespace Fulgor::sbr
