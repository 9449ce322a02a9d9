// The HTTP client's parts without a network: URL splitting and redirect resolution, response
// heads, chunk lines and bodies over bytes in memory (whole and in odd portions), request heads,
// text helpers and "file://" URLs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/http/HttpTestServers.h"
#include "support/TestData.h"
#include "net/http/MemoryTransport.h"
#include "net/http/httpBody.h"
#include "net/http/httpRequestHead.h"
#include "net/http/httpResponseHead.h"
#include "net/http/httpUrl.h"
#include "net/http/httpResponse.h"
#include "net/http/httpText.h"

using namespace Fulgor;
using namespace Fulgor::detail;
using httptest::MemoryTransport;

namespace {

// One row of the URL table. When ok is false the other fields are fillers that the loop doesn't
// compare, so a new refusal row can leave them empty.
struct UrlCase {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* hostHeader;
    const char* target;
};

TEST(HttpUrl, SplitsRequestUrls) {
    // Blanks, quotes and non-ASCII bytes after the host are repaired by encoding, but control
    // characters there (CR, LF, tab) and a blank inside the host make the whole URL invalid. User
    // info, an empty host and ports outside 1 to 65535 are refused too.
    const UrlCase cases[] = {
        {"http://127.0.0.1/a", true, false, "127.0.0.1", 80, "127.0.0.1", "/a"},
        {"https://Example.com", true, true, "Example.com", 443, "Example.com", "/"},
        {"HTTPS://h/x", true, true, "h", 443, "h", "/x"},
        {"http://h:81", true, false, "h", 81, "h:81", "/"},
        {"http://h:80/x", true, false, "h", 80, "h", "/x"},
        {"http://h:/x", true, false, "h", 80, "h", "/x"},
        {"https://h:8443/p?q=1#frag", true, true, "h", 8443, "h:8443", "/p?q=1"},
        {"http://h?x=1", true, false, "h", 80, "h", "/?x=1"},
        {"h/path", true, false, "h", 80, "h", "/path"},
        {"ftp://h/f", true, false, "h", 80, "h", "/f"},  // other schemes are plain HTTP
        {"http://[::1]:8080/x", true, false, "::1", 8080, "[::1]:8080", "/x"},
        {"http://[::1]/", true, false, "::1", 80, "[::1]", "/"},
        // What a request target cannot carry is percent-encoded; "%" stays as written.
        {"http://h/a b", true, false, "h", 80, "h", "/a%20b"},
        {"http://h/a%20b?x=\"y\" z&\xc3\xa9", true, false, "h", 80, "h", "/a%20b?x=%22y%22%20z&%C3%A9"},
        {"http://h/<{|}>\\^`?%zz", true, false, "h", 80, "h", "/%3C%7B%7C%7D%3E%5C%5E%60?%zz"},
        {"http://user:pw@h/", false, false, "", 0, "", ""},
        {"http:///x", false, false, "", 0, "", ""},
        {"http://h:0/", false, false, "", 0, "", ""},
        {"http://h:65536/", false, false, "", 0, "", ""},
        {"http://h:8a/", false, false, "", 0, "", ""},
        {"http://h/a\r\nX-Injected: 1", false, false, "", 0, "", ""},
        {"http://h/a\tb", false, false, "", 0, "", ""},
        {"http://a b/", false, false, "", 0, "", ""},
        {"http://[::1/", false, false, "", 0, "", ""},
        {"http://[::1]x/", false, false, "", 0, "", ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        httpUrl url;
        // The assertion ends the test at the first row with the wrong verdict, because the fields
        // compared below mean something only after a successful parse.
        ASSERT_EQ(parseHttpUrl(c.url, &url), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.hostHeader(), c.hostHeader);
        EXPECT_EQ(url.target(), c.target);
    }
    // A null URL must come back as a plain refusal, since a request can be built with one, as
    // RefusedRequestsSendNothing does.
    httpUrl none;
    EXPECT_FALSE(parseHttpUrl(nullptr, &none));
}

// Relative locations are resolved against the base's directory, "/list/sub/", so "../media/a.mp3"
// becomes "/list/sub/../media/a.mp3" and then "/list/media/a.mp3". A bare query replaces the
// base's query, while a bare fragment keeps path and query as they are.
TEST(HttpUrl, ResolvesLocations) {
    httpUrl base;
    ASSERT_TRUE(parseHttpUrl("http://h:8/list/sub/index.m3u8?x=1", &base));
    const struct {
        const char* location;
        const char* next;  // null: refused
    } cases[] = {
        {"../media/a.mp3", "http://h:8/list/media/a.mp3"},
        {"/p?q=1", "http://h:8/p?q=1"},
        {"rel/x?y=2#f", "http://h:8/list/sub/rel/x?y=2"},
        {"./a/./b/../c", "http://h:8/list/sub/a/c"},
        {"../../../../x", "http://h:8/x"},
        {"?only", "http://h:8/list/sub/index.m3u8?only"},
        {"#frag", "http://h:8/list/sub/index.m3u8?x=1"},
        {"//other:9/z", "http://other:9/z"},
        {"https://other/z?a=http://evil", "https://other/z?a=http://evil"},
        {"HTTP://Other/", "HTTP://Other/"},
        {"  /spaced  ", "http://h:8/spaced"},
        {"/r?to=http://evil.example/", "http://h:8/r?to=http://evil.example/"},
        {"a:b", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"file:///etc/passwd", nullptr},
        {"FILE://localhost/etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://h/", nullptr},
        {"http:relative", nullptr},
        {"/a\x01z", nullptr},
        {"http://user@evil/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::string next;
        httpUrl nextUrl;
        // The length goes in separately because a location taken from a response head is a pointer
        // and a length, not a text of its own. Surrounding blanks are expected and trimmed here,
        // as in "  /spaced  ".
        const bool ok = resolveLocation(base, c.location, std::strlen(c.location), &next, &nextUrl);
        ASSERT_EQ(ok, c.next != nullptr);
        if (ok) {
            EXPECT_EQ(next, c.next);
        }
    }
}

// In the first line "." vanishes and the two ".." take away "c" and "b", which leaves "/a/g". A
// final ".." or "." leaves its slash, surplus ".." stop at the root, and the empty segment in
// "/a//b" is kept.
TEST(HttpUrl, RemovesDotSegmentsAsRfc3986) {
    EXPECT_EQ(removeDotSegments("/a/b/c/./../../g"), "/a/g");
    EXPECT_EQ(removeDotSegments("/a/b/.."), "/a/");
    EXPECT_EQ(removeDotSegments("/../.."), "/");
    EXPECT_EQ(removeDotSegments("/a//b/./"), "/a//b/");
}

// Two URLs share an origin when scheme, host and port agree, with the host compared without regard
// to case and an omitted port counted as the default. So "Host:80" matches "host", while https or
// port 81 doesn't.
TEST(HttpUrl, OriginsAndTextChecks) {
    httpUrl a, b, c, d;
    ASSERT_TRUE(parseHttpUrl("http://Host:80/x", &a));
    ASSERT_TRUE(parseHttpUrl("http://host/y?z", &b));
    ASSERT_TRUE(parseHttpUrl("https://host/y", &c));
    ASSERT_TRUE(parseHttpUrl("http://host:81/", &d));
    EXPECT_TRUE(sameOrigin(a, b));
    EXPECT_FALSE(sameOrigin(a, c));
    EXPECT_FALSE(sameOrigin(a, d));
    EXPECT_TRUE(isToken("GET"));
    EXPECT_TRUE(isToken("X-Custom_1"));
    EXPECT_FALSE(isToken("GET /x"));
    EXPECT_FALSE(isToken("A:b"));
    EXPECT_FALSE(isToken(""));
    EXPECT_FALSE(isToken(nullptr));
    // The length is explicit so that a zero byte inside the text is seen: in "a\0b" strlen would
    // stop after one character and miss it. A tab is allowed in a head, though parseHttpUrl
    // refuses it in a URL.
    EXPECT_TRUE(isHeadSafe("a\tb", 3));
    EXPECT_FALSE(isHeadSafe("a\rb", 3));
    EXPECT_FALSE(isHeadSafe("a\0b", 3));
}

struct HeadCase {
    const char* head;
    int status;  // 0 or the refusal
    int code;
    // -1 means that no length applies, either because the head gave none or because
    // Transfer-Encoding overrides it.
    int64_t contentLength;
    bool chunked;
    // Set when a Transfer-Encoding is present but chunked isn't its last coding, as in "chunked,
    // gzip". A head with neither framing header leaves this false along with chunked and has
    // length -1, so that combination must be handled separately.
    bool untilClose;
};

// Transfer-Encoding wins over Content-Length, even over a malformed one such as "-1". Without it a
// bad length refuses the whole head: signs, trailing letters, an empty value, lists, anything
// above INT64_MAX and two headers that disagree. Two equal lengths pass, and a name with a blank
// before its colon isn't recognized as Content-Length at all.
TEST(HttpResponseHead, ParsesStatusAndFraming) {
    const HeadCase cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 0, 200, -1, false, false},
        {"http/1.0 404 Not Found\r\nContent-Length: 12\r\n\r\n", 0, 404, 12, false, false},
        {"HTTP/1.1 204\r\n\r\n", 0, 204, -1, false, false},
        {"HTTP/1.1 200 OK\nContent-Length:  7 \n\n", 0, 200, 7, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", 0, 200, INT64_MAX, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", 0, 200, 5, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\n", 0, 200, -1, false, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 0, 200, -1, true, false},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding:  CHUNKED\r\n\r\n", 0, 200, -1, true, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 0, 200, -1, true, false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 0, 200, -1, false, true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: -1\r\n\r\n", 0, 200, -1, true, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/2 200 OK\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.2 200 OK\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 20 OK\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 2000 OK\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 099 Low\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1 600 High\r\n\r\n", 4, 0, 0, false, false},
        {"HTTP/1.1  200 OK\r\n\r\n", 4, 0, 0, false, false},
        {"ICY 200 OK\r\n\r\n", 4, 0, 0, false, false},
        {"", 4, 0, 0, false, false},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.head);
        httpResponseHead head;
        ASSERT_EQ(parseResponseHead(c.head, std::strlen(c.head), &head), c.status);
        if (c.status != 0) continue;
        EXPECT_EQ(head.code, c.code);
        EXPECT_EQ(head.contentLength, c.contentLength);
        EXPECT_EQ(head.chunked, c.chunked);
        EXPECT_EQ(head.untilClose, c.untilClose);
    }
}

// The first Location header is the one reported. In the collected list, lines without a colon or
// without a name are left out, while repeated names stay as separate entries in their original
// order.
TEST(HttpResponseHead, LocationAndHeaderList) {
    const std::string text =
        "HTTP/1.1 302 Found\r\nX-Key: v\r\n: starts with a colon\r\nno colon\r\nLocation:  /next \r\n"
        "location: /second\r\nEmpty:\r\n\r\n";
    httpResponseHead head;
    ASSERT_EQ(parseResponseHead(text.data(), text.size(), &head), 0);
    ASSERT_NE(head.location, nullptr);
    // The value still has its surrounding blanks and needs its length to delimit it. Trimming is
    // left to resolveLocation.
    EXPECT_EQ(std::string(head.location, head.locationLength), "  /next ");
    httpData* list = nullptr;
    ASSERT_TRUE(collectResponseHeaders(text.data(), text.size(), &list));
    std::vector<std::string> lines;
    for (const httpData* node = list; node != nullptr; node = node->next) {
        // Key and value are copied into strings here, so the comparison after freeHttpData doesn't
        // touch the freed list.
        lines.push_back(std::string(node->key) + "|" + node->value);
        EXPECT_EQ(node->keyMode, httpDataModeOwnedToo);
    }
    freeHttpData(list);
    const std::vector<std::string> expected = {"X-Key| v", "Location|  /next ", "location| /second", "Empty|"};
    EXPECT_EQ(lines, expected);
}

// Bytes that arrive together with the end of the head belong to the body and must not be lost. The
// head is 25 bytes long, so with portions of 17 the first one ends after the status line and the
// second brings the last 8 bytes of the head plus 9 of the body.
TEST(HttpResponseHead, ReadsHeadsWithinTheLimit) {
    const std::string body = "body bytes";
    for (int portion : {1, 3, 17, 0}) {
        SCOPED_TRACE(portion);
        MemoryTransport transport("HTTP/1.1 200 OK\r\nA: 1\r\n\r\n" + body, {portion});
        httpInput input(transport);
        // The call to readResponseHead passes no buffer size, so the array has to follow the
        // constant.
        char head[kMaxResponseHeadBytes + 1];
        int length = 0;
        ASSERT_EQ(readResponseHead(input, head, &length, 5), 0);
        EXPECT_EQ(std::string(head, static_cast<size_t>(length)), "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n");
        unsigned char rest[64];
        // One read may return less than was asked for, so the result is compared with as much of
        // the body as came, not with all of it.
        const int got = input.read(rest, sizeof rest, 5);
        ASSERT_GT(got, 0);
        EXPECT_EQ(body.substr(0, static_cast<size_t>(got)), std::string(reinterpret_cast<char*>(rest), static_cast<size_t>(got)));
    }
    const std::string longHead = "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'x') + "\r\n\r\n";
    MemoryTransport tooLong(longHead);
    httpInput input(tooLong);
    char head[kMaxResponseHeadBytes + 1];
    int length = 0;
    // A head that outgrows the limit is a malformed response, whereas a connection that ends
    // before the blank line, as below, counts as a network failure.
    EXPECT_EQ(readResponseHead(input, head, &length, 5), httpStatus::InvalidResponse);
    MemoryTransport cut("HTTP/1.1 200 OK\r\nX: 1\r\n");
    httpInput cutInput(cut);
    EXPECT_EQ(readResponseHead(cutInput, head, &length, 5), httpStatus::NetworkError);
}

// Size lines are hexadecimal without a prefix or sign. Blanks and a ";" extension may follow the
// digits but nothing may precede them, so "A ; ext=1" is 10 and " 5" is refused. Sixteen "f"
// digits just fit into 64 bits, and one digit more must be refused instead of wrapping to a small
// size. The caller strips the line end first, since a remaining CR is an error.
TEST(HttpChunks, ParsesSizeLines) {
    const struct {
        const char* line;
        bool ok;
        uint64_t size;
    } cases[] = {
        {"5", true, 5},
        {"00ff", true, 255},
        {"A ; ext=1", true, 10},
        {"5;", true, 5},
        {"5\t", true, 5},
        {"ffffffffffffffff", true, UINT64_MAX},
        {"10000000000000000", false, 0},
        {"", false, 0},
        {"g", false, 0},
        {"5x", false, 0},
        {" 5", false, 0},
        {"-5", false, 0},
        {"0x5", false, 0},
        {"5\r", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        uint64_t size = 0;
        ASSERT_EQ(parseChunkSize(c.line, std::strlen(c.line), &size), c.ok);
        if (c.ok) {
            EXPECT_EQ(size, c.size);
        }
    }
}

// A body through the receiver in memory mode (or, with streamed, in streaming mode collecting the
// portions from the progress callback).
struct BodyRun {
    int status = -1;
    std::string data;
    int progressCalls = 0;
    int32_t received = 0;
};

// Passed to the receiver as client data, so that one callback can serve collecting, counting and
// canceling.
struct Collector {
    std::string portions;
    int calls = 0;
    // Negative lets the body run to its end. Otherwise the callback returns false at this call:
    // with 2, the first call continues and the second cancels.
    int cancelAfter = -1;
};

// Acts as the progress callback, where a false result makes the receiver stop with the status
// Canceled. The portions it gathers are used by runBody in streaming mode; in memory mode the body
// is taken from the response instead.
bool collectPortion(void* clientData, httpRequest*, httpResponse* response) {
    auto* collector = static_cast<Collector*>(clientData);
    EXPECT_EQ(response->statusCode, httpStatus::Buffering);
    if (response->data != nullptr && response->dataSizeBytes > 0)
        collector->portions.append(response->data, static_cast<size_t>(response->dataSizeBytes));
    ++collector->calls;
    return collector->cancelAfter < 0 || collector->calls < collector->cancelAfter;
}

// Sends the bytes along the client's own path: transport, input, receiver, sink, response. The
// checks that hold for every body, successful or not, sit here, so each test using it gets them
// without repeating them.
BodyRun runBody(const std::string& bytes, const BodyPlan& plan, std::vector<int> portions, int64_t limit,
                BodyMode mode = BodyMode::Memory, int cancelAfter = -1, bool failAtEnd = false) {
    MemoryTransport transport(bytes, std::move(portions));
    transport.failAtEnd = failAtEnd;
    httpInput input(transport);
    httpRequest request("http://127.0.0.1/");
    httpResponse response;
    Collector collector;
    collector.cancelAfter = cancelAfter;
    httpBodySink sink(&response, mode, limit, false);
    BodyRun run;
    // Only a sized plan has a length to announce. -1 tells the sink that the total is unknown, and
    // the receiver isn't started if opening fails.
    run.status = sink.open(nullptr, plan.framing == BodyFraming::Sized ? plan.length : -1);
    if (run.status == 0) {
        httpBodyReceiver receiver(input, sink, &request, &response, collectPortion, &collector, 5);
        run.status = receiver.receive(plan);
    }
    // The sink is finished after failures too and is told whether the body succeeded. Its own
    // result must be 0 either way, so a failed body doesn't show up as a failure to finish. The
    // response is examined after this call.
    EXPECT_EQ(sink.finish(run.status == 0), 0);
    if (mode == BodyMode::Memory && response.data != nullptr) {
        // This reads one byte past the counted size, so the buffer needs room for a zero that
        // dataSizeBytes doesn't include.
        EXPECT_EQ(response.data[response.dataSizeBytes], 0) << "memory bodies end with a zero byte";
        // Filled for failed runs as well, which lets the tables check how much of a broken body
        // was kept.
        run.data.assign(response.data, static_cast<size_t>(response.dataSizeBytes));
    }
    if (mode == BodyMode::Stream) {
        // A streamed body isn't left in the response, although its size is still reported. Its
        // bytes exist just in what the callback collected.
        EXPECT_EQ(response.data, nullptr);
        EXPECT_EQ(response.dataSizeBytes, response.receivedBytes);
        run.data = collector.portions;
    }
    run.progressCalls = collector.calls;
    run.received = response.receivedBytes;
    return run;
}

BodyPlan chunked() { return BodyPlan{BodyFraming::Chunked, 0}; }
BodyPlan sized(int64_t n) { return BodyPlan{BodyFraming::Sized, n}; }
BodyPlan untilClose() { return BodyPlan{BodyFraming::UntilClose, 0}; }

// One stream mixes the permitted spellings: 255 is written as "FF" with an extension, 16 as "10"
// with a bare LF after its data, 70000 as "11170", and a trailer follows the zero chunk. Both
// modes and every portioning must yield the same bytes.
TEST(HttpBody, ChunkedBodiesAreTheSameInAnyPortions) {
    std::string expected;
    std::string stream;
    for (int size : {1, 15, 16, 255, 4096, 70000}) {
        const std::string data = httptest::patternBytes(static_cast<size_t>(size));
        char line[32];
        std::snprintf(line, sizeof line, size == 255 ? "%X;name=value\r\n" : "%x\r\n", size);
        stream += line + data + (size == 16 ? "\n" : "\r\n");
        expected += data;
    }
    stream += "0\r\nX-Trailer: 1\r\n\r\n";
    for (BodyMode mode : {BodyMode::Memory, BodyMode::Stream}) {
        // Portions of one byte split each size line and line end across reads, while large ones
        // put several small chunks into a single read. The receiver has to keep its place in both
        // situations.
        for (const std::vector<int>& portions : std::vector<std::vector<int>>{{}, {1}, {2, 3}, {7}, {64, 1}, {5000}}) {
            SCOPED_TRACE(portions.empty() ? 0 : portions[0]);
            // The chunks add up to 74383 bytes, well under the limit of 1048576, so the limit
            // plays no part in this test.
            const BodyRun run = runBody(stream, chunked(), portions, 1 << 20, mode);
            ASSERT_EQ(run.status, 0);
            EXPECT_EQ(run.data, expected);
            EXPECT_GT(run.progressCalls, 0);
        }
    }
}

// One row of the body table. The data is checked for failures too, as the part of the body that
// must have been kept.
struct BodyCase {
    const char* name;
    std::string bytes;
    BodyPlan plan;
    int64_t limit;
    int status;
    const char* data;  // null: not checked
};

TEST(HttpBody, FramingLimitsAndEarlyEnds) {
    // Malformed chunk framing gives InvalidResponse, while an early end or a passed limit gives
    // NetworkError. A chunk is measured against the limit before any of it is stored: with limit
    // 5, "abc" is kept, but the next chunk would make 6, so none of it is. An empty body is fine
    // when sized but fails when chunked, and once the zero chunk has arrived, closing inside the
    // trailer does no harm.
    const BodyCase cases[] = {
        {"sized", "hello world", sized(5), 100, 0, "hello"},
        {"sized, cut short", "hel", sized(5), 100, httpStatus::NetworkError, "hel"},
        {"sized, empty", "", sized(0), 100, 0, ""},
        {"until close", "hello", untilClose(), 100, 0, "hello"},
        {"until close, exactly the limit", "hello", untilClose(), 5, 0, "hello"},
        {"until close, over the limit", "hello!", untilClose(), 5, httpStatus::NetworkError, nullptr},
        {"chunked, one chunk", "5\r\nhello\r\n0\r\n\r\n", chunked(), 100, 0, "hello"},
        {"chunked, no data", "0\r\n\r\n", chunked(), 100, httpStatus::NetworkError, ""},
        {"chunked, ends without the zero chunk", "5\r\nhello\r\n", chunked(), 100, httpStatus::NetworkError, "hello"},
        {"chunked, ends inside a chunk", "5\r\nhel", chunked(), 100, httpStatus::NetworkError, "hel"},
        {"chunked, ends in a size line", "5\r\nhello\r\n1", chunked(), 100, httpStatus::NetworkError, nullptr},
        {"chunked, closes in the trailer", "5\r\nhello\r\n0\r\nX: 1", chunked(), 100, 0, "hello"},
        {"chunked, chunk over the limit", "6\r\nhello!\r\n0\r\n\r\n", chunked(), 5, httpStatus::NetworkError, ""},
        {"chunked, total over the limit", "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", chunked(), 5, httpStatus::NetworkError, "abc"},
        {"chunked, huge size", "7fffffffffffffff\r\n", chunked(), 100, httpStatus::NetworkError, nullptr},
        {"chunked, size beyond 64 bits", "1ffffffffffffffff\r\n", chunked(), 100, httpStatus::InvalidResponse, nullptr},
        {"chunked, bad hex", "zz\r\nhello\r\n0\r\n\r\n", chunked(), 100, httpStatus::InvalidResponse, nullptr},
        {"chunked, long size line", "5" + std::string(80, ' ') + "\r\nhello\r\n0\r\n\r\n", chunked(), 100,
         httpStatus::InvalidResponse, nullptr},
        {"chunked, data longer than its size", "5\r\nhelloXX0\r\n\r\n", chunked(), 100, httpStatus::InvalidResponse,
         nullptr},
        {"chunked, empty size line", "\r\nhello\r\n", chunked(), 100, httpStatus::InvalidResponse, nullptr},
    };
    for (const BodyCase& c : cases) {
        // Each row also runs with one byte per read, because neither the status nor the kept bytes
        // may depend on how the data is split.
        for (int portion : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (portion ? ", byte by byte" : ""));
            const BodyRun run = runBody(c.bytes, c.plan, {portion}, c.limit);
            EXPECT_EQ(run.status, c.status);
            if (c.data != nullptr) {
                EXPECT_EQ(run.data, c.data);
            }
        }
    }
}

TEST(HttpBody, FailuresCancelsAndGrowth) {
    // A read that fails is never the end of a body without a length.
    EXPECT_EQ(runBody("hello", untilClose(), {}, 100, BodyMode::Memory, -1, true).status, httpStatus::NetworkError);
    // Cancel at the second portion: status 6, the bytes so far kept.
    const BodyRun canceled = runBody("abcdef", untilClose(), {2}, 100, BodyMode::Memory, 2);
    EXPECT_EQ(canceled.status, httpStatus::Canceled);
    // Two portions of 2 bytes had arrived when the callback said stop, and the remaining 2 of the
    // 6 were not taken.
    EXPECT_EQ(canceled.received, 4);
    // A body without a length grows its buffer well past the first step.
    const std::string big = httptest::patternBytes(3'000'000);
    // The data comes in portions of 100000, so about 30 reads must be joined without loss while
    // the buffer grows.
    const BodyRun grown = runBody(big, untilClose(), {100000}, 10'000'000);
    ASSERT_EQ(grown.status, 0);
    EXPECT_EQ(grown.data, big);
    // Progress reports stop once the limit is reached (the last portion fills it).
    const BodyRun full = runBody("abcd", sized(4), {2}, 4);
    EXPECT_EQ(full.status, 0);
    // The body comes as 2 + 2 bytes. The first portion is reported, the second reaches the limit
    // of 4 and isn't, so a callback can't count on being called for the last bytes.
    EXPECT_EQ(full.progressCalls, 1);
}

// Runs the receiver by hand because runBody has no folder to pass. In the second round 3 of the 5
// announced bytes arrive, and the partial file must be gone after finish.
TEST(HttpBody, FileModeKeepsSucceededFilesOnly) {
    const std::string folder = fulgortest::makeTempDir("http-body");
    ASSERT_FALSE(folder.empty());
    for (bool complete : {true, false}) {
        MemoryTransport transport(complete ? "hello" : "hel");
        httpInput input(transport);
        httpRequest request("http://127.0.0.1/");
        httpResponse response;
        httpBodySink sink(&response, BodyMode::File, 100, true);
        ASSERT_EQ(sink.open(folder.c_str(), 5), 0);
        // The path is known as soon as the sink is open, before any byte is received.
        ASSERT_NE(response.filePath, nullptr);
        // rfind with position 0 can match at the start only, so this checks the prefix and leaves
        // the rest of the file name open.
        EXPECT_EQ(std::string(response.filePath).rfind(folder + "/file", 0), 0u);
        // No callback is given here: receiving must work without one.
        httpBodyReceiver receiver(input, sink, &request, &response, nullptr, nullptr, 5);
        const int status = receiver.receive(sized(5));
        EXPECT_EQ(status, complete ? 0 : httpStatus::NetworkError);
        EXPECT_EQ(sink.finish(status == 0), 0);
        // The path text stays in the response after finish even when the file was removed, which
        // is what allows this check in both rounds.
        EXPECT_EQ(access(response.filePath, F_OK) == 0, complete);
        if (complete) {
            EXPECT_EQ(httptest::readWholeFile(response.filePath), "hello");
        }
    }
}

// Composes the body first, since the head needs it for the content headers, and returns the head
// followed by any body bytes composed with it. Without a status pointer a failure fails the test;
// with one it is handed to the caller and the result is empty.
std::string composeHead(httpRequest& request, bool withCredentials = true, int* status = nullptr) {
    httpRequestBody body;
    int result = composeRequestBody(request, &body);
    httpUrl url;
    EXPECT_TRUE(parseHttpUrl(request.url, &url));
    FulgString head;
    if (result == 0) result = composeRequestHead(request, url, body, withCredentials, &head);
    if (status != nullptr) *status = result;
    else EXPECT_EQ(result, 0);
    // Built from the length and not as a C string, because custom content may contain zero bytes.
    return result == 0 ? std::string(head.buffer, head.length) : std::string();
}

// The same form fields go into the query for GET and delete and into the body for POST. A blank
// becomes "%20" in the query but "+" in the body, so "a=1&b=x+y" makes the Content-Length 9.
TEST(HttpRequestHead, FormsInQueryOrBody) {
    // The fields are added as borrowed, so these arrays must outlive the requests that point to
    // them; static storage sees to that.
    static char a[] = "a", one[] = "1", b[] = "b", xy[] = "x y";
    httpRequest get("http://h:81/p");
    get.addData(a, httpDataModeBorrowed, one, httpDataModeBorrowed);
    get.addData(b, httpDataModeBorrowed, xy, httpDataModeBorrowed);
    EXPECT_EQ(composeHead(get),
              "GET /p?a=1&b=x%20y HTTP/1.1\r\nHost: h:81\r\nCache-Control: no-cache, no-store, must-revalidate\r\n"
              "Accept-Encoding: identity\r\nConnection: Close\r\n\r\n");
    // Changing the URL keeps the form fields. As this one already has a query, they are joined to
    // it with "&" instead of "?". The method is sent in the case it was written.
    get.setURL("http://h/p?q=0");
    get.method = "delete";
    EXPECT_EQ(composeHead(get).substr(0, 30), "delete /p?q=0&a=1&b=x%20y HTTP");

    httpRequest post("http://h");
    post.method = "POST";
    post.sendNoCacheHeaders = false;
    post.addData(a, httpDataModeBorrowed, one, httpDataModeBorrowed);
    post.addData(b, httpDataModeBorrowed, xy, httpDataModeBorrowed);
    EXPECT_EQ(composeHead(post),
              "POST / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: identity\r\nConnection: Close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\na=1&b=x+y");
}

TEST(HttpRequestHead, CustomContentGoesByItsLength) {
    httpRequest put("http://h/u");
    put.method = "PUT";
    // The zero byte would cut the content to one character if it were measured as a C string, and
    // the CR LF must pass unchanged, so all 5 bytes have to be counted and sent.
    const char binary[] = {'a', 0, 'b', '\r', '\n'};
    put.setCustomContent("application/octet-stream", binary, sizeof binary);
    const std::string head = composeHead(put);
    const std::string ending = "Content-Length: 5\r\n\r\n" + std::string(binary, sizeof binary);
    ASSERT_GE(head.size(), ending.size());
    EXPECT_EQ(head.substr(head.size() - ending.size()), ending);
}

TEST(HttpRequestHead, MultipartBoundaryIsRandomAndLengthsAddUp) {
    // mkstemp writes the real name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/fulgor-upload-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    close(fd);
    // The line break inside the value must travel as it is, since multipart fields aren't
    // percent-encoded.
    static char field[] = "field", value[] = "v\r\nw";
    httpRequest post("http://h/up");
    post.method = "POST";
    post.addFileToPost(path, "name.bin");
    post.addData(field, httpDataModeBorrowed, value, httpDataModeBorrowed);
    std::string boundaries[2];
    // The same request is composed twice, so any difference between the two boundaries comes from
    // their being chosen anew each time.
    for (std::string& boundary : boundaries) {
        httpRequestBody body;
        ASSERT_EQ(composeRequestBody(post, &body), 0);
        // The tail holds the last headers and the start of the body up to the file's content. The
        // file itself isn't in it but is counted by fileSize, and body.closing comes after the
        // file.
        const std::string tail(body.tail.buffer, body.tail.length);
        const size_t at = tail.find("boundary=");
        ASSERT_NE(at, std::string::npos);
        // 9 is the length of "boundary=", and the value runs to the end of its header line.
        boundary = tail.substr(at + 9, tail.find("\r\n", at) - at - 9);
        EXPECT_EQ(boundary.size(), 50u);
        EXPECT_EQ(body.closing, "\r\n--" + boundary + "--\r\n");
        // Two line ends and two pairs of dashes add 8 characters to the 50 of the boundary.
        EXPECT_EQ(body.closing.size(), 58u);
        EXPECT_EQ(body.fileSize, 10);
        const std::string prologue = tail.substr(tail.find("\r\n\r\n") + 4);
        EXPECT_NE(prologue.find("name=\"field\"\r\n\r\nv\r\nw\r\n"), std::string::npos);
        EXPECT_NE(prologue.find("name=\"userfile\"; filename=\"name.bin\""), std::string::npos);
        const long long length = std::atoll(tail.c_str() + tail.find("Content-Length: ") + 16);
        // The announced length must cover the part before the file, its 10 bytes and the 58 of the
        // closing line. If any of them were missed, the server would cut the body short or wait
        // for more.
        EXPECT_EQ(length, static_cast<long long>(10 + prologue.size() + 58));
    }
    EXPECT_NE(boundaries[0], boundaries[1]);
    unlink(path);
    httpRequest missing("http://h/up");
    missing.addFileToPost("/nonexistent/file", nullptr);
    httpRequestBody body;
    // An unreadable file is reported while composing, before there is a head to send.
    EXPECT_EQ(composeRequestBody(missing, &body), httpStatus::FileError);
}

// addHeader and the method field take any text, and the refusal comes when the head is composed. A
// line break in a value would start a header of its own, and a blank or colon in a name would
// change how the line is read.
TEST(HttpRequestHead, RefusesTextThatWouldBreakTheHead) {
    const std::vector<std::pair<const char*, const char*>> badHeaders = {
        {"X-A", "v\r\nInjected: 1"}, {"X-A", "v\nx"}, {"X A", "v"}, {"X-A:", "v"}, {"", "v"}};
    for (const auto& [key, value] : badHeaders) {
        SCOPED_TRACE(key);
        httpRequest request("http://h/");
        // The casts satisfy the parameter types; the texts are literals and must not be written
        // to, hence the copying mode.
        request.addHeader(const_cast<char*>(key), httpDataModeCopy, const_cast<char*>(value), httpDataModeCopy);
        int status = 0;
        composeHead(request, true, &status);
        EXPECT_EQ(status, httpStatus::RequestRefused);
    }
    for (const char* method : {"GET /x HTTP/1.1\r\n", "G T", ""}) {
        httpRequest request("http://h/");
        request.method = method;
        int status = 0;
        composeHead(request, true, &status);
        EXPECT_EQ(status, httpStatus::RequestRefused);
    }
    httpRequest type("http://h/");
    type.method = "POST";
    // The content type becomes a header line as well, so it needs the same check as headers added
    // by name.
    type.setCustomContent("text/plain\r\nX: 1", "x", 1);
    int status = 0;
    composeHead(type, true, &status);
    EXPECT_EQ(status, httpStatus::RequestRefused);
}

// For a request that goes on to another origin the caller passes false, and Authorization,
// Proxy-Authorization and cookie are left out while other headers stay. Names are matched without
// regard to case, as the lower-case "cookie" shows.
TEST(HttpRequestHead, CredentialsOnlyForTheirOrigin) {
    httpRequest request("http://h/");
    request.addFullHeader("Authorization: Bearer t");
    request.addFullHeader("cookie: c=1");
    request.addFullHeader("Proxy-Authorization: p");
    request.addFullHeader("X-Kept: k");
    const std::string same = composeHead(request, true);
    EXPECT_NE(same.find("Authorization: Bearer t\r\ncookie: c=1\r\nProxy-Authorization: p\r\nX-Kept: k\r\n"),
              std::string::npos);
    const std::string other = composeHead(request, false);
    // Searching without the first letter covers "Authorization" in either case and
    // "Proxy-Authorization" at once.
    EXPECT_EQ(other.find("uthorization"), std::string::npos);
    EXPECT_EQ(other.find("cookie"), std::string::npos);
    EXPECT_NE(other.find("X-Kept: k\r\n"), std::string::npos);
}

TEST(HttpText, GrowableTextAndHelpers) {
    FulgString text;
    EXPECT_EQ(text.capacity, 1024u);
    const std::string long1(3000, 'a');
    // The first argument is an estimate of the length and not a limit: 3002 characters must arrive
    // whole although 1 was announced.
    ASSERT_TRUE(text.append(1, "%s-%d", long1.c_str(), 7));  // a hint that falls short
    EXPECT_EQ(std::string(text.buffer), long1 + "-7");
    EXPECT_EQ(text.capacity % 1024, 0u);
    // Capacity grows in steps of 1024 and stays above the length, which leaves room for the
    // terminating zero.
    EXPECT_GT(text.capacity, text.length);
    ASSERT_TRUE(text.append(2000, "%s", "b"));
    EXPECT_EQ(text.length, 3003u);

    char* formatted = strdup("old");
    ASSERT_TRUE(printToString(&formatted, 4, "%s", "abcdefghijklmn"));
    // Unlike append, printToString doesn't grow to fit: given 4, it cuts the 14 characters to 11.
    EXPECT_STREQ(formatted, "abcdefghijk");
    std::free(formatted);

    static char k1[] = "a b", v1[] = "1&2", k2[] = "z", v2[] = "\xc3\xa9";
    httpRequest form("http://h/");
    // No form data gives null and not an empty string, so callers have to test for it.
    EXPECT_EQ(urlencodedData(form.formData, true), nullptr);
    form.addData(k1, httpDataModeBorrowed, v1, httpDataModeBorrowed);
    // A field with a null value is still sent, as "z=", and a repeated key isn't merged with the
    // earlier one.
    form.addData(k2, httpDataModeBorrowed, nullptr, httpDataModeBorrowed);
    form.addData(k2, httpDataModeBorrowed, v2, httpDataModeBorrowed);
    char* plus = urlencodedData(form.formData, true);
    char* percent = urlencodedData(form.formData, false);
    // Separators inside a value are encoded, so "1&2" becomes "1%262". The hex digits are
    // lower-case here, while parseHttpUrl writes upper-case ones. The flag affects blanks alone in
    // this data.
    EXPECT_STREQ(plus, "a+b=1%262&z=&z=%c3%a9");
    EXPECT_STREQ(percent, "a%20b=1%262&z=&z=%c3%a9");
    std::free(plus);
    std::free(percent);

    const char* head = "HTTP/1.1 302\r\nLOCATION: x";
    // The status text is 12 characters long, and the match begins at its CR. Putting the line end
    // into the search text makes sure that a name is found at the start of a line and not inside a
    // value.
    EXPECT_EQ(stringFindCaseInsensitive(head, "\r\nlocation:"), head + 12);
    EXPECT_EQ(stringFindCaseInsensitive(head, "\r\ncontent-length:"), nullptr);
    EXPECT_EQ(stringFindCaseInsensitive(nullptr, "x"), nullptr);
}

struct Completion {
    int calls = 0;
    int lastStatus = 0;
};

// Counts its calls so that the tests can demand exactly one completion for each request, whether
// it succeeds, fails or is refused.
bool countCompletion(void* clientData, httpRequest*, httpResponse* response) {
    auto* completion = static_cast<Completion*>(clientData);
    ++completion->calls;
    completion->lastStatus = response->statusCode;
    return true;
}

// The limit applies to local files too: 4999 refuses the 5000-byte file outright instead of
// cutting it. A missing path, a folder and a FIFO give the same failure status.
TEST(HttpLocalFile, ServesRegularFilesOnly) {
    const std::string folder = fulgortest::makeTempDir("http-file");
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "/a.bin";
    ASSERT_TRUE(httptest::writePatternFile(path, 5000));
    const std::string fifo = folder + "/fifo";
    // An ordinary open of a FIFO for reading waits until someone writes to it. Nobody does here,
    // so it has to be recognized without waiting; the time check below guards that.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string url;
        const char* folder;
        int32_t limit;
        int status;
    } cases[] = {
        {"file://" + path, nullptr, 100000, 200},
        {"FILE://" + path, folder.c_str(), 100000, 200},
        {"file://" + path, nullptr, 4999, 2},
        {"file:///nonexistent/x", nullptr, 100000, 2},
        {"file://" + folder, nullptr, 100000, 2},
        {"file://" + fifo, nullptr, 100000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        httpRequest request(c.url.c_str());
        request.maximumBytesToReceive = c.limit;
        Completion completion;
        const auto started = std::chrono::steady_clock::now();
        httpResponse* response = request.sendBlocking(countCompletion, &completion, c.folder, false, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(completion.calls, 1);
        if (c.status == 200) {
            EXPECT_EQ(response->receivedBytes, 5000);
            EXPECT_EQ(response->contentLengthBytes, 5000);
            EXPECT_EQ(response->dataSizeBytes, 5000);
            if (c.folder != nullptr) {
                // With a folder given, the response names the original file instead of a copy in
                // that folder, and nothing is loaded into memory.
                EXPECT_STREQ(response->filePath, path.c_str());
                EXPECT_EQ(response->data, nullptr);
            } else {
                ASSERT_NE(response->data, nullptr);
                EXPECT_EQ(std::string(response->data, 5000), httptest::patternBytes(5000));
                EXPECT_EQ(response->data[5000], 0);
            }
        }
        // sendBlocking hands the response over to the caller, who has to delete it.
        delete response;
    }
}

TEST(HttpSend, RefusedRequestsSendNothing) {
    // The vector's type is spelled out because a braced list mixing literals and nullptr has no
    // single type to deduce.
    for (const char* url : std::vector<const char*>{"http://user@127.0.0.1:9/", "http://127.0.0.1:9/a\r\nX: 1", "http:///", nullptr}) {
        httpRequest request(url);
        request.timeoutSeconds = 0;
        Completion completion;
        httpResponse* response = request.sendBlocking(countCompletion, &completion, nullptr, false, nullptr);
        // Even a request that can't be sent, including one with a null URL, yields a response and
        // one completion call, so callers need no separate path for it.
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->statusCode, httpStatus::RequestRefused);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_EQ(request.timeoutSeconds, 1);  // raised from 0
        delete response;
    }
}

}  // namespace
