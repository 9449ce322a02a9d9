// Placeholder creator until the node class is built; see nodes/NodeCreators.h.
#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAutomaticVocalPitchCorrectionNode(const TWAnyMap&) { throwNodeNotBuiltYet("AutomaticVocalPitchCorrection"); }

}  // namespace tonweave::extensions::fulgor
