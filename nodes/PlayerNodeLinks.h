#pragma once
// The live player nodes of the process and the sync links between them.
//
// IMPLEMENTATION NOTES
// A node follows another through its atomic syncNode pointer, which its audio thread reads once
// per block inside a syncNodeUse (a count of users on the following node). Links are made and
// cleared only under this registry's mutex, on control threads, and only to registered (live)
// nodes. A node that goes away first leaves the registry and clears every link to it, then waits
// until no audio thread still uses such a link: a reader raises its count before it loads the
// pointer (both sequentially consistent), so once the count is back to 0 after the clear, no
// reader holds the old pointer. Nothing here runs on the audio thread except syncNodeUse, which
// neither locks nor allocates.
#include <atomic>
#include <cstdint>

namespace tonweave {
class TonweaveObject;
}

namespace tonweave::extensions::fulgor {

class AdvancedAudioPlayerNode;

namespace playerNodeLinks {

// Construction: the node becomes known (and may be followed).
void add(AdvancedAudioPlayerNode* node);
// Destruction (first thing): the node is forgotten; every link to it and its own link are cleared,
// and the call returns once no audio thread uses a cleared link.
void remove(AdvancedAudioPlayerNode* node);
// The live player node that is this object, or null (never dereferences a dead object).
AdvancedAudioPlayerNode* find(TonweaveObject* object);
// follower follows followed (null: follows none). False, and nothing changes, when either is not
// a live node.
bool link(AdvancedAudioPlayerNode* follower, AdvancedAudioPlayerNode* followed);

}  // namespace playerNodeLinks

// The followed node for the length of one audio block.
class syncNodeUse {
public:
    syncNodeUse(std::atomic<AdvancedAudioPlayerNode*>& link, std::atomic<int32_t>& users) : count(users) {
        count.fetch_add(1, std::memory_order_seq_cst);
        followed = link.load(std::memory_order_seq_cst);
    }
    ~syncNodeUse() { count.fetch_sub(1, std::memory_order_seq_cst); }
    syncNodeUse(const syncNodeUse&) = delete;
    syncNodeUse& operator=(const syncNodeUse&) = delete;

    AdvancedAudioPlayerNode* get() const { return followed; }

private:
    std::atomic<int32_t>& count;
    AdvancedAudioPlayerNode* followed;
};

}  // namespace tonweave::extensions::fulgor
