// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createGuitarDistortionNode(const TWAnyMap&) { throwNodeNotBuiltYet("GuitarDistortion"); }

}  // namespace tonweave::extensions::fulgor
