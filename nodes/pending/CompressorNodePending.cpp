// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createCompressorNode(const TWAnyMap&) { throwNodeNotBuiltYet("Compressor"); }

}  // namespace tonweave::extensions::fulgor
