// The engine version and the frequency of a note. see SampleOps.h
#include <cmath>

#include "foundation/SampleOps.h"

namespace Fulgor {

int Version() { return 20607; }

float frequencyOfNote(int note) {
    // Single precision throughout: note 12 gives exactly 880 and -12 exactly 220.
    return std::exp2(static_cast<float>(note) / 12.0f) * 440.0f;
}

}  // namespace Fulgor
