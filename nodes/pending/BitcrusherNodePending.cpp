// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createBitcrusherNode(const TWAnyMap&) { throwNodeNotBuiltYet("Bitcrusher"); }

}  // namespace tonweave::extensions::fulgor
