#include "support/TestDataCache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace fulgortest {
namespace {

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Keeps the name to letters, digits and a few marks, so any name is one plain file name.
std::string plainName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out;
}

}  // namespace

std::string testDataCacheDir() {
    if (const char* env = std::getenv("FULGOR_TEST_DATA_DIR"); env && *env) return env;
    return FULGOR_DEFAULT_TEST_DATA_DIR;
}

std::string textDigest(const std::string& text) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a, 64 bits
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

std::string cachedTestFile(const std::string& name, const std::string& recipe,
                           const std::function<bool(const std::string& path)>& make) {
    const std::string dir = testDataCacheDir();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string path = dir + "/" + textDigest(recipe) + "-" + plainName(name);
    if (std::filesystem::exists(path)) return path;

    FileLock lock(path + ".lock");
    if (std::filesystem::exists(path)) return path;  // made by another program while we waited
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    if (!make(partial) || !std::filesystem::exists(partial)) {
        std::filesystem::remove_all(partial, error);
        return {};
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove_all(partial, error);
        return {};
    }
    return path;
}

}  // namespace fulgortest
