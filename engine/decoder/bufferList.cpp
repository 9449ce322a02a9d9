// see bufferList.h
#include "decoder/bufferList.h"

#include <cmath>

namespace Fulgor {

// Follows a chain of audio blocks that a producer may still be extending, and derives the duration
// and the buffered share from the units counted. reset binds a header; repeated update calls then
// pick up new items from where the last walk stopped. A self-contained source is counted in full
// by reset, and update leaves it alone.
bufferList::bufferList() : selfItem{} {
    first = last = nullptr;
    header = nullptr;
    headerSizeSeen = 0;
    durationSeconds = 0;
    inverseSamplerate = 1;
    bufferedFraction = 0;
    bytesPerUnit = 1;
    samplerate = 0;
    durationUnits = countedUnits = 0;
    complete = false;
}

// Resetting to no header gives up the reader's hold on the bound one.
bufferList::~bufferList() { reset(1, nullptr, -1); }

void bufferList::reset(unsigned unitBytes, AudioInMemoryHeader* newHeader, int64_t selfContainedBytes) {
    AudioInMemory::releaseFromReader(header);
    header = nullptr;
    selfItem.data = nullptr;
    selfItem.size = 0;
    selfItem.next.store(nullptr, std::memory_order_relaxed);
    selfItem.back = nullptr;
    // The release above may have freed the old items, so no pointer into the chain may outlive it.
    first = last = nullptr;
    headerSizeSeen = 0;
    durationSeconds = 0;
    bufferedFraction = 0;
    durationUnits = countedUnits = 0;
    complete = false;
    bytesPerUnit = unitBytes;
    if (newHeader == nullptr) {
        samplerate = 0;
        inverseSamplerate = 1;
        return;
    }
    header = newHeader;
    samplerate = static_cast<unsigned>(newHeader->samplerate);
    // A zero rate keeps the factor at 1, which avoids a division by zero; durationSeconds then
    // equals the unit count.
    inverseSamplerate = samplerate > 0 ? 1.0 / samplerate : 1.0;
    if (selfContainedBytes >= 0) {
        // Self-contained: the data follows the header; never more than the block holds.
        uint64_t size = newHeader->size.load(std::memory_order_acquire);
        // With 4-byte units, 1000 data bytes hold 250 units, so a header size of 300 is cut to
        // 250.
        const uint64_t capacity = static_cast<uint64_t>(selfContainedBytes) / (unitBytes > 0 ? unitBytes : 1);
        if (size > capacity) size = capacity;
        selfItem.data = AudioInMemory::selfContainedData(newHeader);
        selfItem.size = size;
        first = last = &selfItem;
        headerSizeSeen = size;
        countedUnits = durationUnits = static_cast<int64_t>(size);
        durationSeconds = double(size) * inverseSamplerate;
        bufferedFraction = 1.0f;
        complete = true;
    }
}

void bufferList::update() {
    if (header == nullptr || first == &selfItem) return;
    // Read the complete flag before walking: items appended before completion are then visible.
    const bool headerComplete = header->completed.load(std::memory_order_acquire) != 0;
    bool foundNew = false;
    if (first == nullptr) {
        first = header->first.load(std::memory_order_acquire);
        if (first != nullptr) {
            first->back = nullptr;
            countedUnits += static_cast<int64_t>(first->size);
            last = first;
            foundNew = true;
        }
    }
    // last stays on the final counted item, so the next call resumes there and counts no item
    // twice.
    if (last != nullptr) {
        for (AudioInMemoryItem* next; (next = last->next.load(std::memory_order_acquire)) != nullptr;) {
            next->back = last;
            countedUnits += static_cast<int64_t>(next->size);
            last = next;
            foundNew = true;
        }
    }
    const uint64_t headerSize = header->size.load(std::memory_order_acquire);
    if (foundNew || headerSize != headerSizeSeen) {
        headerSizeSeen = headerSize;
        // With 300 units counted of 1200 in the header, the duration covers 1200 and
        // bufferedFraction becomes 0.25 until completion; a count above the header size wins.
        durationUnits = countedUnits > int64_t(headerSize) ? countedUnits : int64_t(headerSize);
        durationSeconds = double(durationUnits) * inverseSamplerate;
    }
    complete = headerComplete;
    if (complete) {
        bufferedFraction = 1.0f;
    } else if (headerSizeSeen > 0) {
        const double fraction = double(countedUnits) / double(headerSizeSeen);
        if (fraction > 0 && std::isfinite(fraction)) bufferedFraction = fraction > 1 ? 1.0f : static_cast<float>(fraction);
    }
}

}  // namespace Fulgor
