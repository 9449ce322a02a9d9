// see memoryFileReader.h
#include "decoder/memoryFileReader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "bytesource/DecoderStatus.h"

namespace Fulgor {

namespace {
// Serves byte-range reads from an encoded file held in memory as a chain of items, which may still
// be growing. open() resolves the path to a live header and hands it to the list; a read recounts
// the chain, then points into one item or gathers several into scratch. While `waiting` is set, a
// range that has not arrived gives ReadNotYet; afterwards reads are clipped at the end. Gathered
// data holds only until the next gathering read reuses or replaces scratch.
constexpr const char* AudioFilePrefix = "memory://audiofile.";
constexpr int ScratchSlack = 64 * 1024;
}  // namespace

memoryFileReader::memoryFileReader(float* bufferedEndFraction) : bufferedEnd(bufferedEndFraction), list(new bufferList()) {
    fast = true;
}

memoryFileReader::~memoryFileReader() {
    std::free(scratch);
    delete list;  // releases the header
}

// Reads call this first so that they judge the request against fresh totals. A null float simply
// means no fraction is published.
void memoryFileReader::recount() {
    list->update();
    if (bufferedEnd != nullptr) *bufferedEnd = list->bufferedFraction;
}

int memoryFileReader::open(const char* path, bool, audioFormatHelp*, int, int, httpRequest*) {
    uintptr_t address = 0;
    if (!AudioInMemory::parsePath(path, AudioFilePrefix, &address)) return DecoderStatus::PathIsNull;
    // Stays negative unless the lookup reports a self-contained block, in which case the list's
    // count, not the header's size field, gives the length below.
    int64_t selfContainedBytes = -1;
    AudioInMemoryHeader* header = AudioInMemory::acquireIfLive(address, &selfContainedBytes);
    if (header == nullptr) return DecoderStatus::PathIsNull;
    list->reset(1, header, selfContainedBytes);
    lastOffset = 0;
    const bool complete = header->completed.load(std::memory_order_acquire) != 0;
    const uint64_t headerSize = selfContainedBytes >= 0 ? uint64_t(list->countedUnits)
                                                        : header->size.load(std::memory_order_acquire);
    if (headerSize > uint64_t(INT_MAX)) {  // offsets of the reader interface are 32-bit
        list->reset(1, nullptr, -1);
        size = 0;
        return DecoderStatus::FileLengthError;
    }
    fast = complete;
    waiting = !complete;
    size = static_cast<int>(headerSize);
    // A size of 0 is acceptable only while data is still arriving, where it means "not known yet";
    // for a completed file it is an error.
    sizeUnknown = !complete && size == 0;
    if (complete && size == 0) return DecoderStatus::FileLengthError;
    recount();
    return DecoderStatus::OK;
}

void memoryFileReader::close() {
    list->reset(1, nullptr, -1);
    size = 0;
    lastOffset = 0;
}

int memoryFileReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) {
    (void)error;
    if (list->header == nullptr || *bytes < 0) return ReadFailed;
    recount();
    if (list->first == nullptr) return waiting ? ReadNotYet : ReadFailed;
    const int64_t counted = list->countedUnits;
    // The announced size may turn up or change between reads. Once waiting ends, the bytes counted
    // win over it: 1000 announced but a complete chain of 900 gives size 900.
    if (waiting) {
        const uint64_t headerSize = list->header->size.load(std::memory_order_acquire);
        if (headerSize <= uint64_t(INT_MAX)) size = static_cast<int>(headerSize);
        if (size > 0) sizeUnknown = false;
        if ((size > 0 && counted >= size) || list->complete) {
            fast = true;
            waiting = false;
            size = counted > INT_MAX ? INT_MAX : static_cast<int>(counted);
        }
    }
    if (offset < 0) offset = 0;
    int result = ReadData;
    // With 1000 bytes counted, 200 bytes at offset 900 give ReadNotYet while waiting, never a
    // short read; later they give 100 bytes and ReadDataToEnd. The sum is 64-bit so that a large
    // offset cannot overflow it.
    if (int64_t(offset) + *bytes > counted || offset >= counted) {
        if (waiting) return ReadNotYet;
        *bytes = counted > offset ? static_cast<int>(counted - offset) : 0;
        result = ReadDataToEnd;
        if (*bytes == 0) {
            lastOffset = offset;
            *data = nullptr;
            return result;
        }
    }
    // Find the item holding `offset`.
    AudioInMemoryItem* item = list->first;
    int64_t itemStart = 0;
    // Stops at list->last even if a further item is already linked, as the count above does not
    // cover it. Empty items are stepped over.
    while (item != nullptr && offset >= itemStart + int64_t(item->size)) {
        itemStart += int64_t(item->size);
        item = item == list->last ? nullptr : item->next.load(std::memory_order_acquire);
    }
    if (item == nullptr) return ReadFailed;
    lastOffset = offset;
    const int64_t inItem = itemStart + int64_t(item->size) - offset;
    if (*bytes <= inItem) {
        *data = static_cast<unsigned char*>(item->data) + (offset - itemStart);
        return result;
    }
    // The request spans items: gather it into the scratch buffer.
    if (scratchSize < *bytes) {
        const int64_t want = int64_t(*bytes) + ScratchSlack;
        // aligned_alloc wants a multiple of the alignment. The old buffer is freed only after
        // success and not copied, since the gather below rewrites it.
        const size_t rounded = (size_t(want) + 15) & ~size_t(15);
        void* grown = std::aligned_alloc(16, rounded);
        if (grown == nullptr) return ReadFailed;
        std::free(scratch);
        scratch = static_cast<unsigned char*>(grown);
        scratchSize = static_cast<int>(want > INT_MAX ? INT_MAX : want);
    }
    int copied = 0;
    int64_t from = offset - itemStart;
    // `from` applies to the first item only: with items of 100 and 50 bytes, 20 bytes at offset 90
    // take 10 from the first and 10 from the start of the second.
    while (item != nullptr && copied < *bytes) {
        const int64_t n = int64_t(item->size) - from < *bytes - copied ? int64_t(item->size) - from : *bytes - copied;
        std::memcpy(scratch + copied, static_cast<unsigned char*>(item->data) + from, size_t(n));
        copied += static_cast<int>(n);
        from = 0;
        item = item == list->last ? nullptr : item->next.load(std::memory_order_acquire);
    }
    if (copied == 0) return ReadFailed;
    *bytes = copied;
    *data = scratch;
    return result;
}

}  // namespace Fulgor
