// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAECNode(const TWAnyMap&) { throwNodeNotBuiltYet("AEC"); }

}  // namespace tonweave::extensions::fulgor
