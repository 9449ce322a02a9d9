// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createEchoNode(const TWAnyMap&) { throwNodeNotBuiltYet("Echo"); }

}  // namespace tonweave::extensions::fulgor
