// see audioDataProvider.h
#include "bytesource/audioDataProvider.h"

#include <cstring>

namespace Fulgor {

bool audioDataProvider::readStrictCopy(void* destination, int offset, int bytes, bool* notYet, int* error) {
    const unsigned char* data = readStrictUnaligned(offset, bytes, notYet, error);
    if (data == nullptr) return false;
    // The pointer belongs to the reader and lasts only until its next read, hence the copy. Zero
    // bytes succeed without touching the destination.
    if (bytes > 0) std::memcpy(destination, data, static_cast<size_t>(bytes));
    return true;
}

bool audioDataProvider::readStrictCopy(void* destination, int offset, int bytes, int* error) {
    bool notYet = false;
    // The flag is dropped here, so false covers both data still on its way and a failed read.
    return readStrictCopy(destination, offset, bytes, &notYet, error);
}

const unsigned char* audioDataProvider::readStrictUnaligned(int offset, int bytes, bool* notYet, int* error) {
    if (bytes < 0) return nullptr;
    unsigned char* data = nullptr;
    int got = bytes;
    const int result = readAudioBytesUnaligned(&data, offset, &got, error);
    if (result == ReadNotYet) {
        if (notYet != nullptr) *notYet = true;
        return nullptr;
    }
    // ReadDataToEnd still passes when every byte arrived; 10 of 12 bytes is a failure.
    if ((result != ReadData && result != ReadDataToEnd) || got < bytes || data == nullptr) return nullptr;
    return data;
}

}  // namespace Fulgor
