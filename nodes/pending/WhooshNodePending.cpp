// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createWhooshNode(const TWAnyMap&) { throwNodeNotBuiltYet("Whoosh"); }

}  // namespace tonweave::extensions::fulgor
