// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createQuantizedAudioPlayerNode(const TWAnyMap&) { throwNodeNotBuiltYet("QuantizedAudioPlayer"); }

}  // namespace tonweave::extensions::fulgor
