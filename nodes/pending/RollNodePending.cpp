// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createRollNode(const TWAnyMap&) { throwNodeNotBuiltYet("Roll"); }

}  // namespace tonweave::extensions::fulgor
