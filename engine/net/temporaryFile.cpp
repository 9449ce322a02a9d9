// see temporaryFile.h
#include "net/temporaryFile.h"

#include <fcntl.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Fulgor {

namespace {

// Relaxed order is enough for the increments: each caller in the process gets a different number,
// and no other data is published through the counter.
std::atomic<int32_t> filenameIndex{0};

}  // namespace

int createTemporaryFile(const char* folder, std::string* path) {
    path->clear();
    if (folder == nullptr) return -1;
    const size_t length = std::strlen(folder);
    const bool separated = length > 0 && (folder[length - 1] == '/' || folder[length - 1] == '\\');
    const int index = filenameIndex.fetch_add(1, std::memory_order_relaxed);
    const std::string pattern = std::string(folder) + (separated ? "" : "/") + "file" + std::to_string(index) + "XXXXXX";
    // mkostemp replaces the six X characters in place, so it needs a writable, zero-terminated
    // copy; the finished name is read back from that copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    const int descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (descriptor >= 0) path->assign(name.data());
    return descriptor;
}

}  // namespace Fulgor
