// Placeholder creator until the node class is built; see nodes/NodeCreators.h.
#include "nodes/NodeCreators.h"

namespace tonweave::extensions::fulgor {

Node* createAdvancedAudioPlayerNode(const TWAnyMap&) { throwNodeNotBuiltYet("AdvancedAudioPlayer"); }

}  // namespace tonweave::extensions::fulgor
