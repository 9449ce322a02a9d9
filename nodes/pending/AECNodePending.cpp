// Placeholder creator until the node class is built; see nodes/NodeCreators.h.
#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAECNode(const TWAnyMap&) { throwNodeNotBuiltYet("AEC"); }

}  // namespace tonweave::extensions::fulgor
