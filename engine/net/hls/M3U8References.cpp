// see M3U8.h: resolving references (fullurl) and splitting attribute lists (parseAttributes).
#include <cstring>

#include "net/hls/M3U8.h"

namespace Fulgor {

namespace {

// A reference that starts with a scheme and "://" (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".").
bool isAbsolute(const char* reference) {
    const char* p = reference;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
           *p == '-' || *p == '.')
        p++;
    return std::strncmp(p, "://", 3) == 0;
}

// Drops the last path component ("/a/b" -> "/a"); an empty path stays empty: the host's root
// is as high as a reference climbs.
void dropLastComponent(std::string& path) {
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string M3U8::fullurl(const char* base, const char* reference) {
    if (base == nullptr || reference == nullptr) return std::string();
    if (isAbsolute(reference)) return reference;
    // The base without its query and fragment, split into its root (scheme and authority) and path.
    std::string root(base, std::strcspn(base, "?#"));
    std::string scheme;
    std::string path;
    const size_t schemeEnd = root.find("://");
    if (schemeEnd != std::string::npos) {
        scheme = root.substr(0, schemeEnd);
        const size_t pathStart = root.find('/', schemeEnd + 3);
        if (pathStart != std::string::npos) {
            path = root.substr(pathStart);
            root.erase(pathStart);
        }
    } else {
        path.swap(root);
    }
    if (reference[0] == '/' && reference[1] == '/') return scheme.empty() ? reference : scheme + ":" + reference;
    if (reference[0] == '/') return root + reference;

    int steps = 0;
    while (std::strncmp(reference, "../", 3) == 0) {
        steps++;
        reference += 3;
    }
    const bool folder = !path.empty() && path.back() == '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!folder) dropLastComponent(path);
    for (int i = 0; i < steps; i++) dropLastComponent(path);
    return root + path + "/" + reference;
}

void M3U8::parseAttributes(char* line, size_t length, size_t start, char** keys, char** values, int* count) {
    int found = 0;
    size_t at = start;
    while (found < static_cast<int>(kMaxAttributes) && at < length) {
        while (at < length && (line[at] == ' ' || line[at] == '\t')) at++;
        char* equals = static_cast<char*>(std::memchr(line + at, '=', length - at));
        if (equals == nullptr) break;
        char* name = line + at;
        *equals = 0;
        size_t valueAt = static_cast<size_t>(equals - line) + 1;
        char* value;
        if (valueAt < length && line[valueAt] == '"') {
            value = line + valueAt + 1;
            char* close = static_cast<char*>(std::memchr(value, '"', length - valueAt - 1));
            if (close == nullptr) {
                at = length;  // the value runs to the end of the line
            } else {
                *close = 0;
                const size_t after = static_cast<size_t>(close - line) + 1;
                const char* comma = static_cast<const char*>(std::memchr(line + after, ',', length - after));
                at = comma != nullptr ? static_cast<size_t>(comma - line) + 1 : length;
            }
        } else {
            value = line + valueAt;
            char* comma = valueAt < length ? static_cast<char*>(std::memchr(value, ',', length - valueAt)) : nullptr;
            if (comma != nullptr) {
                *comma = 0;
                at = static_cast<size_t>(comma - line) + 1;
            } else {
                at = length;
            }
        }
        keys[found] = name;
        values[found] = value;
        found++;
    }
    *count = found;
}

}  // namespace Fulgor
