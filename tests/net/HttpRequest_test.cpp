// The HTTP request record: defaults, URL forms, header lines, list ownership by mode (the
// sanitizer build catches a wrong free or a leak) and copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/http/httpRequest.h"

using Fulgor::httpData;
using Fulgor::httpRequest;

namespace {

std::string header(const httpRequest& r, int index) {
    const httpData* node = r.headers;
    for (int i = 0; i < index && node != nullptr; i++) node = node->next;
    return node == nullptr ? "<none>" : std::string(node->key) + "|" + node->value;
}

}  // namespace

TEST(HttpRequest, DefaultsAndUrlForms) {
    httpRequest plain("http://127.0.0.1/a");
    EXPECT_STREQ(plain.url, "http://127.0.0.1/a");
    EXPECT_STREQ(plain.method, "GET");
    EXPECT_EQ(plain.timeoutSeconds, 60);
    EXPECT_EQ(plain.maximumRedirects, 20);
    // 100 MiB, that is 100 * 1024 * 1024.
    EXPECT_EQ(plain.maximumBytesToReceive, 104857600);
    EXPECT_TRUE(plain.sendNoCacheHeaders);
    EXPECT_FALSE(plain.streaming || plain.acceptAnyStatus);
    EXPECT_EQ(plain.headers, nullptr);

    // The cast settles which constructor a null argument reaches. A null URL is kept as null, not
    // turned into an empty string.
    httpRequest none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.url, nullptr);

    // The first argument is the maximum length; the finished text has 23 characters and fits
    // within 40.
    httpRequest formatted(40, "http://%s:%d/%s", "127.0.0.1", 8080, "x");
    EXPECT_STREQ(formatted.url, "http://127.0.0.1:8080/x");
    // The buffer holds the maximum length + 8 bytes; longer texts are cut to fit.
    EXPECT_EQ(formatted.setURL(4, "%s", "abcdefghijklmnop"), 11);
    // 4 + 8 gives 12 bytes, one of them for the terminator, so 11 characters remain. That is also
    // the length setURL returned.
    EXPECT_STREQ(formatted.url, "abcdefghijk");
    formatted.setURL("file:///tmp/x");
    EXPECT_STREQ(formatted.url, "file:///tmp/x");
}

TEST(HttpRequest, FullHeaderLines) {
    httpRequest r("http://127.0.0.1/");
    EXPECT_NE(r.addFullHeader("Accept: */*"), nullptr);
    EXPECT_NE(r.addFullHeader("X-Empty:"), nullptr);
    // A line without a colon, one with an empty key and a null line each return null and add no
    // node. The long key below therefore lands at index 2.
    EXPECT_EQ(r.addFullHeader("no colon here"), nullptr);
    EXPECT_EQ(r.addFullHeader(": starts with a colon"), nullptr);
    EXPECT_EQ(r.addFullHeader(nullptr), nullptr);
    // The colon sits at index 300, beyond the part searched for it. The key takes indexes 0 to 254
    // and the value starts at 256, which leaves 44 k's and ":v", 46 characters in all.
    const std::string longKey(300, 'k');
    EXPECT_NE(r.addFullHeader((longKey + ":v").c_str()), nullptr);
    EXPECT_EQ(header(r, 0), "Accept| */*");
    EXPECT_EQ(header(r, 1), "X-Empty|");
    // No colon among the first 256 characters: the key is 255 characters, the value starts at
    // the 257th.
    EXPECT_EQ(header(r, 2), longKey.substr(0, 255) + "|" + (longKey + ":v").substr(256));
    EXPECT_EQ(header(r, 3), "<none>");
    EXPECT_EQ(r.headers->next->prev, r.headers);
}

TEST(HttpRequest, ListsFreeWhatTheyOwn) {
    // A borrowed key is kept as a bare pointer, so it must outlive the request; static storage
    // ensures that.
    static char borrowedKey[] = "Borrowed";
    httpRequest r("http://127.0.0.1/");
    char stackValue[] = "copied";
    // Owned strings must come from malloc, as strdup's do. The list frees them, so the test must
    // not.
    r.addHeader(borrowedKey, Fulgor::httpDataModeBorrowed, strdup("owned"), Fulgor::httpDataModeOwned);
    r.addHeader(strdup("k2"), Fulgor::httpDataModeOwnedToo, stackValue, Fulgor::httpDataModeCopy);
    stackValue[0] = 'X';  // the list kept its own copy
    // 77 is not a named mode, and the null value shows that copy mode passes null through instead
    // of trying to duplicate it.
    r.addData(borrowedKey, static_cast<Fulgor::httpDataMode>(77), nullptr, Fulgor::httpDataModeCopy);
    EXPECT_EQ(header(r, 1), "k2|copied");
    EXPECT_EQ(r.formData->keyMode, Fulgor::httpDataModeBorrowed);  // unknown modes borrow
    EXPECT_EQ(r.formData->value, nullptr);
}

TEST(HttpRequest, CustomContentIsKeptByItsLength) {
    httpRequest r("http://127.0.0.1/");
    // The zero byte in the middle would end a copy made by string length after 'a', so all three
    // bytes arrive only if the given length is used.
    const char binary[] = {'a', 0, 'b'};
    r.setCustomContent("application/octet-stream", binary, sizeof binary);
    ASSERT_NE(r.customContent, nullptr);
    EXPECT_EQ(std::string(r.customContent, 3), std::string(binary, 3));
    // A terminating zero follows the content but is not counted in the length, which stays 3.
    EXPECT_EQ(r.customContent[3], 0);
    EXPECT_EQ(r.customContentLengthBytes, 3u);
    // Null content drops the earlier body but still replaces the content type.
    r.setCustomContent("text/plain", nullptr, 0);
    EXPECT_EQ(r.customContent, nullptr);
    EXPECT_STREQ(r.customContentType, "text/plain");
}

TEST(HttpRequest, CopyKeepsListsAndLimitsButNotTheBody) {
    httpRequest r("http://127.0.0.1/original");
    // Each value set here differs from the default, so the checks below can tell a copied field
    // from one that was merely initialised.
    r.method = "POST";
    r.timeoutSeconds = 5;
    r.maximumRedirects = 2;
    r.maximumBytesToReceive = 1000;
    r.sendNoCacheHeaders = false;
    r.streaming = true;
    r.acceptAnyStatus = true;
    r.setCustomContent("text/plain", "body", 4);
    r.addFileToPost("/tmp/upload.bin", nullptr);
    r.addFullHeader("Authorization: Bearer t");
    static char key[] = "field";
    r.addData(key, Fulgor::httpDataModeBorrowed, strdup("value"), Fulgor::httpDataModeOwned);

    httpRequest* copy = r.copy("http://127.0.0.1/other");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->url, "http://127.0.0.1/other");
    // The copy owns its method text: a background thread never reads its caller's memory.
    EXPECT_STREQ(copy->method, "POST");
    // Compares the pointers: equal text at a different address proves the duplicate.
    EXPECT_NE(copy->method, r.method);
    EXPECT_EQ(copy->timeoutSeconds, 5);
    EXPECT_EQ(copy->maximumRedirects, 2);
    EXPECT_EQ(copy->maximumBytesToReceive, 1000);
    EXPECT_FALSE(copy->sendNoCacheHeaders);
    // Both flags were true in the original, so false here means the copy went back to the
    // defaults. The custom content is left behind as well.
    EXPECT_FALSE(copy->streaming);
    EXPECT_FALSE(copy->acceptAnyStatus);
    EXPECT_EQ(copy->customContent, nullptr);
    EXPECT_EQ(copy->customContentLengthBytes, 0u);
    EXPECT_STREQ(copy->postFilePath, "/tmp/upload.bin");
    EXPECT_EQ(copy->postFileName, nullptr);
    EXPECT_EQ(header(*copy, 0), "Authorization| Bearer t");
    EXPECT_NE(copy->headers->key, r.headers->key);           // owned strings are duplicated
    EXPECT_EQ(copy->formData->key, r.formData->key);         // borrowed ones are shared
    EXPECT_STREQ(copy->formData->value, "value");
    // The copy goes first, while the original still uses its own strings. Freeing the shared
    // borrowed key, or an owned string that was not duplicated, would surface here or when r is
    // destroyed.
    delete copy;

    // A null URL means the copy keeps the original's URL.
    httpRequest* same = r.copy(nullptr);
    ASSERT_NE(same, nullptr);
    EXPECT_STREQ(same->url, "http://127.0.0.1/original");
    delete same;
}
