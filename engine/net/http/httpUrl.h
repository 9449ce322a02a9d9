#pragma once
// URLs of the HTTP client: splitting a request URL into what a hop needs, resolving a redirect's
// Location against the current URL (RFC 3986, section 5), origins, and the checks that keep
// caller and server text from changing the request's framing.
//
// IMPLEMENTATION NOTES
// - A URL is "scheme://authority/path?query#fragment"; a URL without "scheme://" starts with its
//   authority (plain HTTP). https is TLS; http, and any other scheme, plain TCP (the client
//   serves "file://" before it gets here). The fragment is never sent.
// - The authority is host[:port]; an IPv6 literal stands in brackets. User information ("@") is
//   refused rather than sent to the wrong host.
// - A redirect's Location has a scheme when it starts with a letter followed by letters, digits,
//   "+", "-" or "." and a colon; only http and https with "//" are followed. References without
//   a scheme are merged with the current URL and their dot segments removed; their query stays.
// - Path and query hold only what a request target can carry: any other byte (a blank, a quote,
//   "<", ">", "\", "^", "`", "{", "|", "}", bytes beyond ASCII) is percent-encoded when the URL is
//   split, the way servers that write such Locations mean them; "%" stays as written, so an
//   encoded URL is never encoded twice.
// Thread: any. Allocates (std::string).
#include <cstddef>
#include <string>

namespace Fulgor::detail {

struct httpUrl {
    bool tls = false;
    std::string scheme;     // "http" or "https", lower case
    std::string authority;  // as written: host, optionally ":port" (brackets kept)
    std::string host;       // for name resolution and TLS: without brackets
    int port = 80;
    bool portWritten = false;
    std::string path;       // starts with "/"
    std::string query;      // without its "?"; empty when none
    bool hasQuery = false;

    [[nodiscard]] int defaultPort() const { return tls ? 443 : 80; }
    // The Host header's value: the host, and the port when it is not the scheme's default.
    [[nodiscard]] std::string hostHeader() const;
    // Path and query as they go on the request line.
    [[nodiscard]] std::string target() const;
};

// Splits a request URL, percent-encoding what its path and query cannot carry; false when it has
// user information, no host, a bad port or a control character.
[[nodiscard]] bool parseHttpUrl(const char* url, httpUrl* out);

// Same scheme, host (ASCII case ignored) and port.
[[nodiscard]] bool sameOrigin(const httpUrl& a, const httpUrl& b);

// The URL a Location value leads to from base (blanks around it ignored), as text in *next and
// split in *nextUrl. False for an empty value, a control character, a scheme other than http and
// https, or a value that does not parse as a URL.
[[nodiscard]] bool resolveLocation(const httpUrl& base, const char* value, size_t length, std::string* next,
                                   httpUrl* nextUrl);

// RFC 3986 remove_dot_segments on an absolute path.
[[nodiscard]] std::string removeDotSegments(const std::string& path);

// Text that may stand in a request head: no CR, LF or NUL within length bytes.
[[nodiscard]] bool isHeadSafe(const char* text, size_t length);
// A header name or method: one or more token characters (RFC 9110, section 5.6.2).
[[nodiscard]] bool isToken(const char* text);

}  // namespace Fulgor::detail
