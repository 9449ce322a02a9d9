// The HTTP client against a scripted python server on 127.0.0.1: malformed and hostile answers
// (huge or negative lengths, bad chunk lines, early closes, long heads, redirect chains and
// Location forms, slow drips, a server that never answers), what the client sends (forms, custom
// content, uploads, credentials across origins), and the body's modes and callbacks.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "net/http/HttpFetch.h"
#include "net/http/HttpTestServers.h"
#include "support/TestData.h"
#include "net/http/httpResponse.h"
#include "support/ThreadInfo.h"

using httptest::fetch;
using httptest::Fetched;
using httptest::FetchOptions;
using namespace Fulgor;

namespace {

// Starts the python server on the first call and shares it among the tests here. As a function
// static it is destroyed when the program exits.
httptest::ScriptedHttpServer& server() {
    static httptest::ScriptedHttpServer instance(240);
    return instance;
}

class HttpScripted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server().running()) << "python3 scripted_http_server.py did not start"; }
    static std::string url(const std::string& path) { return server().url(path); }
};

// Percent-encodes every byte, letters included, so a Location with blanks, quotes or '#' can
// travel in a query: "/echo" becomes "%2F%65%63%68%6F". The loop variable must be unsigned, or a
// byte such as 0xC3 would be sign-extended and print too many digits. The buffer holds three
// characters and the terminator.
std::string encoded(const std::string& text) {
    std::string out;
    char hex[4];
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
    }
    return out;
}

// One path of the scripted server with the status the fetch must report, which is either an HTTP
// code or one of the client's own httpStatus values.
struct MalformedCase {
    const char* path;
    int status;
    const char* data;  // null: not checked
};

TEST_F(HttpScripted, MalformedAnswers) {
    // In these rows InvalidResponse stands for answers whose form is refused, and NetworkError for
    // those that end too soon or exceed the limit. Bytes that arrived before a break stay
    // available: /early-close fails, yet still delivers "0123456789". A 201 shows up as 200
    // because acceptAnyStatus is off.
    const MalformedCase cases[] = {
        {"/huge-length", httpStatus::InvalidResponse, nullptr},  // beyond 64 bits
        {"/big-length", httpStatus::NetworkError, nullptr},      // beyond the limit: refused
        {"/negative-length", httpStatus::InvalidResponse, nullptr},
        {"/bad-length", httpStatus::InvalidResponse, nullptr},
        {"/two-lengths", httpStatus::InvalidResponse, nullptr},
        {"/te-and-length", 200, "hello"},
        {"/chunked", 200, "hello 0123456789"},
        {"/chunk-trailer", 200, "abc"},
        {"/chunked-empty", httpStatus::NetworkError, nullptr},
        {"/chunk-bad-hex", httpStatus::InvalidResponse, nullptr},
        {"/chunk-long-line", httpStatus::InvalidResponse, nullptr},
        {"/chunk-overflow", httpStatus::InvalidResponse, nullptr},
        {"/chunk-huge", httpStatus::NetworkError, nullptr},
        {"/chunk-early-close", httpStatus::NetworkError, "helloabc"},
        {"/chunk-no-last", httpStatus::NetworkError, "hello"},
        {"/chunk-bad-end", httpStatus::InvalidResponse, nullptr},
        {"/early-close", httpStatus::NetworkError, "0123456789"},
        {"/head-5000", httpStatus::InvalidResponse, nullptr},
        {"/head-4000", 200, "ok"},
        {"/head-no-end", httpStatus::NetworkError, nullptr},
        {"/garbage", httpStatus::InvalidResponse, nullptr},
        {"/until-close/300000", 200, nullptr},
        {"/status/404", 404, nullptr},
        {"/status/304", 304, nullptr},
        {"/status/201", 200, "status 201"},
        {"/status/308", httpStatus::InvalidResponse, nullptr},  // followed like 307: no Location
        {"/status/309", 309, nullptr},
        {"/status/101", 101, nullptr},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched f = fetch(url(c.path));
        EXPECT_EQ(f.status, c.status);
        // Completion is reported exactly once per fetch, for failures as well as successes.
        EXPECT_EQ(f.completionCalls, 1);
        if (c.data != nullptr) {
            EXPECT_EQ(f.data, c.data);
        }
    }
    // The table only checks the status of this path; its 300000 bytes are compared here.
    const Fetched close = fetch(url("/until-close/300000"));
    EXPECT_EQ(close.data, httptest::patternBytes(300000));
    // A body that ends with the connection announces no length, so the limit cannot refuse it up
    // front. It takes effect while the bytes arrive, once they pass 1000.
    const Fetched cut = fetch(url("/until-close/300000"), {nullptr, -1, [](httpRequest& r) { r.maximumBytesToReceive = 1000; }});
    EXPECT_EQ(cut.status, httpStatus::NetworkError);
}

TEST_F(HttpScripted, StatusesWithAcceptAnyStatus) {
    const auto any = [](httpRequest& r) { r.acceptAnyStatus = true; };
    // With acceptAnyStatus the body of an error answer is delivered, and the 201 below keeps its
    // exact code.
    const Fetched notFound = fetch(url("/status/404"), {nullptr, -1, any});
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.data, "status 404");
    const Fetched created = fetch(url("/status/201"), {nullptr, -1, any});
    EXPECT_EQ(created.status, 201);
    // 304 is never a redirect and never has a body.
    const Fetched notModified = fetch(url("/status/304"), {nullptr, -1, any});
    EXPECT_EQ(notModified.status, 304);
    EXPECT_EQ(notModified.receivedBytes, 0);
    // The same path without the flag: the status is still 404, but the body is withheld and its
    // size reads 0.
    const Fetched plain = fetch(url("/status/404"));
    EXPECT_FALSE(plain.hasData);
    EXPECT_EQ(plain.dataSizeBytes, 0);
}

TEST_F(HttpScripted, RedirectChains) {
    // The default limit is 20, and the limit has to be greater than the number in the path: 19
    // completes, while 20 already fails.
    const Fetched nineteen = fetch(url("/redirect/19"));
    EXPECT_EQ(nineteen.status, 200);
    EXPECT_EQ(nineteen.data, "done");
    EXPECT_EQ(fetch(url("/redirect/20")).status, httpStatus::TooManyRedirects);
    // The same boundary at its smallest: a limit of 1 does not allow even /redirect/1, which needs
    // 2.
    const auto once = [](httpRequest& r) { r.maximumRedirects = 1; };
    EXPECT_EQ(fetch(url("/redirect/1"), {nullptr, -1, once}).status, httpStatus::TooManyRedirects);
    const auto twice = [](httpRequest& r) { r.maximumRedirects = 2; };
    EXPECT_EQ(fetch(url("/redirect/1"), {nullptr, -1, twice}).status, 200);
}

TEST_F(HttpScripted, LocationForms) {
    const std::string port = std::to_string(server().port());
    // Relative forms resolve against /location, so "echo?rel" and "./x/../echo" both reach /echo.
    // Blanks around the value are trimmed and the fragment is not sent. A null requestLine marks a
    // Location that must be refused, so there is no echo to compare.
    const struct {
        std::string location;
        int status;
        const char* requestLine;  // what reached /echo
    } cases[] = {
        {"/echo?q=1", 200, "GET /echo?q=1 HTTP/1.1"},
        {"echo?rel", 200, "GET /echo?rel HTTP/1.1"},
        {"./x/../echo#fragment", 200, "GET /echo HTTP/1.1"},
        {"  /echo  ", 200, "GET /echo HTTP/1.1"},
        {"//127.0.0.1:" + port + "/echo?n=1", 200, "GET /echo?n=1 HTTP/1.1"},
        {"http://127.0.0.1:" + port + "/echo?to=http://x/", 200, "GET /echo?to=http://x/ HTTP/1.1"},
        {"/echo?to=http://127.0.0.1:1/never", 200, "GET /echo?to=http://127.0.0.1:1/never HTTP/1.1"},
        // Characters a request target cannot carry are percent-encoded, '%' itself is kept.
        {"/echo?a b", 200, "GET /echo?a%20b HTTP/1.1"},
        {"/x/../echo/a \"<>\\^`{|}\xc3\xa9?q=%41 b", 200,  // the server sends the é as one byte
         "GET /echo/a%20%22%3C%3E%5C%5E%60%7B%7C%7D%E9?q=%41%20b HTTP/1.1"},
        {"file:///etc/passwd", httpStatus::InvalidResponse, nullptr},
        {"ftp://127.0.0.1/", httpStatus::InvalidResponse, nullptr},
        {"", httpStatus::InvalidResponse, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // Encoding the whole value stops the client from interpreting its '#', blanks or quotes as
        // part of this first URL. They have to come back to it through the Location header.
        const Fetched f = fetch(url("/location?" + encoded(c.location)));
        EXPECT_EQ(f.status, c.status);
        if (c.requestLine != nullptr) {
            // /echo returns the request as it arrived, so the text before the first line break is
            // the request line the client really sent after the redirect.
            EXPECT_EQ(f.data.substr(0, f.data.find("\r\n")), c.requestLine);
        }
    }
}

TEST_F(HttpScripted, CredentialsStayWithTheirOrigin) {
    // Two headers that carry credentials and one that does not, so the test shows that only the
    // sensitive ones are dropped.
    const auto credentials = [](httpRequest& r) {
        r.addFullHeader("Authorization: Bearer secret");
        r.addFullHeader("Cookie: session=1");
        r.addFullHeader("X-Other: kept");
    };
    // Same origin: everything goes along.
    const Fetched same = fetch(url("/location?/echo"), {nullptr, -1, credentials});
    ASSERT_EQ(same.status, 200);
    EXPECT_NE(same.data.find("Authorization: Bearer secret\r\n"), std::string::npos);
    EXPECT_NE(same.data.find("Cookie: session=1\r\n"), std::string::npos);
    // "localhost" is another origin than "127.0.0.1", even on the same port.
    const std::string other = "http://localhost:" + std::to_string(server().port()) + "/echo";
    const Fetched cross = fetch(url("/cross?" + encoded(other)), {nullptr, -1, credentials});
    ASSERT_EQ(cross.status, 200);
    // Searches for the values rather than the header names, so a credential that reached the other
    // origin in any place would be found.
    EXPECT_EQ(cross.data.find("secret"), std::string::npos);
    EXPECT_EQ(cross.data.find("session"), std::string::npos);
    EXPECT_NE(cross.data.find("X-Other: kept\r\n"), std::string::npos);
    // The Host header has to be rebuilt for the new origin instead of being carried over from the
    // first request.
    EXPECT_NE(cross.data.find("Host: localhost:" + std::to_string(server().port()) + "\r\n"), std::string::npos);
}

TEST_F(HttpScripted, WhatTheClientSends) {
    // Static storage serves two needs: the lambdas can use the arrays without capturing them, and
    // borrowed mode requires them to outlive the request.
    static char a[] = "a", one[] = "1", b[] = "b", xy[] = "x y";
    const Fetched get = fetch(url("/echo?z=0"), {nullptr, -1, [](httpRequest& r) {
                                                   r.addData(a, httpDataModeBorrowed, one, httpDataModeBorrowed);
                                                   r.addData(b, httpDataModeBorrowed, xy, httpDataModeBorrowed);
                                               }});
    // For GET the form fields go into the query. The URL already has one, so they are joined with
    // '&', and the blank becomes %20.
    EXPECT_EQ(get.data.substr(0, get.data.find("\r\n")), "GET /echo?z=0&a=1&b=x%20y HTTP/1.1");
    EXPECT_NE(get.data.find("Accept-Encoding: identity\r\n"), std::string::npos);
    EXPECT_NE(get.data.find("Cache-Control: no-cache, no-store, must-revalidate\r\n"), std::string::npos);

    const Fetched post = fetch(url("/echo"), {nullptr, -1, [](httpRequest& r) {
                                                  r.method = "POST";
                                                  r.addData(a, httpDataModeBorrowed, one, httpDataModeBorrowed);
                                                  r.addData(b, httpDataModeBorrowed, xy, httpDataModeBorrowed);
                                              }});
    EXPECT_NE(post.data.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    // In a form body the blank becomes '+', unlike in the query. The 13 characters are the 4 that
    // end the head plus the 9 of "a=1&b=x+y".
    EXPECT_EQ(post.data.substr(post.data.size() - 13), "\r\n\r\na=1&b=x+y");

    // Passing a count keeps the leading zero byte; built from a plain C string, the text would be
    // empty. The same count, 7, must come back as the Content-Length.
    const std::string binary("\0\x01\xff\r\nend", 7);
    const Fetched put = fetch(url("/echo"), {nullptr, -1, [&binary](httpRequest& r) {
                                                 r.method = "PUT";
                                                 r.setCustomContent("application/octet-stream", binary.data(),
                                                                    static_cast<unsigned>(binary.size()));
                                             }});
    // The body is the last part of the echo, so as many bytes as were sent are compared from its
    // end.
    EXPECT_EQ(put.data.substr(put.data.size() - binary.size()), binary);
    EXPECT_NE(put.data.find("Content-Length: 7\r\n"), std::string::npos);
}

TEST_F(HttpScripted, UploadsSurviveARedirect) {
    // mkstemp writes the final name into this array, so it cannot be a constant string.
    char path[] = "/tmp/fulgor-upload-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed: the file is written through its path next, so the descriptor can be
    // closed at once.
    close(fd);
    const std::string content = httptest::patternBytes(100000);
    ASSERT_TRUE(httptest::writePatternFile(path, content.size()));
    // The first answer only redirects, so the client has to send the whole upload again to /echo,
    // whose answer is examined below.
    const std::string target = url("/location?/echo");
    const Fetched f = fetch(target, {nullptr, -1, [&path](httpRequest& r) {
                                         r.method = "POST";
                                         r.addFileToPost(path, nullptr);
                                     }});
    // Removed before the status is asserted, because a failing ASSERT leaves the test at once and
    // would leave the file behind.
    unlink(path);
    ASSERT_EQ(f.status, 200);
    // The echoed request: the head, then exactly Content-Length bytes holding the whole file.
    const size_t bodyAt = f.data.find("\r\n\r\n") + 4;
    // 16 is the length of "Content-Length: ", so parsing starts at the first digit and stops at
    // the line break.
    const long long length = std::atoll(f.data.c_str() + f.data.find("Content-Length: ") + 16);
    EXPECT_EQ(static_cast<long long>(f.data.size() - bodyAt), length);
    // The body wraps the file in form-data framing, so the file is searched for within it rather
    // than compared with the whole.
    EXPECT_NE(f.data.find(content), std::string::npos);
    // The upload was added with a null name, so the last component of the path must be used.
    EXPECT_NE(f.data.find(std::string("filename=\"") + (std::strrchr(path, '/') + 1) + "\""), std::string::npos);
}

TEST_F(HttpScripted, SlowServersAndTimeouts) {
    const Fetched drip = fetch(url("/drip/20/30"));
    EXPECT_EQ(drip.status, 200);
    EXPECT_EQ(drip.data.size(), 2000u);
    // At least two progress calls show that the body was handed on in pieces while it was still
    // arriving.
    EXPECT_GE(drip.progressCalls, 2);
    const Fetched dripHead = fetch(url("/drip-head/5"));
    EXPECT_EQ(dripHead.status, 200);
    EXPECT_EQ(dripHead.data, "drip");
    // A head dripped slower than the request's timeout allows in all fails by that deadline.
    const Fetched slowHead = fetch(url("/drip-head/100"), {nullptr, -1, [](httpRequest& r) { r.timeoutSeconds = 1; }});
    EXPECT_EQ(slowHead.status, httpStatus::NetworkError);
    EXPECT_LT(slowHead.seconds, 3.5);
    const Fetched silent = fetch(url("/silent"), {nullptr, -1, [](httpRequest& r) { r.timeoutSeconds = 1; }});
    EXPECT_EQ(silent.status, httpStatus::NetworkError);
    // The lower bound shows that the client really waited for about its full second; the upper one
    // catches a client that hangs on past the timeout.
    EXPECT_GE(silent.seconds, 0.9);
    EXPECT_LT(silent.seconds, 3.5);
}

// A body that moves fewer than a few bytes within the timeout ends with the network error, however
// it is framed; a slow but steady body that lasts several timeouts completes.
TEST_F(HttpScripted, DrippingBodiesEndAtTheTimeout) {
    // The failing rows drip 40 bytes at 100 ms each, which takes 4 s against a timeout of 1 s.
    // /drip/300/10 sends 100 bytes every 10 ms, so it lasts 3 s yet keeps moving. The last row
    // needs only about half a second for its 5 bytes.
    const struct {
        const char* path;
        int status;
        size_t bytes;  // received in memory when the status is 200
    } cases[] = {
        {"/drip-body/length/40/100", httpStatus::NetworkError, 0},
        {"/drip-body/chunked/40/100", httpStatus::NetworkError, 0},
        {"/drip-body/close/40/100", httpStatus::NetworkError, 0},
        {"/drip/300/10", 200, 30000},      // 10 kB/s over about three timeouts
        {"/drip-body/length/5/100", 200, 5},  // a short tail still arrives within the timeout
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched f = fetch(url(c.path), {nullptr, -1, [](httpRequest& r) { r.timeoutSeconds = 1; }});
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.completionCalls, 1);
        if (c.status == 200) {
            // Both servers start their bodies with the same pattern.
            EXPECT_EQ(f.data.size(), c.bytes);
            // Compares at most the first 100 bytes. For the 5-byte body both sides are 5 long,
            // since compare() stops at the end of the string.
            EXPECT_TRUE(f.data.compare(0, 100, httptest::patternBytes(std::min<size_t>(c.bytes, 100))) == 0);
        } else {
            EXPECT_LT(f.seconds, 3.5) << "the drip would last 4 s";
        }
    }
}

TEST_F(HttpScripted, StreamingFileModeAndCancel) {
    const std::string expected = httptest::patternBytes(3000000);
    const Fetched streamed = fetch(url("/until-close/3000000"), {nullptr, -1, [](httpRequest& r) { r.streaming = true; }});
    EXPECT_EQ(streamed.status, 200);
    EXPECT_FALSE(streamed.hasData);
    // The size is still the total of all streamed bytes, although the response holds no data.
    EXPECT_EQ(streamed.dataSizeBytes, 3000000);
    EXPECT_TRUE(streamed.data == expected);

    const std::string folder = fulgortest::makeTempDir("http-dl");
    ASSERT_FALSE(folder.empty());
    const Fetched saved = fetch(url("/until-close/3000000"), {folder.c_str(), -1, nullptr});
    EXPECT_EQ(saved.status, 200);
    ASSERT_FALSE(saved.filePath.empty());
    EXPECT_TRUE(httptest::readWholeFile(saved.filePath) == expected);

    const Fetched failed = fetch(url("/early-close"), {folder.c_str(), -1, nullptr});
    EXPECT_EQ(failed.status, httpStatus::NetworkError);
    // The path is reported even for a failed download, which lets the test check that nothing
    // exists there.
    EXPECT_NE(access(failed.filePath.c_str(), F_OK), 0) << "a failed download leaves no file";

    // The 1 in place of the usual -1 makes this fetch cancel. Cancelling is the one case here
    // without a completion call, and like a failure it leaves no file.
    const Fetched canceled = fetch(url("/drip/5/10"), {folder.c_str(), 1, nullptr});
    EXPECT_EQ(canceled.status, httpStatus::Canceled);
    EXPECT_EQ(canceled.completionCalls, 0);
    EXPECT_NE(access(canceled.filePath.c_str(), F_OK), 0);
}

TEST_F(HttpScripted, TraceSeesBothHeads) {
    const Fetched f = fetch(url("/status/201"));
    ASSERT_EQ(f.traces.size(), 2u);
    // Giving rfind the position 0 makes it a prefix test: it can only match at the start or not at
    // all.
    EXPECT_EQ(f.traces[0].rfind("GET /status/201 HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u);
    // The trace holds the head as received, so it shows 201 even though the same fetch reports 200
    // without acceptAnyStatus.
    EXPECT_EQ(f.traces[1].rfind("HTTP/1.1 201 Status\r\n", 0), 0u);
    // The body "status 201" has 10 characters.
    EXPECT_EQ(f.header("content-length"), "10");
}

// Shared by a sending thread and the test. The callback changes the fields under the mutex and
// sets finished last, so a waiter that sees finished finds the others complete. It must outlive
// the callback that writes to it.
struct AsyncResult {
    std::mutex mutex;
    std::condition_variable done;
    int status = 0;
    std::string data;
    int progress = 0;
    bool finished = false;
    int niceValue = 0;
    pid_t thread = 0;
};

// Runs on the sending thread. Calls with the Buffering status are only counted; a call with any
// other status is taken as the final one and fills in the result.
bool asyncCallback(void* clientData, httpRequest*, httpResponse* response) {
    auto* result = static_cast<AsyncResult*>(clientData);
    std::lock_guard<std::mutex> lock(result->mutex);
    if (response->statusCode == httpStatus::Buffering) {
        ++result->progress;
        return true;
    }
    result->status = response->statusCode;
    // The thread id can only be taken here, on the sending thread itself. On Linux a nice value
    // belongs to a single thread, so getpriority is asked about this id.
    result->thread = gettid();
    result->niceValue = getpriority(PRIO_PROCESS, static_cast<id_t>(result->thread));
    // The bytes are copied because the response is freed when the thread ends. The length is
    // passed so that zero bytes do not cut the text short.
    if (response->data != nullptr) result->data.assign(response->data, static_cast<size_t>(response->dataSizeBytes));
    result->finished = true;
    // Notifying while the lock is held means the waiter cannot go on before the callback has
    // finished using the result.
    result->done.notify_all();
    return true;
}

TEST_F(HttpScripted, AsynchronousSends) {
    AsyncResult results[4];
    for (int i = 0; i < 4; ++i) {
        // The request is not deleted here: the sending thread frees it, so the test must not touch
        // it after sendAsync.
        auto* request = new httpRequest(url(i == 3 ? "/status/404" : "/until-close/200000").c_str());
        // The method text dies before the thread sends: the request owns its own copy.
        std::string method = "GET";
        request->method = method.c_str();
        request->sendAsync(asyncCallback, &results[i], nullptr, false, nullptr);
        // The new text has the same length and overwrites the old one in place, so a thread that
        // still read the caller's buffer would send XXX.
        method = "XXX";
    }
    for (int i = 0; i < 4; ++i) {
        std::unique_lock<std::mutex> lock(results[i].mutex);
        // The predicate covers a send that finished before the wait began as well as spurious
        // wakeups. Waiting in index order is enough, since the order in which the sends finish
        // does not matter.
        ASSERT_TRUE(results[i].done.wait_for(lock, std::chrono::seconds(20), [&] { return results[i].finished; }));
        EXPECT_EQ(results[i].status, i == 3 ? 404 : 200);
        // The fourth request gets a 404 without acceptAnyStatus, so it has neither a body nor
        // progress calls to check.
        if (i < 3) {
            EXPECT_TRUE(results[i].data == httptest::patternBytes(200000));
            EXPECT_GE(results[i].progress, 1);
        }
        EXPECT_EQ(results[i].niceValue, 18);  // each send runs on a thread of its own at nice 18
    }
    // The threads end by themselves once they have freed their request and response.
    const auto running = [&results] {
        for (const AsyncResult& result : results) {
            // The list is read afresh each time, so the answer reflects the threads that exist at
            // that moment.
            for (const fulgortest::ThreadInfo& thread : fulgortest::listThreads()) {
                if (thread.tid == result.thread) return true;
            }
        }
        return false;
    };
    // finished is set inside the callback, before the thread cleans up and exits, so a thread may
    // still be listed for a while. The loop polls every 10 ms for at most 10 s instead of
    // expecting them gone at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running());
}

}  // namespace
