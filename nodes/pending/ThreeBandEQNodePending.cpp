// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createThreeBandEQNode(const TWAnyMap&) { throwNodeNotBuiltYet("ThreeBandEQ"); }

}  // namespace tonweave::extensions::fulgor
