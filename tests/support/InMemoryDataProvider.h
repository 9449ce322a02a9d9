#pragma once
// A byte reader over a std::string for codec, container and tag tests: serves reads from memory
// like the in-memory file reader, and can pretend to be a slow, still-downloading source
// (fast = false, waiting = true, only the first `available` bytes there yet).
#include <algorithm>
#include <string>

#include "bytesource/audioDataProvider.h"

namespace fulgortest {

class InMemoryDataProvider : public Fulgor::audioDataProvider {
public:
    explicit InMemoryDataProvider(std::string bytes) : bytes_(std::move(bytes)), available_(bytes_.size()) {
        size = int(bytes_.size());
        fast = true;
    }
    // Only the first `available` bytes can be read; later ones answer "not yet".
    void simulateDownload(size_t available) {
        available_ = available < bytes_.size() ? available : bytes_.size();
        fast = available_ == bytes_.size();
        waiting = !fast;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    // As the file readers answer: a read that ends within or exactly at the end is ReadData, one
    // that goes past it gets the bytes there are (maybe none) and ReadDataToEnd.
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override {
        if (error) *error = 0;
        if (offset < 0 || *bytes < 0) return ReadFailed;
        lastOffset = offset;
        const size_t wanted = size_t(offset) + size_t(*bytes);
        if (wanted > furthestRequest_) furthestRequest_ = wanted;
        if (wanted > available_ && available_ < bytes_.size()) return ReadNotYet;
        const size_t start = std::min(size_t(offset), bytes_.size());
        *data = reinterpret_cast<unsigned char*>(bytes_.data()) + start;
        if (wanted > bytes_.size() || start == bytes_.size()) {
            *bytes = int(bytes_.size() - start);
            return ReadDataToEnd;
        }
        return ReadData;
    }
    const std::string& bytes() const { return bytes_; }
    // The furthest byte any read asked for (offset + length), to check that a parser stays
    // within what the source holds.
    size_t furthestRequest() const { return furthestRequest_; }

private:
    std::string bytes_;
    size_t available_;
    size_t furthestRequest_ = 0;
};

}  // namespace fulgortest
