#pragma once
// A byte reader over bytes the test holds, for driving the MP3 codec without files. `available`
// models a download in progress: bytes at or past it are not there yet (the reader then says
// "waiting" unless told the download failed).
#include <algorithm>
#include <string>
#include <vector>

#include "bytesource/audioDataProvider.h"

namespace mp3test {

class MemoryReader : public Fulgor::audioDataProvider {
public:
    explicit MemoryReader(std::string data, bool isFast = true) : bytes(std::move(data)) {
        size = static_cast<int>(bytes.size());
        available = size;
        fast = isFast;
    }

    // Makes only the first `count` bytes readable, as a download that has that much so far.
    void arrive(int count) {
        available = std::min(count, size);
        waiting = available < size;
    }

    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* count, int* error) override {
        *error = 0;
        if (offset < 0 || offset > size) return ReadFailed;
        lastOffset = offset;
        if (offset >= available && available < size) return ReadNotYet;
        const int there = std::max(0, std::min(*count, available - offset));
        *data = reinterpret_cast<unsigned char*>(bytes.data()) + offset;
        *count = there;
        return offset + there >= size ? ReadDataToEnd : ReadData;
    }

    std::string bytes;
    int available = 0;
};

}  // namespace mp3test
