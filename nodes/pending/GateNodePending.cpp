// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createGateNode(const TWAnyMap&) { throwNodeNotBuiltYet("Gate"); }

}  // namespace tonweave::extensions::fulgor
