// see AudioInMemory.h
#include "decoder/AudioInMemory.h"

#include <climits>
#include <cstdlib>
#include <strings.h>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace Fulgor {

namespace {

// Live headers this process created. Touched only on control/reading threads (open, close,
// create, final release), never on the audio thread.
struct Registry {
    // Guards the map and also the count changes made in acquireIfLive and releaseFromReader, so
    // that looking up, retaining and removing cannot interleave.
    std::mutex lock;
    std::unordered_map<uintptr_t, int64_t> live;  // address -> bytes after the header, -1: chained
};
Registry& registry() {
    static Registry* instance = new Registry();  // never destroyed: readers may release at exit
    return *instance;
}

void enter(AudioInMemoryHeader* header, int64_t selfContainedBytes) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live[reinterpret_cast<uintptr_t>(header)] = selfContainedBytes;
}

AudioInMemoryHeader* headerOf(void* p) { return static_cast<AudioInMemoryHeader*>(p); }

// Lays out a header at the start of a malloc block with extraBytes of room behind it. The header
// is entered in the registry last, when all its fields are set, because from then on acquireIfLive
// can hand it to a reader. Returns null, with nothing registered, when the allocation fails.
AudioInMemoryHeader* makeHeader(size_t extraBytes, unsigned retainCount, unsigned samplerate, unsigned size,
                                bool completed, int64_t selfContainedBytes) {
    void* block = std::malloc(sizeof(AudioInMemoryHeader) + extraBytes);
    if (block == nullptr) return nullptr;
    auto* h = new (block) AudioInMemoryHeader;
    h->reserved = 0;
    h->retainCount.store(retainCount, std::memory_order_relaxed);
    h->samplerate = samplerate;
    h->size.store(size, std::memory_order_relaxed);
    h->completed.store(completed ? 1 : 0, std::memory_order_relaxed);
    h->first.store(nullptr, std::memory_order_relaxed);
    enter(h, selfContainedBytes);
    return h;
}

// Needs a header that has already left the registry and has no users. The next link is read before
// its item is freed, and borrowed data is left to its owner.
void freeChainAndHeader(AudioInMemoryHeader* h) {
    AudioInMemoryItem* item = h->first.load(std::memory_order_acquire);
    while (item != nullptr) {
        AudioInMemoryItem* next = item->next.load(std::memory_order_acquire);
        if (!item->borrowed) std::free(item->data);
        item->~AudioInMemoryItem();
        std::free(item);
        item = next;
    }
    h->~AudioInMemoryHeader();
    std::free(h);
}

}  // namespace

void* AudioInMemory::create(unsigned retainCount, unsigned samplerate, unsigned size, bool completed) {
    return makeHeader(0, retainCount, samplerate, size, completed, -1);
}

void* AudioInMemory::createSelfContained(unsigned retainCount, unsigned samplerate, unsigned size) {
    // The size serves three times: as room behind the header, as the expected total and as the
    // registry's limit for readers. The object starts out completed because no items will follow.
    return makeHeader(size, retainCount, samplerate, size, true, size);
}

void AudioInMemory::retain(void* header) {
    // Relaxed order is enough because the caller must already hold the object alive; a bare
    // address from a path goes through acquireIfLive instead.
    if (header != nullptr) headerOf(header)->retainCount.fetch_add(1, std::memory_order_relaxed);
}

void AudioInMemory::release(void* header) {
    // At 0 the header stays registered. A reader can still acquire it, raising the count to 1, and
    // its releaseFromReader then frees it.
    if (header != nullptr) headerOf(header)->retainCount.fetch_sub(1, std::memory_order_acq_rel);
}

void AudioInMemory::complete(void* header) {
    // The release store comes after the producer's appends, so a reader that sees the flag with an
    // acquire load also sees every item linked before it.
    if (header != nullptr) headerOf(header)->completed.store(1, std::memory_order_release);
}

void AudioInMemory::setSize(void* header, unsigned size) {
    if (header != nullptr) headerOf(header)->size.store(size, std::memory_order_release);
}

unsigned AudioInMemory::getSize(void* header) {
    return header != nullptr ? static_cast<unsigned>(headerOf(header)->size.load(std::memory_order_acquire)) : 0;
}

unsigned AudioInMemory::getSamplerate(void* header) {
    return header != nullptr ? static_cast<unsigned>(headerOf(header)->samplerate) : 0;
}

namespace {

// Links a new item at the end of the chain. The tail is found by walking from the first item, so
// the cost grows with the chain, and two threads appending at once could pick the same tail and
// lose an item.
void appendItem(void* header, void* data, unsigned size, bool borrowed) {
    void* block = std::malloc(sizeof(AudioInMemoryItem));
    if (block == nullptr) {
        if (!borrowed) std::free(data);  // the data was handed over: dropping the item must not leak it
        return;
    }
    auto* item = new (block) AudioInMemoryItem;
    item->data = data;
    item->size = size;
    // Relaxed is enough for these fields: no reader can reach the item until the release store
    // that links it below.
    item->next.store(nullptr, std::memory_order_relaxed);
    item->back = nullptr;
    item->borrowed = borrowed;
    AudioInMemoryHeader* h = headerOf(header);
    AudioInMemoryItem* tail = h->first.load(std::memory_order_acquire);
    if (tail == nullptr) {
        h->first.store(item, std::memory_order_release);
        return;
    }
    for (AudioInMemoryItem* next; (next = tail->next.load(std::memory_order_acquire)) != nullptr;) tail = next;
    tail->next.store(item, std::memory_order_release);
}

}  // namespace

void AudioInMemory::append(void* header, void* data, unsigned size) {
    if (header == nullptr || data == nullptr) return;
    appendItem(header, data, size, false);
}

void AudioInMemory::appendBorrowed(void* header, void* data, unsigned size) {
    if (header == nullptr || data == nullptr) return;
    appendItem(header, data, size, true);
}

// The address is only a number until the map confirms it; it is turned into a pointer and touched
// after that check. The caller owes one releaseFromReader for each header returned.
AudioInMemoryHeader* AudioInMemory::acquireIfLive(uintptr_t address, int64_t* selfContainedBytes) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto found = r.live.find(address);
    if (found == r.live.end()) return nullptr;
    if (selfContainedBytes != nullptr) *selfContainedBytes = found->second;
    auto* h = reinterpret_cast<AudioInMemoryHeader*>(address);
    h->retainCount.fetch_add(1, std::memory_order_relaxed);
    return h;
}

void AudioInMemory::releaseFromReader(AudioInMemoryHeader* header) {
    if (header == nullptr) return;
    {
        // Under the registry lock so that acquireIfLive cannot retain a header being freed.
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
        // With a count of 2 it returns here and the object lives on.
        if (header->retainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // Removal has to precede the free: malloc may give the same address to a new header, whose
        // fresh entry must not be erased by this one.
        r.live.erase(reinterpret_cast<uintptr_t>(header));
    }
    // Runs outside the lock, since the address can no longer be found and freeing a long chain
    // would hold up other lookups.
    freeChainAndHeader(header);
}

// The caller fills in every header field first, including a null first link and the retain count,
// because readers can acquire the block as soon as it is entered.
void AudioInMemory::registerBlock(AudioInMemoryHeader* header, uint64_t bytesAfterHeader) {
    if (header != nullptr) enter(header, static_cast<int64_t>(bytesAfterHeader));
}

// Takes no retain: the lock keeps the header from being freed by a reader just for the length of
// this read.
bool AudioInMemory::samplerateIfLive(const void* header, unsigned* samplerate) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.live.count(reinterpret_cast<uintptr_t>(header)) == 0) return false;
    *samplerate = static_cast<unsigned>(static_cast<const AudioInMemoryHeader*>(header)->samplerate);
    return true;
}

bool AudioInMemory::parsePath(const char* path, const char* prefix, uintptr_t* address) {
    if (path == nullptr) return false;
    const size_t prefixLength = std::strlen(prefix);
    if (strncasecmp(path, prefix, prefixLength) != 0) return false;
    // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0, so a number of 0x20 gives
    // 32. Text after the digits is ignored.
    const long long value = std::strtoll(path + prefixLength, nullptr, 0);
    // strtoll gives 0 when there are no digits and the extremes on overflow. Passing this test
    // says nothing about the address being live; acquireIfLive decides that.
    if (value == 0 || value == LLONG_MAX || value == LLONG_MIN) return false;
    *address = static_cast<uintptr_t>(value);
    return true;
}

// Valid only for blocks whose registered byte count is not -1; a chained header has nothing behind
// it.
unsigned char* AudioInMemory::selfContainedData(AudioInMemoryHeader* header) {
    return reinterpret_cast<unsigned char*>(header) + sizeof(AudioInMemoryHeader);
}

}  // namespace Fulgor
