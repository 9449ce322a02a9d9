// see audioFormatHelp.h
#include "decoder/audioFormatHelp.h"

#include <cstdlib>
#include <cstring>

namespace Fulgor {

// Manages the three malloc'd blocks that a format record owns: one function frees them and clears
// the record, the other makes a deep copy whose blocks are freed separately. frameCount and the
// two sizes must match the blocks, since the copy takes its lengths from them.
void freeFormatHelpItems(audioFormatHelp* help) {
    if (help == nullptr) return;
    std::free(help->frameTable);
    std::free(help->data);
    std::free(help->text);
    // Cleared so that a second call (a reconnection reuses the record) cannot free them again.
    help->frameTable = nullptr;
    help->data = nullptr;
    help->text = nullptr;
    help->dataSizeBytes = 0;
    help->textSizeBytes = 0;
}

namespace {
void* copyBlock(const void* source, size_t bytes) {
    if (source == nullptr || bytes == 0) return nullptr;
    void* copy = std::malloc(bytes);
    if (copy != nullptr) std::memcpy(copy, source, bytes);
    return copy;
}
}  // namespace

// The destination must own no blocks on entry, since its pointers are overwritten without being
// freed.
void duplicateFormatHelp(const audioFormatHelp* source, audioFormatHelp* destination) {
    if (source == nullptr || destination == nullptr) return;
    *destination = *source;
    // A frameCount of 10 copies 11 offsets; a negative count copies none and leaves the table
    // null.
    const size_t tableEntries = source->frameCount >= 0 ? static_cast<size_t>(source->frameCount) + 1 : 0;
    destination->frameTable =
        static_cast<int32_t*>(copyBlock(source->frameTable, tableEntries * sizeof(int32_t)));
    destination->data = copyBlock(source->data, source->dataSizeBytes > 0 ? size_t(source->dataSizeBytes) : 0);
    if (destination->data == nullptr) destination->dataSizeBytes = 0;
    destination->text =
        static_cast<char*>(copyBlock(source->text, source->textSizeBytes > 0 ? size_t(source->textSizeBytes) : 0));
    if (destination->text == nullptr) destination->textSizeBytes = 0;
}

}  // namespace Fulgor
