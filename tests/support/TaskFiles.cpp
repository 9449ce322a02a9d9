// see TaskFiles.h
#include "support/TaskFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fulgortest {

bool readOpenFile(int fd, char* buffer, size_t size) {
    if (fd < 0 || size == 0) return false;
    // Reading at offset 0 leaves the file position alone, so a descriptor kept open gives the text
    // from its start each time; one byte is held back for the terminator.
    const ssize_t got = pread(fd, buffer, size - 1, 0);
    if (got <= 0) return false;
    buffer[got] = 0;
    return true;
}

bool readSmallFile(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A failed open gives -1, which readOpenFile turns into false.
    const bool read = readOpenFile(fd, buffer, size);
    if (fd >= 0) close(fd);
    return read;
}

bool parseSchedstat(const char* text, schedstatLine* line) {
    char* end = nullptr;
    line->runningNs = std::strtoll(text, &end, 10);
    // strtoll leaves `end` where it began when it finds no number; `runningNs` has been
    // overwritten by then, so the line counts only when true is returned.
    if (end == text) return false;
    const char* waiting = end;
    line->waitingNs = std::strtoll(waiting, &end, 10);
    return end != waiting;
}

namespace {

// The start of field `field` (3 or more) of a stat line, or null.
const char* statFieldStart(const char* text, int field) {
    const char* p = std::strrchr(text, ')');
    if (p == nullptr || field < 3) return nullptr;
    p++;
    // The first word after the name is field 3: in "7 (a b) S 1", field 3 is "S" and field 4 is
    // "1".
    for (int f = 3;; f++) {
        while (*p == ' ') p++;
        if (*p == 0) return nullptr;
        if (f == field) return p;
        while (*p != ' ' && *p != 0) p++;
    }
}

}  // namespace

int64_t statNumber(const char* text, int field) {
    const char* at = statFieldStart(text, field);
    return at == nullptr ? -1 : std::strtoll(at, nullptr, 10);
}

char statState(const char* text) {
    const char* at = statFieldStart(text, 3);
    return at == nullptr ? 0 : *at;
}

int64_t statusNumber(const char* text, const char* key) {
    const size_t length = std::strlen(key);
    for (const char* line = text; line != nullptr && *line != 0;) {
        // The colon must follow at once, so a key that merely begins a longer name does not match;
        // strtoll skips the blanks before the number.
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') return std::strtoll(line + length + 1, nullptr, 10);
        line = std::strchr(line, '\n');
        if (line != nullptr) line++;
    }
    return -1;
}

std::string taskDirectory(int pid, int tid) {
    return (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task/" + std::to_string(tid) + "/";
}

}  // namespace fulgortest
