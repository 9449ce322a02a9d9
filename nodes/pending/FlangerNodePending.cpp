// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createFlangerNode(const TWAnyMap&) { throwNodeNotBuiltYet("Flanger"); }

}  // namespace tonweave::extensions::fulgor
