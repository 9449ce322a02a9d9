// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAutomaticVocalPitchCorrectionNode(const TWAnyMap&) { throwNodeNotBuiltYet("AutomaticVocalPitchCorrection"); }

}  // namespace tonweave::extensions::fulgor
