#pragma once
// In-memory audio: a retain-counted chain of caller-supplied buffers holding either raw
// interleaved 16-bit stereo PCM (sample rate above 0) or an encoded audio file (sample rate 0).
//
// IMPLEMENTATION NOTES
// - The object is an opaque 48-byte header whose address callers pass around as void* and write
//   into "memory://raw_pcm_16.<n>" / "memory://audiofile.<n>" paths.
// - Registry: every header made here (create, createSelfContained, adoptSelfContained) is entered
//   in a process-wide registry and leaves it when freed. Readers bind a path's address only through
//   acquireIfLive, which checks the registry and retains under one lock, so an address this
//   process did not create, or one already freed, is refused and never dereferenced.
// - Ownership: appended buffers pass to the object; they, the chain items and the header are
//   freed with free() when a reader's releaseFromReader takes the retain count from 1 to 0.
//   release() only decrements and never frees.
// - Threads: one producer thread may append/complete/setSize while one reader thread counts the
//   chain. Items are published with a release store of the link and read with acquire loads.
#include <atomic>
#include <cstdint>

namespace Fulgor {

struct AudioInMemoryItem {
    void* data;
    uint64_t size;  // frames for raw PCM, bytes for a file
    std::atomic<AudioInMemoryItem*> next;
    AudioInMemoryItem* back;  // filled by readers (bufferList::update)
    bool borrowed;            // the data stays its owner's: never freed with the chain
};

struct AudioInMemoryHeader {
    uint64_t reserved;                          // always 0
    std::atomic<int64_t> retainCount;
    uint64_t samplerate;                        // 0: encoded file
    std::atomic<uint64_t> size;                 // expected total: frames (raw PCM) or bytes
    std::atomic<uint64_t> completed;            // no more data will be appended
    std::atomic<AudioInMemoryItem*> first;
};
static_assert(sizeof(AudioInMemoryHeader) == 48, "the header is six 64-bit fields");
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);

class AudioInMemory {
public:
    // All take the header as void* and do nothing (or return 0) for null. Control threads;
    // create/append allocate.
    [[nodiscard]] static void* create(unsigned retainCount, unsigned samplerate, unsigned size, bool completed);
    // One allocation of 48 + size bytes; the caller writes the data after the header.
    [[nodiscard]] static void* createSelfContained(unsigned retainCount, unsigned samplerate, unsigned size);
    static void retain(void* header);
    static void release(void* header);  // decrement only; never frees
    static void complete(void* header);
    static void setSize(void* header, unsigned size);
    [[nodiscard]] static unsigned getSize(void* header);
    [[nodiscard]] static unsigned getSamplerate(void* header);
    // Appends {data, size}; the data passes to the object. Dropped silently (data freed) when the
    // item cannot be allocated. Nothing for null data.
    static void append(void* header, void* data, unsigned size);
    // Appends {data, size} without taking the data over: it is never freed by the object, and its
    // owner keeps it valid while readers use the object. Nothing for null data or when the item
    // cannot be allocated.
    static void appendBorrowed(void* header, void* data, unsigned size);

    // Reader side (bufferList, memoryFileReader, Decoder).
    // Retains and returns the header when `address` names a live object this process created,
    // else null. *selfContainedBytes is the number of data bytes that follow the header in the
    // same block, or -1 for a chained object. Only self-contained blocks are read after the
    // header, and never beyond those bytes whatever the size field says later; a complete header
    // made by create() without items simply holds nothing.
    [[nodiscard]] static AudioInMemoryHeader* acquireIfLive(uintptr_t address, int64_t* selfContainedBytes);
    // Readers' release: atomic -1; at 0 the chain, its data and the header are freed.
    static void releaseFromReader(AudioInMemoryHeader* header);
    // Registers a block that begins with a header laid out by the caller (self-contained, no
    // chain), e.g. a whole-file decode. The block must come from malloc.
    static void registerBlock(AudioInMemoryHeader* header, uint64_t bytesAfterHeader);
    // The sample rate of a live object this process created, read under the registry lock;
    // false (and nothing read) for any other address.
    [[nodiscard]] static bool samplerateIfLive(const void* header, unsigned* samplerate);
    // Parses "<prefix><number>" (prefix compared without regard to case, the number read by
    // strtoll with base 0). False for another prefix, 0 or the int64 extremes.
    [[nodiscard]] static bool parsePath(const char* path, const char* prefix, uintptr_t* address);
    // Data of a self-contained header (no chain items, complete): the bytes after the header.
    static unsigned char* selfContainedData(AudioInMemoryHeader* header);
};

}  // namespace Fulgor
