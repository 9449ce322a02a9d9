// see iPodReaderInternals.h: the process-wide cache of described tracks, and letting go of a
// reader's entry, asset and buffers.
#include <cstdlib>
#include <cstring>

#include "iPodReaderInternals.h"

namespace Fulgor {

// Head of a doubly linked list shared by all readers. The list and the reference counts are
// touched only with the mutex held. The mutex is not recursive and cleanup locks it itself, so
// open calls close before taking it.
iPodTrackInfo* trackInfos = nullptr;
std::mutex mutex;

// Adds no reference: the caller must keep the mutex locked until it has counted itself, as
// reuseTrackInfo does.
iPodTrackInfo* findTrackInfo(const char* url, uint32_t trackIndex) {
    for (iPodTrackInfo* entry = trackInfos; entry != nullptr; entry = entry->next) {
        if (entry->trackIndex == trackIndex && std::strcmp(entry->url, url) == 0) return entry;
    }
    return nullptr;
}

void appendTrackInfo(iPodTrackInfo* entry) {
    entry->next = nullptr;
    entry->previous = nullptr;
    if (trackInfos == nullptr) {
        trackInfos = entry;
        return;
    }
    iPodTrackInfo* last = trackInfos;
    while (last->next != nullptr) last = last->next;
    last->next = entry;
    entry->previous = last;
}

// Does not unlink. cleanup takes the entry off the list first, and Describing frees only entries
// that were never listed.
void freeTrackInfo(iPodTrackInfo* entry) {
    if (entry == nullptr) return;
    freeFormatHelpItems(entry);
    std::free(entry->url);
    delete entry;
}

namespace {

void unlinkTrackInfo(iPodTrackInfo* entry) {
    if (entry->previous != nullptr) entry->previous->next = entry->next;
    else trackInfos = entry->next;
    if (entry->next != nullptr) entry->next->previous = entry->previous;
}

}  // namespace

void cleanup(iPodReaderInternals* i) {
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (iPodTrackInfo* entry = i->entry) {
            // With two readers on one entry, the first close lowers the count from 2 to 1 and the
            // second unlinks and frees it.
            if (entry->references >= 2) {
                entry->references--;
            } else {
                unlinkTrackInfo(entry);
                freeTrackInfo(entry);
            }
        }
        // Cleared so that a second cleanup, such as the destructor's after close, does not drop
        // the reference twice.
        i->entry = nullptr;
    }
    objc::release(i->assetReader);
    objc::release(i->trackOutput);
    objc::release(i->asset);
    i->assetReader = nullptr;
    i->trackOutput = nullptr;
    i->asset = nullptr;
    std::free(i->data);
    std::free(i->descriptions);
    i->data = nullptr;
    i->descriptions = nullptr;
    i->dataBytes = 0;
    i->trackIndex = 0;
    i->descriptionCapacity = 0;
    i->dataCapacity = 0;
    // No position from 0 up lies in a window from -1 to -1, so the next read loads one.
    i->windowFirst = -1;
    i->windowEnd = -1;
}

}  // namespace Fulgor
