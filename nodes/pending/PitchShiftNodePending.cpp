// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createPitchShiftNode(const TWAnyMap&) { throwNodeNotBuiltYet("PitchShift"); }

}  // namespace tonweave::extensions::fulgor
