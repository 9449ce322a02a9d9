#pragma once
// A byte reader over a std::string for codec and tag tests: fast, or "waiting" to model a
// download that has delivered only `available` bytes so far.
#include <algorithm>
#include <string>

#include "io/audioDataProvider.h"

namespace dectest {

class BytesReader : public Fulgor::audioDataProvider {
public:
    explicit BytesReader(std::string data) : bytes(std::move(data)) {
        size = int(bytes.size());
        available = size;
        fast = true;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* count, int*) override {
        if (offset < 0 || *count < 0) return ReadFailed;
        lastOffset = offset;
        const int end = waiting ? available : size;
        if (int64_t(offset) + *count > end && waiting) return ReadNotYet;
        int result = ReadData;
        if (int64_t(offset) + *count > size || offset >= size) {
            *count = std::max(0, size - offset);
            result = ReadDataToEnd;
        }
        *data = reinterpret_cast<unsigned char*>(bytes.data()) + std::min(offset, size);
        return result;
    }
    std::string bytes;
    int available;
};

}  // namespace dectest
