// The C interface's buffer pool, pointer-list elements and pointer lists.
// Element functions take the address of the caller's element handle, as the stretcher's Process
// does, so one handle variable serves every call.
#include <new>
#include <type_traits>

#include "capi/Handles.h"
#include "player/AudiobufferPool.h"
#include "player/AudiopointerList.h"

using Fulgor::AudiopointerlistElement;
using fulgor_capi::unwrap;
using fulgor_capi::wrap;

namespace {
// The record is six 8-byte words: four buffer pointers, the frame range, position and length.
static_assert(sizeof(AudiopointerlistElement) == 48 && std::is_trivially_copyable_v<AudiopointerlistElement>);

constexpr int kBufferSlots = 4;

bool validSlot(int index) { return index >= 0 && index < kBufferSlots; }
}  // namespace

extern "C" {

// The pool is set up by the New functions of whatever holds its buffers (these two, and the
// frequency domain's, the stretcher's and the player's through their classes), all control-thread
// calls: the buffer function may run on an audio thread, where setting the pool up cannot.
FGAudiopointerlistElement* FGAudiopointerlistElementNew() noexcept {
    Fulgor::AudiobufferPool::initialize();
    return wrap(new (std::nothrow) AudiopointerlistElement{});
}

void FGAudiopointerlistElementDelete(FGAudiopointerlistElement** element) noexcept {
    if (element != nullptr) delete unwrap(*element);
}

void FGAudiopointerlistElementSetStartSample(FGAudiopointerlistElement** element, int frame) noexcept {
    unwrap(*element)->firstFrame = frame;
}

void FGAudiopointerlistElementSetEndSample(FGAudiopointerlistElement** element, int frame) noexcept {
    unwrap(*element)->lastFrame = frame;
}

void FGAudiopointerlistElementSetBuffer(FGAudiopointerlistElement** element, void* buffer, int index) noexcept {
    if (validSlot(index)) unwrap(*element)->buffers[index] = buffer;
}

void* FGAudiopointerlistElementGetBuffer(FGAudiopointerlistElement** element, int index) noexcept {
    return validSlot(index) ? unwrap(*element)->buffers[index] : nullptr;
}

void FGAudiopointerlistElementClear(FGAudiopointerlistElement** element) noexcept {
    *unwrap(*element) = AudiopointerlistElement{};
}

void* FGAudiobufferPoolGetBuffer(unsigned int sizeBytes) noexcept { return Fulgor::AudiobufferPool::getBuffer(sizeBytes); }

FGAudiopointerList* FGAudiopointerListNew(unsigned int bytesPerFrame, unsigned int typicalNumElements) noexcept {
    Fulgor::AudiobufferPool::initialize();
    return fulgor_capi::create([&] { return new Fulgor::AudiopointerList(bytesPerFrame, typicalNumElements); });
}

void FGAudiopointerListDelete(FGAudiopointerList* list) noexcept { delete unwrap(list); }

int FGAudiopointerListGetLengthFrames(FGAudiopointerList* list) noexcept { return unwrap(list)->getLengthFrames(); }

bool FGAudiopointerListMakeSlice(FGAudiopointerList* list, int fromFrame, int lengthFrames) noexcept {
    return unwrap(list)->makeSlice(fromFrame, lengthFrames);
}

void* FGAudiopointerListNextSliceItem(FGAudiopointerList* list, int* lengthFrames) noexcept {
    if (lengthFrames == nullptr) return nullptr;
    return unwrap(list)->nextSliceItem(lengthFrames, nullptr, 0);
}

void FGAudiopointerListClear(FGAudiopointerList* list) noexcept { unwrap(list)->clear(); }

}  // extern "C"
