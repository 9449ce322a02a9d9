// see PlayerNodeLinks.h
#include "nodes/PlayerNodeLinks.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "nodes/AdvancedAudioPlayerNode.h"

namespace tonweave::extensions::fulgor::playerNodeLinks {

namespace {

// The mutex guards the node list and serialises the link changes made here; the links themselves
// are atomics reached through the nodes.
struct registry {
    std::mutex mutex;
    std::vector<AdvancedAudioPlayerNode*> nodes;
};

registry& links() {
    static registry instance;
    return instance;
}

// The caller must hold r.mutex. Only addresses are compared, so node itself is never dereferenced.
bool known(const registry& r, const AdvancedAudioPlayerNode* node) {
    return std::find(r.nodes.begin(), r.nodes.end(), node) != r.nodes.end();
}

// Clears a link and waits out the audio thread's use of the old target.
void clearLink(AdvancedAudioPlayerNode* follower) {
    follower->syncLink().store(nullptr, std::memory_order_seq_cst);
    // The link is emptied before the count is polled: in the other order the audio thread could
    // pick up the old target after a zero had been seen.
    while (follower->syncLinkUsers().load(std::memory_order_seq_cst) != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

void add(AdvancedAudioPlayerNode* node) {
    registry& r = links();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.nodes.push_back(node);
}

void remove(AdvancedAudioPlayerNode* node) {
    registry& r = links();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.nodes.erase(std::remove(r.nodes.begin(), r.nodes.end(), node), r.nodes.end());
    // Nodes still linked to this one are cut loose before the call returns. The mutex stays held
    // during the waits, so other registry calls block meanwhile.
    for (AdvancedAudioPlayerNode* other : r.nodes)
        if (other->syncLink().load(std::memory_order_seq_cst) == node) clearLink(other);
    // The node's own link needs a separate call, since the loop no longer meets the node in the
    // list.
    clearLink(node);
}

// The lock ends with the return, so the result can be outdated by the time it is used; link()
// therefore looks both nodes up again.
AdvancedAudioPlayerNode* find(TonweaveObject* object) {
    registry& r = links();
    const std::lock_guard<std::mutex> lock(r.mutex);
    for (AdvancedAudioPlayerNode* node : r.nodes)
        if (static_cast<TonweaveObject*>(node) == object) return node;
    return nullptr;
}

bool link(AdvancedAudioPlayerNode* follower, AdvancedAudioPlayerNode* followed) {
    registry& r = links();
    const std::lock_guard<std::mutex> lock(r.mutex);
    // An unregistered node leaves the links as they were. A null followed is accepted and means
    // unlinking.
    if (!known(r, follower) || (followed != nullptr && !known(r, followed))) return false;
    if (followed == nullptr) clearLink(follower);
    else follower->syncLink().store(followed, std::memory_order_seq_cst);
    return true;
}

}  // namespace tonweave::extensions::fulgor::playerNodeLinks
