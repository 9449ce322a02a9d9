// see httpUrl.h
#include "net/http/httpUrl.h"

#include <cstring>

#include "net/asciiText.h"

namespace Fulgor::detail {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Takes unsigned char so that bytes from 0x80 up do not turn negative and count as control
// characters where char is signed.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string lowerCase(std::string text) {
    for (char& c : text) c = lowered(c);
    return text;
}

// The length of a scheme and its colon at the start of text (RFC 3986, section 3.1), 0 when
// there is none.
size_t schemeLength(const std::string& text) {
    if (text.empty() || !isAlpha(text[0])) return 0;
    size_t i = 1;
    while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

bool parsePort(const std::string& digits, int* port) {
    // Five digits at most keep value at or below 99999, so the sum cannot overflow. Leading zeros
    // count as digits: "00080" is port 80, "000080" is refused.
    if (digits.empty() || digits.size() > 5) return false;
    int value = 0;
    for (char c : digits) {
        if (!isDigit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

// host[:port], with an IPv6 literal in brackets.
bool parseAuthority(httpUrl* url) {
    // Reads url->authority and, through defaultPort(), url->tls; both must be set before the call.
    const std::string& authority = url->authority;
    if (authority.find('@') != std::string::npos) return false;
    for (char c : authority) {
        if (c == ' ') return false;
    }
    std::string portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:8080" close is 4, so the host is "::1" and the port text starts at index 6.
        // After the bracket only a colon or the end is accepted.
        url->host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            hasPort = true;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(':');
        url->host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }
    if (url->host.empty()) return false;
    url->port = url->defaultPort();
    // A colon with nothing behind it ("host:") counts as no port, and the default set above stays.
    url->portWritten = hasPort && !portText.empty();
    return !url->portWritten || parsePort(portText, &url->port);
}

// A byte that may stand in a request target as it is (RFC 3986: unreserved, sub-delims, ":", "@",
// "/", "?"), or "%", which stays as the server wrote it.
bool targetMayCarry(unsigned char c) {
    return isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c)) || std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

// Every other byte percent-encoded (a blank, quotes, angle brackets, bytes beyond ASCII...), so
// that the request line keeps its three parts whatever a URL or a server's Location holds.
std::string encodedForTarget(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The zero test must come first: strchr also finds the terminator of its set, so a zero
        // byte would pass as allowed.
        if (byte != 0 && targetMayCarry(byte)) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        // The unsigned byte keeps both indexes within 0..15: 0xE9 gives 14 and 9, written "%E9".
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

// Path, query and fragment after the authority (or of a reference); the fragment is dropped.
void splitPathAndQuery(const std::string& rest, std::string* path, std::string* query, bool* hasQuery) {
    // The fragment goes first, so a "?" inside it starts no query: "/a#b?c" is path "/a" without a
    // query. hasQuery tells "/a?" (empty query, the "?" is kept) from "/a".
    const std::string withoutFragment = rest.substr(0, rest.find('#'));
    const size_t mark = withoutFragment.find('?');
    *path = withoutFragment.substr(0, mark);
    *hasQuery = mark != std::string::npos;
    *query = *hasQuery ? withoutFragment.substr(mark + 1) : std::string();
}

std::string trimmed(const char* value, size_t length) {
    size_t start = 0;
    while (start < length && (value[start] == ' ' || value[start] == '\t')) ++start;
    while (length > start && (value[length - 1] == ' ' || value[length - 1] == '\t')) --length;
    // A value of blanks only leaves start equal to length and gives an empty string, which
    // resolveLocation refuses.
    return std::string(value + start, length - start);
}

// RFC 3986, section 5.2.3: the reference's path below the base path's last "/".
std::string mergePaths(const httpUrl& base, const std::string& path) {
    const size_t slash = base.path.rfind('/');
    if (slash == std::string::npos) return "/" + path;
    // Base "/a/b" with "c" gives "/a/c"; dot segments are left for removeDotSegments.
    return base.path.substr(0, slash + 1) + path;
}

std::string compose(const std::string& scheme, const std::string& authority, const std::string& path,
                    const std::string& query, bool hasQuery) {
    return scheme + "://" + authority + path + (hasQuery ? "?" + query : std::string());
}

}  // namespace

std::string httpUrl::hostHeader() const {
    // A colon in the host can mark an IPv6 literal, whose brackets parseAuthority took off; the
    // header needs them back to set the address apart from the port.
    const std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return port == defaultPort() ? name : name + ":" + std::to_string(port);
}

std::string httpUrl::target() const { return hasQuery ? path + "?" + query : path; }

// Works on a local result and moves it to *out at the end, so a refused URL leaves *out unchanged.
bool parseHttpUrl(const char* text, httpUrl* out) {
    if (text == nullptr) return false;
    const std::string url(text);
    for (char c : url) {
        if (isControl(static_cast<unsigned char>(c))) return false;
    }
    httpUrl result;
    size_t at = 0;
    const size_t scheme = schemeLength(url);
    // Without "//" the text is read as an authority, so "localhost:8080/a" is host "localhost" and
    // port 8080, not a scheme.
    if (scheme > 0 && url.compare(scheme, 2, "//") == 0) {
        result.tls = lowerCase(url.substr(0, scheme - 1)) == "https";
        at = scheme + 2;
    }
    result.scheme = result.tls ? "https" : "http";
    const size_t end = url.find_first_of("/?#", at);
    result.authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!parseAuthority(&result)) return false;
    splitPathAndQuery(end == std::string::npos ? std::string() : url.substr(end), &result.path, &result.query,
                      &result.hasQuery);
    // Encoding has to follow the split: it turns "#" into "%23", which would hide the start of the
    // fragment.
    result.path = encodedForTarget(result.path);
    result.query = encodedForTarget(result.query);
    if (result.path.empty()) result.path.push_back('/');
    *out = std::move(result);
    return true;
}

bool sameOrigin(const httpUrl& a, const httpUrl& b) {
    return a.tls == b.tls && a.port == b.port && lowerCase(a.host) == lowerCase(b.host);
}

// Each round shortens input, moving whole segments to output or dropping them. "/a/b/../c" builds
// "/a/b", goes back to "/a" at "/../", and ends as "/a/c".
std::string removeDotSegments(const std::string& path) {
    std::string input = path;
    std::string output;
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            // Drops "/.." but keeps the slash that begins the next segment.
            input = input.size() == 3 ? "/" : input.substr(3);
            const size_t slash = output.rfind('/');
            // Removes the last segment with its slash. With output already empty nothing happens,
            // so "/../x" gives "/x" and cannot climb above the root.
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading slash; finding that one would give next = 0, move nothing
            // and loop forever.
            const size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

// Sorts the reference into one with a scheme, one starting with "//" (takes the base's scheme), or
// a path, query or fragment on the base's authority. *next is written before the final parse, so
// it may hold text even when the result is false.
bool resolveLocation(const httpUrl& base, const char* value, size_t length, std::string* next, httpUrl* nextUrl) {
    const std::string reference = trimmed(value, length);
    if (reference.empty()) return false;
    for (char c : reference) {
        // A zero byte counts as a control character too, so c_str() below cannot cut the URL
        // short.
        if (isControl(static_cast<unsigned char>(c))) return false;
    }
    const size_t scheme = schemeLength(reference);
    if (scheme > 0) {
        const std::string name = lowerCase(reference.substr(0, scheme - 1));
        if ((name != "http" && name != "https") || reference.compare(scheme, 2, "//") != 0) return false;
        *next = reference;
    } else if (reference.compare(0, 2, "//") == 0) {
        *next = base.scheme + ":" + reference;
    } else {
        std::string path, query;
        bool hasQuery = false;
        splitPathAndQuery(reference, &path, &query, &hasQuery);
        // "?q" keeps the base path with a new query; "#x" alone keeps both path and query.
        if (path.empty()) {
            path = base.path;
            if (!hasQuery) {
                query = base.query;
                hasQuery = base.hasQuery;
            }
        } else {
            // Base "/a/b/c" with "../d" merges to "/a/b/../d" and becomes "/a/d".
            path = removeDotSegments(path[0] == '/' ? path : mergePaths(base, path));
        }
        *next = compose(base.scheme, base.authority, path, query, hasQuery);
    }
    // Goes through the same checks as a caller's URL. The base's path and query are already
    // encoded, and "%" passes unchanged, so they are not encoded twice.
    return parseHttpUrl(next->c_str(), nextUrl);
}

bool isHeadSafe(const char* text, size_t length) {
    // Null counts as absent text and passes whatever length says, unlike in isToken, where null
    // fails.
    if (text == nullptr) return true;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == 0) return false;
    }
    return true;
}

bool isToken(const char* text) {
    if (text == nullptr || *text == 0) return false;
    for (; *text != 0; ++text) {
        const char c = *text;
        // The loop ends at the zero byte, so strchr never gets one and cannot match its own
        // terminator.
        if (!isAlpha(c) && !isDigit(c) && std::strchr("!#$%&'*+-.^_`|~", c) == nullptr) return false;
    }
    return true;
}

}  // namespace Fulgor::detail
