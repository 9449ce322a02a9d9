#pragma once
// A transport over bytes in memory for the HTTP client's tests and fuzz targets: receives hand
// out the bytes in portions of the given sizes (cycled), then the end of the connection; sends are
// collected.
#include <cstring>
#include <string>
#include <vector>

#include "net/http/httpConnection.h"

namespace httptest {

class MemoryTransport final : public Fulgor::httpTransport {
public:
    explicit MemoryTransport(std::string bytes, std::vector<int> portions = {})
        : bytes_(std::move(bytes)), portions_(std::move(portions)) {}

    int receive(unsigned char* destination, int count, int) override {
        if (at_ >= bytes_.size()) return failAtEnd ? Fulgor::kHttpReadFailed : Fulgor::kHttpClosed;
        size_t take = bytes_.size() - at_;
        if (!portions_.empty()) {
            const int portion = portions_[next_++ % portions_.size()];
            if (portion > 0 && static_cast<size_t>(portion) < take) take = static_cast<size_t>(portion);
        }
        if (take > static_cast<size_t>(count)) take = static_cast<size_t>(count);
        std::memcpy(destination, bytes_.data() + at_, take);
        at_ += take;
        return static_cast<int>(take);
    }
    bool send(const unsigned char* data, int length, int) override {
        sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        return true;
    }

    std::string sent;
    bool failAtEnd = false;  // a failed read instead of a clean end

private:
    std::string bytes_;
    std::vector<int> portions_;
    size_t at_ = 0;
    size_t next_ = 0;
};

}  // namespace httptest
