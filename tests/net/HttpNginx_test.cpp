// The HTTP client against nginx on 127.0.0.1, over http and over https (TLS 1.2 with the test
// PKI's root as the only trust anchor): static files in every body mode, Range and 206, HEAD, 304
// and 404 with and without acceptAnyStatus, redirect chains within and across the two schemes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "net/http/HttpFetch.h"
#include "net/http/HttpTestServers.h"
#include "support/TestData.h"
#include "net/http/httpResponse.h"
#include "net/tls/tlsSettings.h"

using httptest::fetch;
using httptest::Fetched;
using namespace Fulgor;

namespace {

// The served file and the expected bytes from data() share this size, so body comparisons hold
// only while both use it. The range test also depends on it: it asks for the bytes from 2999990 on
// and spells out 3000000 in the expected Content-Range.
constexpr size_t kDataBytes = 3000000;

// The server starts on the first call and all tests in this file share it. If it did not start,
// the object is still returned without a data file, so that SetUp can report the failure.
// NginxEnvironment deletes it.
httptest::NginxServer& nginx() {
    static httptest::NginxServer* instance = [] {
        auto* server = new httptest::NginxServer(240);
        if (server->running()) httptest::writePatternFile(server->wwwDir() + "/data.bin", kDataBytes);
        return server;
    }();
    return *instance;
}

// Stops nginx when the program ends.
class NginxEnvironment : public ::testing::Environment {
public:
    // If no test has called nginx() yet, this call starts the server just to delete it. Nothing
    // may call nginx() afterwards, because its static pointer keeps the old address.
    void TearDown() override { delete &nginx(); }
};
// GoogleTest takes ownership of the environment and deletes it, so it must come from new and must
// not be freed here.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new NginxEnvironment);

class HttpNginx : public ::testing::TestWithParam<bool> {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body. The trust anchor is set again
    // before each test because HttpNginxTls changes it.
    void SetUp() override {
        ASSERT_TRUE(nginx().running()) << "nginx did not start";
        tlsSetTrustAnchorFile(httptest::rootCertificatePath().c_str());
    }
    // The suite parameter picks the scheme: false gives the http URL and true the https one.
    static std::string url(const std::string& path) {
        return GetParam() ? nginx().httpsUrl(path) : nginx().httpUrl(path);
    }
    static const std::string& data() {
        static const std::string bytes = httptest::patternBytes(kDataBytes);
        return bytes;
    }
};

TEST_P(HttpNginx, StaticFileInEveryMode) {
    const Fetched memory = fetch(url("/data.bin"));
    ASSERT_EQ(memory.status, 200);
    EXPECT_EQ(memory.contentLengthBytes, static_cast<int32_t>(kDataBytes));
    EXPECT_EQ(memory.dataSizeBytes, static_cast<int32_t>(kDataBytes));
    // Comparing inside EXPECT_TRUE keeps a failure message short; EXPECT_EQ would print both
    // strings of three million bytes.
    EXPECT_TRUE(memory.data == data());
    EXPECT_GE(memory.progressCalls, 1);
    EXPECT_EQ(memory.completionCalls, 1);
    EXPECT_EQ(memory.header("content-type"), "application/octet-stream");

    // In streaming mode the response holds no data of its own, yet the bytes gathered during the
    // fetch must still equal the file.
    const Fetched streamed = fetch(url("/data.bin"), {nullptr, -1, [](httpRequest& r) { r.streaming = true; }});
    ASSERT_EQ(streamed.status, 200);
    EXPECT_FALSE(streamed.hasData);
    EXPECT_TRUE(streamed.data == data());

    const std::string folder = fulgortest::makeTempDir("nginx-dl");
    ASSERT_FALSE(folder.empty());
    // With a folder given, the body goes to a file. The size is still reported, and the content is
    // checked by reading filePath back.
    const Fetched saved = fetch(url("/data.bin"), {folder.c_str(), -1, nullptr});
    ASSERT_EQ(saved.status, 200);
    EXPECT_EQ(saved.dataSizeBytes, static_cast<int32_t>(kDataBytes));
    EXPECT_TRUE(httptest::readWholeFile(saved.filePath) == data());

    // A Content-Length beyond the limit is refused before the body.
    const Fetched limited = fetch(url("/data.bin"), {nullptr, -1, [](httpRequest& r) { r.maximumBytesToReceive = 1000; }});
    EXPECT_EQ(limited.status, httpStatus::NetworkError);
    EXPECT_EQ(limited.receivedBytes, 0);
}

TEST_P(HttpNginx, RangesAnd206) {
    // Builds the request setup for one Range value. The lambda keeps only the pointer, which is
    // fine for string literals, and copy mode gives the request its own text. The casts are needed
    // because addHeader takes char*.
    const auto range = [](const char* value, bool any) {
        return [value, any](httpRequest& r) {
            r.addHeader(const_cast<char*>("Range"), httpDataModeCopy, const_cast<char*>(value), httpDataModeCopy);
            r.acceptAnyStatus = any;
        };
    };
    // Both ends of a byte range are inclusive, so 100-199 is 100 bytes, the same as substr(100,
    // 100).
    const Fetched middle = fetch(url("/data.bin"), {nullptr, -1, range("bytes=100-199", false)});
    EXPECT_EQ(middle.status, 200);  // 2xx reports as 200 without acceptAnyStatus
    EXPECT_EQ(middle.data, data().substr(100, 100));
    const Fetched partial = fetch(url("/data.bin"), {nullptr, -1, range("bytes=100-199", true)});
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.header("content-range"), "bytes 100-199/3000000");
    // A range with an open end runs to the end of the file: 3000000 - 2999990 leaves 10 bytes.
    const Fetched tail = fetch(url("/data.bin"), {nullptr, -1, range("bytes=2999990-", true)});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.data, data().substr(2999990));
    // The start lies past the last byte, so nginx answers 416, which is reported unchanged even
    // without acceptAnyStatus.
    EXPECT_EQ(fetch(url("/data.bin"), {nullptr, -1, range("bytes=5000000-", false)}).status, 416);
}

TEST_P(HttpNginx, HeadAndConditionalRequests) {
    // The answer to HEAD announces 3000000 bytes but carries none. The time limit below catches a
    // client that waits for that body, and the data must be present but empty.
    const Fetched head = fetch(url("/data.bin"), {nullptr, -1, [](httpRequest& r) { r.method = "HEAD"; }});
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLengthBytes, static_cast<int32_t>(kDataBytes));
    EXPECT_EQ(head.receivedBytes, 0);
    EXPECT_TRUE(head.hasData);
    EXPECT_EQ(head.data, "");
    EXPECT_LT(head.seconds, 2.0);
    const std::string etag = head.header("etag");
    ASSERT_FALSE(etag.empty());
    // Sending the ETag back unchanged makes nginx answer 304. That status and the missing body
    // must be the same with either setting of acceptAnyStatus.
    for (bool any : {false, true}) {
        SCOPED_TRACE(any);
        const Fetched notModified = fetch(url("/data.bin"), {nullptr, -1, [&etag, any](httpRequest& r) {
                                                                 r.addHeader(const_cast<char*>("If-None-Match"),
                                                                             httpDataModeCopy,
                                                                             const_cast<char*>(etag.c_str()),
                                                                             httpDataModeCopy);
                                                                 r.acceptAnyStatus = any;
                                                             }});
        EXPECT_EQ(notModified.status, 304);
        EXPECT_EQ(notModified.receivedBytes, 0);
        EXPECT_EQ(notModified.completionCalls, 1);
    }
}

TEST_P(HttpNginx, NotFound) {
    // Without acceptAnyStatus the error page is withheld: no data and no progress call, but still
    // exactly one completion.
    const Fetched plain = fetch(url("/missing"));
    EXPECT_EQ(plain.status, 404);
    EXPECT_FALSE(plain.hasData);
    EXPECT_EQ(plain.completionCalls, 1);
    EXPECT_EQ(plain.progressCalls, 0);
    const Fetched any = fetch(url("/missing"), {nullptr, -1, [](httpRequest& r) { r.acceptAnyStatus = true; }});
    EXPECT_EQ(any.status, 404);
    EXPECT_NE(any.data.find("404 Not Found"), std::string::npos);
    EXPECT_EQ(any.receivedBytes, any.contentLengthBytes);
}

TEST_P(HttpNginx, RedirectChains) {
    const Fetched chain = fetch(url("/r3"));
    EXPECT_EQ(chain.status, 200);
    EXPECT_TRUE(chain.data == data());
    const auto budget = [](int n) { return [n](httpRequest& r) { r.maximumRedirects = n; }; };
    // These two calls pin the boundary of the limit: the chain fails with 3 and completes with 4.
    EXPECT_EQ(fetch(url("/r3"), {nullptr, -1, budget(3)}).status, httpStatus::TooManyRedirects);
    EXPECT_EQ(fetch(url("/r3"), {nullptr, -1, budget(4)}).status, 200);
    // Up to https is followed; from https down to http is refused.
    const Fetched up = fetch(nginx().httpUrl("/to-https"));
    EXPECT_EQ(up.status, 200);
    EXPECT_TRUE(up.data == data());
    EXPECT_EQ(fetch(nginx().httpsUrl("/to-http")).status, httpStatus::InvalidResponse);
    const Fetched permanent = fetch(url("/secure-r"));  // 308 to https, then the chain
    EXPECT_EQ(permanent.status, 200);
    // The count equals the file alone, so bytes of the redirect answers on the way are not part of
    // it.
    EXPECT_EQ(permanent.receivedBytes, static_cast<int32_t>(kDataBytes));
}

// The lambda turns the parameter into the end of the test name, as in
// Schemes/HttpNginx.NotFound/https.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpNginx, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& scheme) { return scheme.param ? "https" : "http"; });

// This is a plain TEST, so HttpNginx::SetUp does not run; it has to check the server and set the
// trust anchor itself.
TEST(HttpNginxTls, UnknownRootFailsTheConnection) {
    ASSERT_TRUE(nginx().running());
    tlsSetTrustAnchorFile(nullptr);  // the system bundle does not hold the test root
    const Fetched f = fetch(nginx().httpsUrl("/data.bin"));
    // A certificate that does not verify is the server's fault, not the network's.
    EXPECT_EQ(f.status, httpStatus::InvalidResponse);
    // The anchor setting outlives the fetch, so the test root is put back for later tests. The
    // check above is an EXPECT, so this line runs even when it fails.
    tlsSetTrustAnchorFile(httptest::rootCertificatePath().c_str());
}

}  // namespace
