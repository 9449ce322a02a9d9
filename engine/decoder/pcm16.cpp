// see pcm16.h
//
// IMPLEMENTATION NOTES
// `position` counts frames from the start of the audio (negative: silence still to come);
// (`current`, `itemOffset`) is the chain cursor that belongs to it. The decoder's seeks set
// both together. Every loop here is bounded by the frames counted in the chain.
#include "decoder/pcm16.h"

#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {
constexpr const char* RawPcmPrefix = "memory://raw_pcm_16.";
constexpr unsigned LowestRate = 8192;
constexpr unsigned HighestRate = 384000;
constexpr int BytesPerFrame = 4;
}  // namespace

int silenceThreshold(int thresholdDb) {
    // Without a negative level the threshold is fixed. Otherwise -20 dB gives 0.1 * 32767, cut to
    // 3276, and -100 dB gives 0, where a sample of 1 already counts as loud.
    if (thresholdDb >= 0) return 32;
    return static_cast<short>(std::pow(10.0, thresholdDb * 0.05) * 32767.0);
}

pcm16::pcm16() : list(new bufferList()), current(nullptr), position(0), itemOffset(0) {}

pcm16::~pcm16() {
    if (ownsList) delete list;
}

bool pcm16::seek(int frame) {
    // Refreshes the counts first, since the checks below compare the frame with what the list
    // holds now.
    list->update();
    if (frame == position) return true;
    if (list->durationUnits > 0 && frame >= list->durationUnits) return true;
    const int64_t available = list->countedUnits;
    // The frame isn't counted yet; cursor and position stay as they were.
    if (frame > available) return false;
    current = list->first;
    itemOffset = 0;
    // A negative position makes read deliver that many frames of silence before the first item.
    if (frame <= 0) {
        position = frame;
        return true;
    }
    // A frame equal to the count steps back to the last counted one: with 1000 frames counted,
    // 1000 becomes 999.
    const int64_t target = frame < available ? frame : available - 1;
    int64_t remaining = target;
    // Walks the chain by item sizes: with items of 400 and 600 frames, target 500 passes the first
    // and ends at offset 100 in the second. It never goes past the last item known to the list.
    while (current != nullptr && remaining >= int64_t(current->size) && current != list->last) {
        remaining -= int64_t(current->size);
        current = current->next.load(std::memory_order_acquire);
    }
    itemOffset = remaining;
    position = static_cast<int32_t>(target);
    return true;
}

void pcm16::close() {
    list->reset(BytesPerFrame, nullptr, -1);
    active = false;
    // The cursor pointed into the chain just given up, so it has to be cleared along with it.
    current = nullptr;
    position = 0;
    itemOffset = 0;
}

bool pcm16::open(const char* path) {
    // The new source is retained before the old one is released, so that opening the object
    // that is bound now does not free it on the way.
    uintptr_t address = 0;
    int64_t selfContainedBytes = -1;
    AudioInMemoryHeader* header = AudioInMemory::parsePath(path, RawPcmPrefix, &address)
                                      ? AudioInMemory::acquireIfLive(address, &selfContainedBytes)
                                      : nullptr;
    // Runs for a bad path too, so a failed open still unbinds the previous source.
    close();
    if (header == nullptr) return false;
    list->reset(BytesPerFrame, header, selfContainedBytes);
    // The rate is read from the list, so it can only be checked after binding. Both limits are
    // accepted, and active stays false on refusal.
    if (list->samplerate < LowestRate || list->samplerate > HighestRate) return false;
    active = true;
    return true;
}

int pcm16::read(short* output, unsigned frames) {
    list->update();
    // With nothing to deliver, a complete list answers -3 and one still growing answers -1.
    const int nothing = list->complete ? -3 : -1;
    // After open or close there is no cursor, so the first read takes the first item once it
    // exists.
    if (current == nullptr) {
        current = list->first;
        itemOffset = 0;
    }
    if (current == nullptr) return nothing;
    int64_t silence = 0, audio = 0;
    if (position >= 0) {
        const int64_t available = list->countedUnits - position;
        // The end is reported as 0 only when the list is complete; otherwise the same position
        // means data is still to come.
        if (list->complete && available <= 0) return 0;
        audio = int64_t(frames) < available ? int64_t(frames) : available;
        if (audio <= 0) return nothing;
    } else {
        // At position -100 a request for 256 frames gives 100 of silence and 156 of audio. At
        // -1000 it gives 256 of silence and no audio, and the position becomes -744.
        silence = -int64_t(position) < int64_t(frames) ? -int64_t(position) : int64_t(frames);
        audio = int64_t(frames) + position;
        if (audio < 0) audio = 0;
        if (audio > list->countedUnits) audio = list->countedUnits;
        if (silence + audio <= 0) return nothing;
        std::memset(output, 0, size_t(silence) * BytesPerFrame);
        position += static_cast<int32_t>(silence);
        if (audio == 0) return static_cast<int>(silence);
    }
    short* out = output + silence * 2;
    int64_t copied = 0;
    while (copied < audio) {
        const int64_t inItem = int64_t(current->size) - itemOffset;
        // Used-up and empty items are skipped here. If no next item is linked the copy stops
        // short, and the return value counts only what was copied.
        if (inItem <= 0) {
            AudioInMemoryItem* next = current->next.load(std::memory_order_acquire);
            if (next == nullptr) break;
            current = next;
            itemOffset = 0;
            continue;
        }
        const int64_t n = inItem < audio - copied ? inItem : audio - copied;
        std::memcpy(out + copied * 2, static_cast<const short*>(current->data) + itemOffset * 2,
                    size_t(n) * BytesPerFrame);
        copied += n;
        itemOffset += n;
    }
    // Step onto the next item eagerly so that a later seek-free read starts there.
    if (itemOffset >= int64_t(current->size)) {
        // Without a next item the offset stays at the item's end, and a later read moves on from
        // there once one is linked.
        if (AudioInMemoryItem* next = current->next.load(std::memory_order_acquire)) {
            current = next;
            itemOffset = 0;
        }
    }
    position += static_cast<int32_t>(copied);
    return static_cast<int>(silence + copied);
}

// Returns the index of the first loud frame. If none is found before the limit the result is the
// limit, and a limit of 0 means the whole counted length.
int pcm16::getAudioStartFrame(int limitFrames, int thresholdDb) {
    list->update();
    const int64_t counted = list->countedUnits;
    if (list->first == nullptr || counted <= 0) return 0;
    const int64_t limit = limitFrames == 0 ? counted : (int64_t(limitFrames) < counted ? int64_t(limitFrames) : counted);
    const int threshold = silenceThreshold(thresholdDb);
    int64_t index = 0;
    for (AudioInMemoryItem* item = list->first; item != nullptr && index < counted;
         item = item == list->last ? nullptr : item->next.load(std::memory_order_acquire)) {
        const auto* samples = static_cast<const short*>(item->data);
        for (uint64_t i = 0; i < item->size; ++i, ++index) {
            // Tested before the sample, so a loud frame exactly at the limit is not examined.
            if (index >= limit) return static_cast<int>(limit);
            if (isLoudFrame(samples + 2 * i, threshold)) return static_cast<int>(index);
        }
    }
    return static_cast<int>(index);
}

// Scans backwards and turns the number of quiet frames into an index: with 1000 counted and 50
// quiet at the end, the result is 949. If a limit of 100 is used up first, it is 899.
int pcm16::getAudioEndFrame(int limitFrames, int thresholdDb) {
    list->update();
    const int64_t counted = list->countedUnits;
    if (list->first == nullptr || list->last == nullptr || counted <= 0) return 0;
    const int64_t limit = limitFrames == 0 ? counted : (int64_t(limitFrames) < counted ? int64_t(limitFrames) : counted);
    const int threshold = silenceThreshold(thresholdDb);
    int64_t scanned = 0;
    for (AudioInMemoryItem* item = list->last; item != nullptr; item = item == list->first ? nullptr : item->back) {
        const auto* samples = static_cast<const short*>(item->data);
        // Counts from size down to 1 and reads frame i - 1, because an unsigned index could never
        // fall below 0 to end the loop.
        for (uint64_t i = item->size; i > 0; --i, ++scanned) {
            if (scanned >= limit) return static_cast<int>(counted - 1 - limit);
            if (isLoudFrame(samples + 2 * (i - 1), threshold)) return static_cast<int>(counted - 1 - scanned);
        }
    }
    return static_cast<int>(counted - 1 - scanned);
}

}  // namespace Fulgor
