#pragma once
// Fulgor::AudiopointerList: an ordered list of slices of pool buffers.
//
// IMPLEMENTATION NOTES
// Each element points at up to four pool buffers (one per stereo pair; only the first for plain
// stereo) that share one frame range [firstFrame, lastFrame), and records where in the source the
// range lies (positionFrames) and how much source it stands for (lengthSamples; 0 = one source
// frame per frame). Elements are copied in by value; the list holds one reference on every
// non-null buffer of every element it holds (retained on add, released on removal), so audio moves
// between lists and threads without copying.
// Invariants: every element has a non-null buffer and firstFrame < lastFrame; lengthFrames is the
// sum of the elements' frame counts.
// A slice selects a frame range across elements (makeSlice) and is read segment by segment, forward
// (nextSliceItem) or backward (prevSliceItem), from sliceCursor. A slice is valid until the list
// changes.
//
// Thread: a list belongs to one thread at a time (the player's lists to its audio thread). Only
// the buffers' reference counts are shared, and they are atomic. Adding grows the element array
// only past the room reserved at construction (doubling, so a list reallocates only when it
// outgrows every earlier size): a list on the processing path is made with room for the most
// elements its steady state holds, so that it never allocates there. Nothing else allocates, and
// releasing never calls the system allocator.
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Fulgor {

struct AudiopointerlistElement {
    void* buffers[4];      // pool buffers (payload addresses) or null; all share the frame range
    int32_t firstFrame;    // first frame of the range within the buffers
    int32_t lastFrame;     // end of the range (exclusive)
    int32_t positionFrames;  // source position of firstFrame, in source frames
    float lengthSamples;   // source frames the range stands for; 0 = one per frame
};

// The list's private block (AudiopointerList.cpp).
struct pointerListInternals;

class AudiopointerList {
public:
    // An empty list with room for typicalNumElements + 8 elements; aborts the process when that
    // memory cannot be had. Thread: any but the audio thread (allocates).
    AudiopointerList(unsigned int bytesPerFrame, unsigned int typicalNumElements);
    // Releases every buffer the list holds and frees the list.
    ~AudiopointerList();
    AudiopointerList(const AudiopointerList&) = delete;
    AudiopointerList& operator=(const AudiopointerList&) = delete;

    // Copies the element to the end / the front and retains its buffers. An element without a
    // buffer or with an empty or inverted range is ignored. Allocates only when the list is full:
    // it grows the array (aborts when that fails). The caller keeps its own references.
    void append(AudiopointerlistElement* element);
    void insert(AudiopointerlistElement* element);
    // Empties the list and releases every buffer it held; the slice fields keep their values.
    void clear();
    int getLengthFrames();
    // Appends every element of this list, in order, to the other list (which retains them).
    void copyAllBuffersTo(AudiopointerList* other);
    // Drop frames from the front / the back, trimming the element at the cut and adjusting its
    // position and lengthSamples; whole elements dropped release their buffers.
    void removeFromStart(int frames);
    void removeFromEnd(int frames);
    // Selects [fromFrame, fromFrame + lengthFrames) of the list's frames. False for a negative
    // start, a non-positive length, an empty list or a range past the end (then do not iterate).
    bool makeSlice(int fromFrame, int lengthFrames);
    // The next segment of the slice going forward / backward: its address in buffers[bufferIndex]
    // (null when that buffer is null), its frame count in *lengthFrames and, when asked, the
    // source length it stands for. Null at the end of the slice (forward: *lengthFrames = 0;
    // backward: *lengthFrames untouched).
    void* nextSliceItem(int* lengthFrames, float* lengthSamples = nullptr, int bufferIndex = 0);
    void* prevSliceItem(int* lengthFrames, float* lengthSamples = nullptr, int bufferIndex = 0);
    void rewindSlice();
    void forwardToLastSliceBuffer();
    // positionFrames of the slice's first element (not adjusted for the slice start);
    // 2147483647 when there is no such element.
    int getSlicePositionFrames();
    // positionFrames of the first element; 2147483647 when the list is empty.
    int getPositionFrames();
    // The source position just after the list; 2147483647 when the list is empty.
    int getNextPositionFrames();
    // The source position of frame `frame` (0 ... the list's length): its element's position plus
    // the share of the element's lengthSamples (one per frame when that is 0) of the frames before
    // it; NaN for an empty list or a frame outside.
    double sourcePositionAt(int frame);

private:
    pointerListInternals* internals;
};

// Visits the list's current slice from its start, buffer `bufferIndex`, segment by segment, up to
// `frames` frames: visit(segment, offset, length) with the segment's interleaved stereo frames and
// where they fall in the run. Returns the frames visited (fewer when the slice is shorter or the
// buffer is missing).
template <typename Visit>
int visitSlice(AudiopointerList* list, int bufferIndex, int frames, Visit visit) {
    list->rewindSlice();
    int done = 0;
    while (done < frames) {
        int length = 0;
        float* segment = static_cast<float*>(list->nextSliceItem(&length, nullptr, bufferIndex));
        if (segment == nullptr || length <= 0) break;
        length = std::min(length, frames - done);
        visit(segment, done, length);
        done += length;
    }
    return done;
}

// Copies up to `frames` stereo frames of buffer `bufferIndex` from the start of the list's current
// slice into out; returns the frames copied (fewer when the slice is shorter).
inline int copySliceFrames(AudiopointerList* list, int bufferIndex, float* out, int frames) {
    return visitSlice(list, bufferIndex, frames, [out](const float* segment, int offset, int length) {
        std::memcpy(out + 2 * offset, segment, static_cast<size_t>(length) * 8);
    });
}

}  // namespace Fulgor
