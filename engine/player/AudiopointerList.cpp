// see AudiopointerList.h
#include "player/AudiopointerList.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "player/AudiobufferPool.h"

namespace Fulgor {

// Keeps an ordered run of audio fragments that live in pool buffers and hands out the address and
// length of a chosen range without copying audio. Adding an element takes a reference on its
// buffers, trimming and clearing give references back, and lengthFrames follows these edits.
// makeSlice turns a frame range into start and end marks, and the next and previous calls then
// walk it with sliceCursor. Edits don't adjust those marks, so make a slice after the last edit
// and read it before the next. No step takes a lock, so callers must serialise access to a list.
struct pointerListInternals {
    AudiopointerlistElement* elements;
    int32_t capacity;
    // Only the slots below count are initialised and hold buffer references; the rest up to
    // capacity is raw memory.
    int32_t count;
    int32_t sliceStartIndex;
    // Inclusive, so a slice within one element has equal start and end indices.
    int32_t sliceEndIndex;
    int32_t sliceStartFrame;  // within the first slice element's buffers
    int32_t sliceEndFrame;    // exclusive, within the last slice element's buffers
    int32_t sliceCursor;      // next element that slice iteration visits
    int32_t bytesPerFrame;    // 4 for 16-bit stereo, 8 for float stereo
    int32_t lengthFrames;     // sum of lastFrame - firstFrame over the elements
};

namespace {

// Returned by the position getters when there is no element to ask.
constexpr int noPosition = std::numeric_limits<int>::max();  // 2147483647
// Bounds the bufferIndex argument of the slice calls, so it must not exceed the length of an
// element's buffers array.
constexpr int buffersPerElement = 4;

// At least 1 for a stored element: isUsable rejects empty ones and the trims cut only part of an
// element that stays. The divisions by this count rely on that.
int frameCount(const AudiopointerlistElement& e) { return e.lastFrame - e.firstFrame; }

// Gatekeeper for append and insert: an element needs at least one frame and one non-null buffer.
// Some buffers may still be null, so readers must handle that.
bool isUsable(const AudiopointerlistElement* e) {
    if (e == nullptr || e->firstFrame >= e->lastFrame) return false;
    for (void* buffer : e->buffers) {
        if (buffer != nullptr) return true;
    }
    return false;
}

// Takes one reference per buffer slot, so a buffer held by two elements is counted twice. Null
// slots are ignored by the pool.
void retainAll(const AudiopointerlistElement& e) {
    for (void* buffer : e.buffers) AudiobufferPool::retainBuffer(buffer);
}

// Undoes retainAll. It may drop the last reference and return the page to the pool, so addresses
// from this element must not be used afterwards.
void releaseAll(const AudiopointerlistElement& e) {
    for (void* buffer : e.buffers) AudiobufferPool::releaseBuffer(buffer);
}

// position + offset for source positions, saturated instead of undefined when a huge
// lengthSamples pushes it out of range.
int advancedPosition(int position, float offset) {
    // A double holds each 32-bit int exactly, so the position loses no precision here as it would
    // in a float.
    const double sum = static_cast<double>(position) + static_cast<double>(offset);
    // The negated comparison also catches NaN, which fails every ordering test; casting NaN or an
    // out-of-range value to int is undefined.
    if (!(sum > static_cast<double>(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    if (!(sum < static_cast<double>(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    return static_cast<int>(sum);
}

// Doubles the element array (at least 8 slots); aborts when it cannot.
void growOrAbort(pointerListInternals* list) {
    // Beyond this point doubling would overflow int32_t.
    if (list->capacity > std::numeric_limits<int32_t>::max() / 2) std::abort();
    const int32_t capacity = list->capacity < 4 ? 8 : list->capacity * 2;
    // May move the array, which makes pointers and references into it stale. The elements are
    // moved as raw bytes, so their type must stay trivially copyable; reference counts don't
    // change.
    auto* grown = static_cast<AudiopointerlistElement*>(
        std::realloc(list->elements, sizeof(AudiopointerlistElement) * static_cast<size_t>(capacity)));
    if (grown == nullptr) std::abort();
    list->elements = grown;
    list->capacity = capacity;
}

// The share of an element's lengthSamples that `frames` of its frames stand for.
float shareOfLength(const AudiopointerlistElement& e, int frames) {
    // 25 of 100 frames with lengthSamples 200 give 50. A non-finite result is reported as 0.
    const float share = static_cast<float>(frames) / static_cast<float>(frameCount(e)) * e.lengthSamples;
    return std::isfinite(share) ? share : 0.0f;
}

// Reads the slice portion in element `index`: its frame count, the source length it stands for (when
// asked) and its address in buffers[bufferIndex] (null when that buffer is null).
void* slicePortion(const pointerListInternals* list, int32_t index, int bufferIndex, int* frames,
                 float* lengthSamples) {
    // The first and last elements are cut at the slice marks and those between are taken whole. If
    // the slice lies in one element, both cuts apply to it.
    const AudiopointerlistElement& e = list->elements[index];
    const bool isFirst = index == list->sliceStartIndex;
    const bool isLast = index == list->sliceEndIndex;
    const int start = isFirst ? list->sliceStartFrame : e.firstFrame;
    const int end = isLast ? list->sliceEndFrame : e.lastFrame;
    *frames = end - start;
    if (lengthSamples != nullptr) *lengthSamples = (isFirst || isLast) ? shareOfLength(e, *frames) : e.lengthSamples;
    auto* buffer = static_cast<unsigned char*>(e.buffers[bufferIndex]);
    if (buffer == nullptr) return nullptr;
    // Widened before the multiplication so that a large frame offset isn't computed in 32 bits
    // where pointers are wider. Frame 10 of float stereo lies 80 bytes in.
    return buffer + static_cast<ptrdiff_t>(start) * list->bytesPerFrame;
}

}  // namespace

AudiopointerList::AudiopointerList(unsigned int bytesPerFrame, unsigned int typicalNumElements) {
    // Zeroed memory gives an empty list whose slice marks all point at element 0.
    internals = static_cast<pointerListInternals*>(std::calloc(1, sizeof(pointerListInternals)));
    if (internals == nullptr) std::abort();
    // The extra 8 slots give even a typicalNumElements of 0 room for some appends before the array
    // must grow.
    const size_t slots = static_cast<size_t>(typicalNumElements) + 8;
    internals->elements = static_cast<AudiopointerlistElement*>(std::malloc(sizeof(AudiopointerlistElement) * slots));
    if (internals->elements == nullptr || slots > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        std::abort();
    }
    internals->capacity = static_cast<int32_t>(slots);
    internals->bytesPerFrame = static_cast<int32_t>(bytesPerFrame);
}

AudiopointerList::~AudiopointerList() {
    // The references must go back to the pool before the array that records them is freed.
    clear();
    std::free(internals->elements);
    std::free(internals);
}

// Stores a copy and takes the list's own references, so the caller keeps its own and must still
// release them. An unusable element is ignored without notice.
void AudiopointerList::append(AudiopointerlistElement* element) {
    if (!isUsable(element)) return;
    pointerListInternals* list = internals;
    if (list->count >= list->capacity) growOrAbort(list);
    list->elements[list->count] = *element;
    list->lengthFrames += frameCount(*element);
    retainAll(*element);
    list->count++;
}

// Puts the element in front by moving all others up one slot, so its cost grows with the list.
// References are taken as in append.
void AudiopointerList::insert(AudiopointerlistElement* element) {
    if (!isUsable(element)) return;
    pointerListInternals* list = internals;
    const AudiopointerlistElement copy = *element;  // the element may live in this list's array
    if (list->count >= list->capacity) growOrAbort(list);
    std::memmove(list->elements + 1, list->elements, sizeof(AudiopointerlistElement) * static_cast<size_t>(list->count));
    list->elements[0] = copy;
    list->lengthFrames += frameCount(copy);
    retainAll(copy);
    list->count++;
}

void AudiopointerList::clear() {
    pointerListInternals* list = internals;
    // The entries stay readable after count is reset, so the loop can still release them. The
    // array keeps its capacity for reuse.
    const int32_t held = list->count;
    list->count = 0;
    list->lengthFrames = 0;
    for (int32_t i = 0; i < held; i++) releaseAll(list->elements[i]);
}

int AudiopointerList::getLengthFrames() { return internals->lengthFrames; }

void AudiopointerList::copyAllBuffersTo(AudiopointerList* other) {
    if (other == nullptr) return;
    const int32_t count = internals->count;  // copying into itself must not chase its own tail
    for (int32_t i = 0; i < count; i++) {
        // append may reallocate the array before it reads its argument, so when other is this list
        // a pointer into the array would go stale; the local copy doesn't.
        AudiopointerlistElement copy = internals->elements[i];
        other->append(&copy);
    }
}

// Counts the elements that go entirely, then moves the start of the first one that stays. With
// elements of 100 and 50 frames, removing 120 drops the first, advances firstFrame of the second
// by 20 and leaves 30 frames.
void AudiopointerList::removeFromStart(int frames) {
    pointerListInternals* list = internals;
    if (frames <= 0) return;
    if (frames >= list->lengthFrames) {
        clear();
        return;
    }
    int32_t whole = 0;
    int remaining = frames;
    for (int32_t i = 0; i < list->count; i++) {
        AudiopointerlistElement& e = list->elements[i];
        const int d = frameCount(e);
        if (remaining < d) {
            // A lengthSamples of 0 means one source position per frame, as in sourcePositionAt, so
            // the position moves by the frames removed.
            if (e.lengthSamples == 0.0f) {
                e.positionFrames += remaining;
            } else if (std::isfinite(e.lengthSamples)) {
                // The source position advances by the removed share of lengthSamples. Cutting 25
                // of 100 frames at position 1000 with lengthSamples 200 keeps 0.75, so the
                // position becomes 1050 and the length 150.
                const float kept = static_cast<float>(d - remaining) / static_cast<float>(d);
                if (std::isfinite(kept)) {
                    e.positionFrames = advancedPosition(e.positionFrames, std::trunc(e.lengthSamples - kept * e.lengthSamples));
                    e.lengthSamples = kept * e.lengthSamples;
                }
            }
            e.firstFrame += remaining;
            break;
        }
        whole++;
        if (remaining == d) break;
        remaining -= d;
    }
    list->lengthFrames -= frames;
    if (whole == 0) return;
    if (whole >= list->count) {
        clear();
        return;
    }
    // Must come before the memmove, which overwrites the only record of these buffers.
    for (int32_t i = 0; i < whole; i++) releaseAll(list->elements[i]);
    std::memmove(list->elements, list->elements + whole,
                 sizeof(AudiopointerlistElement) * static_cast<size_t>(list->count - whole));
    list->count -= whole;
}

// Pops whole elements from the back, then shortens the one that straddles the cut. With 100 and 50
// frames, removing 70 drops the second and takes 20 off the first, leaving 80. Start positions
// don't change; only lengthSamples shrinks in proportion.
void AudiopointerList::removeFromEnd(int frames) {
    pointerListInternals* list = internals;
    if (frames < 1) return;
    if (frames >= list->lengthFrames) {
        clear();
        return;
    }
    while (list->count > 0) {
        AudiopointerlistElement& e = list->elements[list->count - 1];
        const int d = frameCount(e);
        if (frames < d) {
            if (e.lengthSamples != 0.0f) {
                const float kept = static_cast<float>(d - frames) / static_cast<float>(d);
                if (std::isfinite(kept)) e.lengthSamples = kept * e.lengthSamples;
            }
            e.lastFrame -= frames;
            list->lengthFrames -= frames;
            return;
        }
        releaseAll(e);
        list->count--;
        list->lengthFrames -= d;
        if (d == frames) return;
        frames -= d;
    }
}

// With elements of 100 and 50 frames, a slice from 80 of length 40 starts 80 frames into the
// first, takes its last 20 and ends 20 frames into the second. Rejected arguments leave an earlier
// slice as it was. Use the slice only after a true result.
bool AudiopointerList::makeSlice(int fromFrame, int lengthFrames) {
    pointerListInternals* list = internals;
    if (fromFrame < 0 || lengthFrames <= 0 || list->lengthFrames <= 0) return false;
    list->sliceCursor = -1;
    list->sliceStartIndex = -1;

    int32_t i = 0;
    for (; i < list->count; i++) {
        const int d = frameCount(list->elements[i]);
        // A start exactly on a boundary belongs to the following element, so the first portion is
        // never empty.
        if (fromFrame < d) break;
        fromFrame -= d;
    }
    if (i < list->count) {
        const AudiopointerlistElement& first = list->elements[i];
        list->sliceStartIndex = list->sliceCursor = i;
        list->sliceStartFrame = first.firstFrame + fromFrame;
        const int d = frameCount(first);
        if (d - fromFrame >= lengthFrames) {
            list->sliceEndIndex = i;
            list->sliceEndFrame = first.firstFrame + fromFrame + lengthFrames;
            return true;
        }
        lengthFrames -= d - fromFrame;
        for (int32_t j = i + 1; j < list->count; j++) {
            const AudiopointerlistElement& e = list->elements[j];
            if (lengthFrames <= frameCount(e)) {
                list->sliceEndIndex = j;
                list->sliceEndFrame = e.firstFrame + lengthFrames;
                return true;
            }
            lengthFrames -= frameCount(e);
        }
    }
    list->sliceCursor = 0;
    list->sliceStartIndex = 0;
    return false;
}

// Returns the portion at the cursor and steps forward. A null result with a positive lengthFrames
// means that this buffer slot is empty; a lengthFrames of 0 marks the end. The slice holds no
// references of its own, so the address is good only while something keeps the buffer alive.
void* AudiopointerList::nextSliceItem(int* lengthFrames, float* lengthSamples, int bufferIndex) {
    pointerListInternals* list = internals;
    // Walking backwards past element 0 leaves the cursor at -1.
    if (list->sliceCursor < 0) list->sliceCursor = 0;
    // A slice made before the list shrank may point past its end: treat that as the end.
    const int32_t endIndex = list->sliceEndIndex < list->count ? list->sliceEndIndex : list->count - 1;
    // An empty list gives an endIndex of -1, so it ends here before any element is read.
    if (list->sliceCursor > endIndex || bufferIndex < 0 || bufferIndex >= buffersPerElement) {
        *lengthFrames = 0;
        return nullptr;
    }
    for (;;) {
        const int32_t index = list->sliceCursor++;
        int frames = 0;
        void* portion = slicePortion(list, index, bufferIndex, &frames, lengthSamples);
        if (frames > 0 || index >= endIndex) {
            *lengthFrames = frames;
            return portion;
        }
    }
}

void* AudiopointerList::prevSliceItem(int* lengthFrames, float* lengthSamples, int bufferIndex) {
    pointerListInternals* list = internals;
    if (list->sliceCursor < list->sliceStartIndex) return nullptr;
    // After a forward walk has run off the end, walking back starts with the last element again.
    if (list->sliceCursor > list->sliceEndIndex) list->sliceCursor = list->sliceEndIndex;
    if (list->sliceCursor >= list->count) list->sliceCursor = list->count - 1;  // list shrank
    if (list->sliceCursor < 0 || bufferIndex < 0 || bufferIndex >= buffersPerElement) {
        *lengthFrames = 0;
        return nullptr;
    }
    for (;;) {
        const int32_t index = list->sliceCursor--;
        int frames = 0;
        void* portion = slicePortion(list, index, bufferIndex, &frames, lengthSamples);
        if (frames > 0 || index == 0) {
            *lengthFrames = frames;
            return portion;
        }
    }
}

void AudiopointerList::rewindSlice() { internals->sliceCursor = internals->sliceStartIndex; }

// Call this before walking a fresh slice backwards, since makeSlice leaves the cursor at its first
// element.
void AudiopointerList::forwardToLastSliceBuffer() { internals->sliceCursor = internals->sliceEndIndex; }

// Gives the position of the element in which the slice starts, without adding the slice's offset
// inside that element.
int AudiopointerList::getSlicePositionFrames() {
    const int32_t index = internals->sliceStartIndex;
    if (index < 0 || index >= internals->count) return noPosition;
    return internals->elements[index].positionFrames;
}

int AudiopointerList::getPositionFrames() {
    return internals->count > 0 ? internals->elements[0].positionFrames : noPosition;
}

// Counts one position per frame of the last element; its lengthSamples plays no part.
int AudiopointerList::getNextPositionFrames() {
    if (internals->count == 0) return noPosition;
    const AudiopointerlistElement& last = internals->elements[internals->count - 1];
    return last.positionFrames + frameCount(last);
}

// Maps a frame of the list to a source position by interpolating within its element: frame 25 of a
// 100-frame element at position 1000 with lengthSamples 200 gives 1050. NaN marks an empty list or
// a frame out of range.
double AudiopointerList::sourcePositionAt(int frame) {
    const pointerListInternals* list = internals;
    if (frame < 0 || frame > list->lengthFrames || list->count == 0) return std::numeric_limits<double>::quiet_NaN();
    for (int32_t i = 0; i < list->count; i++) {
        const AudiopointerlistElement& e = list->elements[i];
        const int d = frameCount(e);
        // The last element also takes a frame equal to the list's length, which yields the
        // position just past its end.
        if (frame < d || i == list->count - 1) {
            const double share = e.lengthSamples == 0.0f ? 1.0 : double(e.lengthSamples) / double(d);
            return double(e.positionFrames) + double(frame) * share;
        }
        frame -= d;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace Fulgor
