#pragma once
// Fulgor::poolclaims: how the buffer pool records which pages are claimed, and the claim and use
// entries of every page, derived from that record.
//
// IMPLEMENTATION NOTES
// The ten levels of a chunk are grouped in three bands: levels 0-2, 3-5 and 6-9. One 64-bit band
// word covers one page of the band's first level (the band root) and its pages below in the
// band, one bit each, in heap order: node 1 (bit 0) the root, nodes 2-3 its children, nodes 4-7
// its grandchildren and, in the last band only, nodes 8-15 its great-grandchildren. A set bit is
// a claimed page: a live buffer, or a claim under way that may still withdraw. The words, in
// this order from a 64-byte aligned start:
//   top words      1 per chunk, 64 in all (root: the chunk); bit 15 marks an absent chunk.
//   middle words   1 per level-3 page (a 2 MiB region), 8 per chunk, sharing one cache line.
//   bottom words   1 per level-6 page (256 KiB), 64 per chunk; a region's 8 share a line.
//   full hints     1 per chunk: bit r set means region r was seen with no free 32 KiB page.
// Below each of the 4 lowest pages of a top or middle word lie 2 band roots of the next band, so
// every such word has 8 band roots below it, in address order.
//
// Claiming a page sets its bit by compare-and-swap (not when the page, or an ancestor or
// descendant in the same word, is claimed, or the chunk is absent), then reads the words above
// (a claimed ancestor? the chunk absent?) and below (a claimed descendant?); on a conflict it
// withdraws by clearing its bit. Of two overlapping claims in different words, each writes its
// own word before it reads the other's: with sequentially consistent operations at least one
// of them sees the other and withdraws, so two live buffers never overlap. A claim or a release
// is thus one read-modify-write of one word, whatever the level. The Block Handler frees a chunk
// the same way: it sets the absent mark on an all-clear top word, then reads the words below.
//
// The full hints let a search pass a full region with one load. Only a search sets a region's
// bit, after finding the region full, and it then looks at the region again and clears the bit
// if a page came free meanwhile; every release (and withdrawal) clears the bits of its regions
// after clearing its own bit. Either the search's second look sees the release, or the release
// sees the search's bit, so a region with a free page stays marked only while the search that
// marked it or the release that unmarks it is under way. Claims never touch the hints.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Fulgor::poolclaims {

constexpr int numBands = 3;
constexpr int bandFirstLevel[numBands + 1] = {0, 3, 6, 10};
constexpr int bandWordsPerChunk[numBands] = {1, 8, 64};
constexpr int bandWordBase[numBands] = {0, 64, 576};
constexpr int fullHintBase = 4672;  // after 64 x (1 + 8 + 64) band words
constexpr int numWords = fullHintBase + 64;
constexpr int rootsBelowWord = 8;

constexpr uint64_t claimBitsMask = 0x7FFF;
constexpr uint64_t absentMark = uint64_t{1} << 15;

static_assert(bandWordBase[2] + 64 * bandWordsPerChunk[2] == fullHintBase);
// Middle and bottom words start on cache lines, so each group of 8 shares exactly one line.
static_assert(bandWordBase[1] * 8 % 64 == 0 && bandWordBase[2] * 8 % 64 == 0 && fullHintBase * 8 % 64 == 0);

constexpr int bandOf(int level) { return level < bandFirstLevel[1] ? 0 : level < bandFirstLevel[2] ? 1 : 2; }
constexpr uint64_t nodeBit(int node) { return uint64_t{1} << (node - 1); }
constexpr int depthOfNode(int node) { return std::bit_width(static_cast<unsigned>(node)) - 1; }
constexpr int wordIndex(int band, int chunk, int root) {
    return bandWordBase[band] + chunk * bandWordsPerChunk[band] + root;
}

namespace detail {  // nothing outside the pool uses these

constexpr uint64_t ancestorsAndSelf(int node) {
    uint64_t mask = 0;
    for (int n = node; n > 0; n >>= 1) mask |= nodeBit(n);
    return mask;
}

constexpr uint64_t descendants(int node) {
    uint64_t mask = 0;
    for (int first = node * 2, count = 2; first < 16; first *= 2, count *= 2) {
        for (int n = first; n < first + count; n++) mask |= nodeBit(n);
    }
    return mask;
}

constexpr std::array<uint64_t, 16> conflictTable() {
    std::array<uint64_t, 16> table{};
    for (int node = 1; node < 16; node++) table[static_cast<std::size_t>(node)] = ancestorsAndSelf(node) | descendants(node);
    return table;
}

constexpr std::array<uint64_t, rootsBelowWord> coverTable() {
    std::array<uint64_t, rootsBelowWord> table{};
    for (int j = 0; j < rootsBelowWord; j++) table[static_cast<std::size_t>(j)] = ancestorsAndSelf(4 + j / 2);
    return table;
}

}  // namespace detail

// Bits whose claim rules out claiming `node`: its ancestors, itself and its descendants.
inline constexpr std::array<uint64_t, 16> conflictMask = detail::conflictTable();
// Bits of a word whose claim covers the band root j (0-7) below it.
inline constexpr std::array<uint64_t, rootsBelowWord> coverMask = detail::coverTable();
inline constexpr std::array<uint64_t, 16> descendantMask = [] {
    std::array<uint64_t, 16> table{};
    for (int node = 1; node < 16; node++) table[static_cast<std::size_t>(node)] = detail::descendants(node);
    return table;
}();

// The first node of `depth`, from node `from` on, that no claimed node of the word rules out;
// 0 when there is none.
constexpr int firstFreeNode(uint64_t word, int depth, int from) {
    for (int node = from; node < 2 << depth; node++) {
        if ((word & conflictMask[static_cast<std::size_t>(node)]) == 0) return node;
    }
    return 0;
}

// Where a page's bit lives: band, chunk, band root within the chunk, heap node within the word.
struct Slot {
    int band;
    int chunk;
    int root;
    int node;
    constexpr int word() const { return wordIndex(band, chunk, root); }
    constexpr int level() const { return bandFirstLevel[band] + depthOfNode(node); }
};

// The slot of page `page` (counted over all chunks) of `level`.
constexpr Slot slotOf(int level, int32_t page) {
    const int band = bandOf(level);
    const int depth = level - bandFirstLevel[band];
    const int chunk = page >> level;
    const int inChunk = page - (chunk << level);
    return Slot{band, chunk, inChunk >> depth, (1 << depth) + (inChunk & ((1 << depth) - 1))};
}

// The page of a slot, counted over all chunks at its level.
constexpr int32_t pageOf(const Slot& s) {
    const int depth = depthOfNode(s.node);
    return (s.chunk << s.level()) + (s.root << depth) + (s.node - (1 << depth));
}

// The first of the band roots below `node` of a word (band 0 or 1), and how many there are.
constexpr int firstRootBelow(int root, int node) {
    const int depth = depthOfNode(node);
    return root * rootsBelowWord + ((node - (1 << depth)) << (3 - depth));
}
constexpr int rootsBelow(int node) { return 1 << (3 - depthOfNode(node)); }

// True when no leaf of a bottom word is free: each of nodes 8-15 is claimed or lies below a
// claimed node.
constexpr bool bottomWordFull(uint64_t word) {
    uint64_t leaves = (word >> 7) & 0xFF;
    uint64_t pairs = (word >> 3) & 0xF;  // nodes 4-7, 2 leaves each
    pairs = (pairs | (pairs << 2)) & 0x33;
    pairs = (pairs | (pairs << 1)) & 0x55;
    leaves |= pairs | (pairs << 1);
    if (word & nodeBit(2)) leaves |= 0x0F;
    if (word & nodeBit(3)) leaves |= 0xF0;
    if (word & nodeBit(1)) leaves |= 0xFF;
    return leaves == 0xFF;
}

// The full-hint bits of the regions a page of a slot lies in or covers.
constexpr uint64_t regionsOf(const Slot& s) {
    if (s.band == 2) return uint64_t{1} << (s.root / rootsBelowWord);
    if (s.band == 1) return uint64_t{1} << s.root;
    return ((uint64_t{1} << rootsBelow(s.node)) - 1) << firstRootBelow(0, s.node);
}

// The claim entry of the page at `index` (counted as the pool's levelStartIndex counts):
// 1000000000 when the page is claimed, -1000000000 for an absent chunk, else the number of
// claimed pages below it (live buffers, and claims under way).
int32_t claimEntry(const uint64_t* words, int32_t index);

// The use entry of the page at `index`: bytes of the claimed pages below it; a claimed whole
// chunk counts its own bytes, and an absent chunk counts none.
int32_t useEntry(const uint64_t* words, int32_t index);

}  // namespace Fulgor::poolclaims
