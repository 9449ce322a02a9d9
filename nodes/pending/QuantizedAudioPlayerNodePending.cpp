// Placeholder creator until the node class is built; see nodes/NodeCreators.h.
#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createQuantizedAudioPlayerNode(const TWAnyMap&) { throwNodeNotBuiltYet("QuantizedAudioPlayer"); }

}  // namespace tonweave::extensions::fulgor
