// Placeholder creator until the node class is built; see extension/NodeCreators.h.
#include "extension/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAdvancedAudioPlayerNode(const TWAnyMap&) { throwNodeNotBuiltYet("AdvancedAudioPlayer"); }

}  // namespace tonweave::extensions::fulgor
