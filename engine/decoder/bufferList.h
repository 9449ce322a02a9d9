#pragma once
// The reader side of an AudioInMemory: walk state and counts over its chain.
//
// update() counts what the producer appended since the last call; readers keep `first` and
// `last` and the back links so that silence scans can walk backwards. Units are frames (4 bytes)
// for raw PCM and bytes for files. One reader thread at a time.
#include <cstdint>
#include "decoder/AudioInMemory.h"

namespace Fulgor {

struct bufferList {
    AudioInMemoryItem selfItem;        // the item of a self-contained source
    AudioInMemoryItem* first;
    AudioInMemoryItem* last;           // last item counted so far
    AudioInMemoryHeader* header;
    uint64_t headerSizeSeen;           // header size at the last count
    double durationSeconds;
    double inverseSamplerate;          // 1 when the sample rate is 0
    float bufferedFraction;            // 0..1
    unsigned bytesPerUnit;             // 4 raw PCM, 1 file
    unsigned samplerate;
    int64_t durationUnits;             // max(counted, header size)
    int64_t countedUnits;
    bool complete;

    bufferList();
    ~bufferList();
    bufferList(const bufferList&) = delete;
    bufferList& operator=(const bufferList&) = delete;

    // Releases the bound header (readers' release), clears the counts, stores bytesPerUnit and
    // binds `header` (already retained by the caller through AudioInMemory::acquireIfLive, with
    // the self-contained byte count it reported), or nothing for null. Frees memory when the
    // release was the last.
    void reset(unsigned bytesPerUnit, AudioInMemoryHeader* header, int64_t selfContainedBytes);
    void update();
};

}  // namespace Fulgor
