// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createReverbNode(const TWAnyMap&) { throwNodeNotBuiltYet("Reverb"); }

}  // namespace tonweave::extensions::fulgor
