// see AudiobufferPoolClaims.h
#include "player/AudiobufferPoolClaims.h"

#include <atomic>

#include "player/AudiobufferPool.h"

namespace Fulgor::poolclaims {
namespace {

using Pool = AudiobufferPool;

static_assert(Pool::levelStartIndex[Pool::numLevels] == 64 * ((1 << Pool::numLevels) - 1));
static_assert(bandFirstLevel[numBands] == Pool::numLevels);

uint64_t loadWord(const uint64_t* words, int index) {
    // Only loaded; atomic_ref needs a mutable object.
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(words[index])).load(std::memory_order_seq_cst);
}

struct Below {
    int32_t pages = 0;
    int32_t bytes = 0;
};

void addClaimedBits(uint64_t bits, int band, Below& below) {
    for (; bits != 0; bits &= bits - 1) {
        const int node = std::countr_zero(bits) + 1;
        below.pages++;
        below.bytes += Pool::pageSizeBytesInLevel[bandFirstLevel[band] + depthOfNode(node)];
    }
}

// Adds the claimed pages of the band roots [first, first + count) of `band` and of everything
// below them.
void addRootsBelow(const uint64_t* words, int band, int chunk, int first, int count, Below& below) {
    for (int root = first; root < first + count; root++) {
        addClaimedBits(loadWord(words, wordIndex(band, chunk, root)) & claimBitsMask, band, below);
        if (band + 1 < numBands) addRootsBelow(words, band + 1, chunk, root * rootsBelowWord, rootsBelowWord, below);
    }
}

int levelOfIndex(int32_t index) {
    int level = 0;
    while (level + 1 < Pool::numLevels && index >= Pool::levelStartIndex[level + 1]) level++;
    return level;
}

// The claimed pages below the page at `index`; `word` receives the page's own word.
Below pagesBelow(const uint64_t* words, int32_t index, uint64_t& word, Slot& slot) {
    const int level = levelOfIndex(index);
    slot = slotOf(level, index - Pool::levelStartIndex[level]);
    word = loadWord(words, slot.word());
    Below below;
    addClaimedBits(word & descendantMask[static_cast<size_t>(slot.node)], slot.band, below);
    if (slot.band + 1 < numBands) {
        addRootsBelow(words, slot.band + 1, slot.chunk, firstRootBelow(slot.root, slot.node), rootsBelow(slot.node),
                      below);
    }
    return below;
}

}  // namespace

int32_t claimEntry(const uint64_t* words, int32_t index) {
    uint64_t word = 0;
    Slot slot{};
    const Below below = pagesBelow(words, index, word, slot);
    if (slot.band == 0 && slot.node == 1 && (word & absentMark) != 0) return Pool::claimChunkAbsent;
    if (word & nodeBit(slot.node)) return Pool::claimWholeBuffer;
    return below.pages;
}

int32_t useEntry(const uint64_t* words, int32_t index) {
    uint64_t word = 0;
    Slot slot{};
    const Below below = pagesBelow(words, index, word, slot);
    const bool wholeChunkPage = slot.band == 0 && slot.node == 1;
    if (wholeChunkPage && (word & absentMark) != 0) return 0;
    // The Block Handler must see a chunk taken as one buffer as used.
    if (wholeChunkPage && (word & nodeBit(1)) != 0) return Pool::chunkBytes + below.bytes;
    return below.bytes;
}

}  // namespace Fulgor::poolclaims
