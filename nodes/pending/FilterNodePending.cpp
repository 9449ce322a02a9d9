// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createFilterNode(const TWAnyMap&) { throwNodeNotBuiltYet("Filter"); }

}  // namespace tonweave::extensions::fulgor
