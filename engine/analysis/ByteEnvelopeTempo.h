#pragma once
// bpmDetector::processI: the tempo of a byte envelope by the interval histogram of its onsets.
// Nothing in the library calls it; it is exported for callers.
//
// Thread: any (it allocates its work arrays per call; a failed allocation ends the process).
#include "foundation/Export.h"

namespace Fulgor::bpmDetector {

// The interval-histogram tempo of a byte envelope at 150 points per second (4 bytes per point, the
// first one the value, read as value / 255) within low .. high; without both limits, over
// 75 .. 150. 0 for a null envelope, fewer than 10 points or when nothing was found. The envelope
// is only read.
FULGOR_EXPORT float processI(const unsigned char* envelope8, unsigned count, float low, float high);

}  // namespace Fulgor::bpmDetector
