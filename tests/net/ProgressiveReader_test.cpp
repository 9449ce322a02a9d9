// The progressive download reader against nginx (sized, throttled, missing files) and the
// scripted server (chunked bodies, a connection cut short), and the decoder playing a URL while
// it downloads: the samples equal the local file's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoder/Decoder.h"
#include "decoder/localAudioFileReader.h"
#include "net/http/HttpTestServers.h"
#include "net/progressiveAudioFileReader.h"
#include "net/stream/StreamTestSupport.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using fulgortest::eventually;
using namespace std::chrono_literals;

namespace {

// Large enough to watch a download in progress: about 4 seconds at 96 KiB/s under /slow/ and about
// 16 seconds at 24 KiB/s under /crawl/.
constexpr size_t kPatternBytes = 400000;

// Started on first use and shared by the tests of this process. The pointer is never deleted, so
// no destructor runs at exit while something may still use the server.
httptest::NginxServer& nginx() {
    static auto* server = new httptest::NginxServer(
        300, "    location /slow/ { limit_rate 96k; }\n    location /crawl/ { limit_rate 24k; }\n");
    return *server;
}

httptest::ScriptedHttpServer& scripted() {
    static auto* server = new httptest::ScriptedHttpServer(300);
    return *server;
}

struct downloadedPaths {
    std::vector<std::string> paths;
};

// The user pointer is the downloadedPaths of the reader that was given this callback. The path is
// copied into a string, so it can be checked after the call.
void remember(void* user, const char* path) { static_cast<downloadedPaths*>(user)->paths.emplace_back(path); }

// A reader with its own local reader and fractions, as a decoder holds them.
struct readerUnderTest {
    // -1 lies outside the range of a fraction, so a test can tell a value the reader wrote from
    // the starting one.
    float bufferedStart = -1;
    float bufferedEnd = -1;
    localAudioFileReader local;
    downloadedPaths downloaded;
    // Declared last because it is given pointers to the members above: they are built before it
    // and destroyed after it.
    progressiveAudioFileReader reader{&bufferedStart, &bufferedEnd, &local, remember, &downloaded};
};

// Reads [offset, offset + bytes) strictly, waiting while it is not there yet. The bytes, or
// empty on a failure or at the time limit.
std::string readWhenThere(progressiveAudioFileReader& reader, int offset, int bytes, int* result = nullptr) {
    std::string out;
    const bool done = eventually(
        [&] {
            unsigned char* data = nullptr;
            // Set again on each try, because the call replaces the wanted count with the count it
            // delivered.
            int got = bytes, error = 0;
            const int r = reader.readAudioBytesUnaligned(&data, offset, &got, &error);
            // The caller gets the code of the last try, which tells a failure (negative) from
            // running out of time, as both return an empty string.
            if (result != nullptr) *result = r;
            // A failure ends the wait at once, with out still empty; waiting longer would only use
            // up the 20 seconds.
            if (r < 0) return true;
            // Fewer bytes than asked count as not there yet, so a caller gets the full range or
            // nothing.
            if (r == 0 || got < bytes) return false;
            out.assign(reinterpret_cast<char*>(data), size_t(got));
            return true;
        },
        20s);
    return done ? out : std::string();
}

class ProgressiveReader : public ::testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE(nginx().running(), "nginx did not start");
        ASSERT_FALSE(streamtest::temporaryFolder().empty());
        const std::string www = nginx().wwwDir();
        (void)fulgortest::runCommand("mkdir -p '" + www + "/slow' '" + www + "/crawl'");
        // The same bytes under three paths: the speed limit belongs to the path, so a test picks
        // its speed by its URL.
        ASSERT_TRUE(httptest::writePatternFile(www + "/data.bin", kPatternBytes));
        ASSERT_TRUE(httptest::writePatternFile(www + "/slow/data.bin", kPatternBytes));
        ASSERT_TRUE(httptest::writePatternFile(www + "/crawl/data.bin", kPatternBytes));
        // Downloads of earlier tests have gone.
        ASSERT_TRUE(eventually([] { return streamtest::filesInTemporaryFolder() == 0; }, 10s));
    }
};

TEST_F(ProgressiveReader, RefusesWithoutTemporaryFolderNullUrlOrPreloadAndOtherSchemes) {
    readerUnderTest r;
    // Each refusal is provoked alone, with the other arguments usable, so the status shows which
    // check answered.
    EXPECT_EQ(r.reader.open(nullptr, true, nullptr, 0, 0, nullptr), DecoderStatus::PathIsNull);
    EXPECT_EQ(r.reader.open(nginx().httpUrl("/data.bin").c_str(), false, nullptr, 0, 0, nullptr),
              DecoderStatus::OpenErrorNoPreload);
    EXPECT_EQ(r.reader.open("file:///etc/passwd", true, nullptr, 0, 0, nullptr), DecoderStatus::FileOpenError);
    AdvancedAudioPlayer::setTempFolder(nullptr);
    EXPECT_EQ(r.reader.open(nginx().httpUrl("/data.bin").c_str(), true, nullptr, 0, 0, nullptr), DecoderStatus::NoTempFolder);
    Decoder decoder;
    // The decoder hands the reader's status on unchanged, and the text for it tells the user what
    // to call.
    EXPECT_EQ(decoder.open(nginx().httpUrl("/data.bin").c_str()), DecoderStatus::NoTempFolder);
    EXPECT_STREQ(Decoder::statusCodeToString(DecoderStatus::NoTempFolder), "Call AdvancedAudioPlayer::setTempFolder first.");
    ASSERT_FALSE(streamtest::temporaryFolder().empty());
    EXPECT_EQ(streamtest::filesInTemporaryFolder(), 0) << "nothing started";
}

TEST_F(ProgressiveReader, TwoReadersShareOneDownloadUntilBothClose) {
    const std::string url = nginx().httpUrl("/slow/data.bin");
    // Held by pointers so that the test can end one reader while the other goes on.
    auto first = std::make_unique<readerUnderTest>();
    auto second = std::make_unique<readerUnderTest>();
    ASSERT_EQ(first->reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0);
    ASSERT_EQ(second->reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0);
    // Opening the same URL on a reader that already has it succeeds and starts nothing new: the
    // file count below is still 1.
    EXPECT_EQ(second->reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0) << "the same URL again";
    const std::string pattern = httptest::patternBytes(kPatternBytes);
    EXPECT_EQ(readWhenThere(first->reader, 1000, 5000), pattern.substr(1000, 5000));
    EXPECT_EQ(readWhenThere(second->reader, 60000, 3000), pattern.substr(60000, 3000));
    // True although a read has just succeeded, so the flag does not say that the last read found
    // nothing.
    EXPECT_TRUE(first->reader.waiting);
    EXPECT_EQ(first->reader.size, int(kPatternBytes)) << "the Content-Length";
    EXPECT_FALSE(first->reader.sizeUnknown);
    EXPECT_EQ(streamtest::filesInTemporaryFolder(), 1) << "one download for both";
    // The fractions are brought up to date by this call, so each reader needs its own before they
    // are compared.
    first->reader.refreshProgress();
    second->reader.refreshProgress();
    EXPECT_GT(first->bufferedEnd, 0.0f);
    EXPECT_LT(first->bufferedEnd, 1.0f);
    // The two refreshes happen at slightly different moments. 0.2 of the file is 80000 bytes,
    // about 0.8 seconds at this speed.
    EXPECT_NEAR(first->bufferedEnd, second->bufferedEnd, 0.2f);

    // The download must outlive the reader that started it, since the second one still holds it.
    first.reset();
    // The second reader goes on to the end; its reads then come from the finished file.
    EXPECT_EQ(readWhenThere(second->reader, int(kPatternBytes) - 5000, 5000), pattern.substr(kPatternBytes - 5000));
    // The reader becomes fast once it reads from the finished file, so the checks on the path wait
    // for this.
    ASSERT_TRUE(eventually([&] { return second->reader.fast; }, 20s));
    EXPECT_FLOAT_EQ(second->bufferedEnd, 1.0f);
    // The path is reported once, although this reader opened the URL twice.
    ASSERT_EQ(second->downloaded.paths.size(), 1u);
    // A search backwards from position 0 can match only there, so a result of 0 means that the
    // path starts with the folder.
    EXPECT_EQ(second->downloaded.paths[0].rfind(streamtest::temporaryFolder(), 0), 0u);
    EXPECT_EQ(::access(second->downloaded.paths[0].c_str(), R_OK), 0);
    unsigned char* data = nullptr;
    int bytes = 100, error = 0;
    // A read exactly at the end gives 2 with no bytes, which keeps the end apart from 0 (not there
    // yet) and -1 (failed).
    EXPECT_EQ(second->reader.readAudioBytesUnaligned(&data, int(kPatternBytes), &bytes, &error), 2);
    EXPECT_EQ(bytes, 0);
    // A copy, as the list that holds the path goes away with the reader.
    const std::string path = second->downloaded.paths[0];
    second.reset();
    EXPECT_TRUE(eventually([&] { return ::access(path.c_str(), F_OK) != 0; }, 10s)) << "removed with the last reader";
}

TEST_F(ProgressiveReader, ReadsStayBehindTheDownloadFront) {
    readerUnderTest r;
    ASSERT_EQ(r.reader.open(nginx().httpUrl("/crawl/data.bin").c_str(), true, nullptr, 0, 0, nullptr), 0);
    // The first bytes come once 32 KiB more have arrived; a read near the front waits.
    unsigned char* data = nullptr;
    int bytes = 16, error = 0;
    // Byte 200000 needs about 8 seconds at this speed. The read answers 0 instead of blocking
    // until then.
    EXPECT_EQ(r.reader.readAudioBytesUnaligned(&data, 200000, &bytes, &error), 0);
    const std::string pattern = httptest::patternBytes(kPatternBytes);
    EXPECT_EQ(readWhenThere(r.reader, 0, 1024), pattern.substr(0, 1024));
    bytes = 16;
    // The start of the file has arrived by now, so the 0 comes from the distance to the front and
    // not from an empty download.
    EXPECT_EQ(r.reader.readAudioBytesUnaligned(&data, 200000, &bytes, &error), 0) << "not there yet at 24 KiB/s";
    EXPECT_GT(r.reader.bytesPerSecond, -1);
}

TEST_F(ProgressiveReader, ClosingTheLastReaderCancelsAndRemovesThePartialFile) {
    auto r = std::make_unique<readerUnderTest>();
    ASSERT_EQ(r->reader.open(nginx().httpUrl("/crawl/data.bin").c_str(), true, nullptr, 0, 0, nullptr), 0);
    // Waiting for the first bytes makes sure that a partial file exists; without that the count of
    // 0 at the end would prove nothing.
    ASSERT_FALSE(readWhenThere(r->reader, 0, 100).empty());
    EXPECT_EQ(streamtest::filesInTemporaryFolder(), 1);
    r.reset();
    EXPECT_TRUE(eventually([] { return streamtest::filesInTemporaryFolder() == 0; }, 10s));
}

TEST_F(ProgressiveReader, UnsizedChunkedBodyFollowsTheReceivedCount) {
    FULGOR_REQUIRE(scripted().running(), "the scripted server did not start");
    // One level above the temporary folder, so that the served file is not counted among the
    // downloads there.
    const std::string file = streamtest::temporaryFolder() + "../chunked.bin";
    ASSERT_TRUE(httptest::writePatternFile(file, kPatternBytes));
    readerUnderTest r;
    const std::string url = scripted().url("/chunked-file/40?" + file);
    ASSERT_EQ(r.reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 0);
    const std::string pattern = httptest::patternBytes(kPatternBytes);
    EXPECT_EQ(readWhenThere(r.reader, 0, 2000), pattern.substr(0, 2000));
    EXPECT_TRUE(r.reader.sizeUnknown);
    // While the length is unknown the size follows what has arrived: more than the 2000 bytes just
    // read, less than the whole file.
    EXPECT_GT(r.reader.size, 2000);
    EXPECT_LT(r.reader.size, int(kPatternBytes));
    EXPECT_EQ(r.bufferedEnd, 0.0f) << "no length, no fraction";
    // Reading the last 100 bytes waits for the end of the body. Only then is the size final and no
    // longer marked unknown.
    EXPECT_EQ(readWhenThere(r.reader, int(kPatternBytes) - 100, 100), pattern.substr(kPatternBytes - 100));
    EXPECT_FALSE(r.reader.sizeUnknown);
    EXPECT_EQ(r.reader.size, int(kPatternBytes));
    EXPECT_EQ(r.downloaded.paths.size(), 1u);
}

TEST_F(ProgressiveReader, FailedDownloadsStayFailedWhileTheirRecordLives) {
    readerUnderTest r;
    const std::string url = nginx().httpUrl("/missing.mp3");
    // The download runs on its own thread: a failure can be known before open returns, and then
    // open reports it; either way the reader stays attached and its reads report it.
    const int opened = r.reader.open(url.c_str(), true, nullptr, 0, 0, nullptr);
    ASSERT_TRUE(opened == 0 || opened == 404) << opened;
    int result = 0;
    EXPECT_TRUE(readWhenThere(r.reader, 0, 10, &result).empty());
    EXPECT_EQ(result, -1);
    unsigned char* data = nullptr;
    int bytes = 10, error = 0;
    EXPECT_EQ(r.reader.readAudioBytesUnaligned(&data, 0, &bytes, &error), -1);
    // The read itself says only -1; the HTTP status comes through the error argument.
    EXPECT_EQ(error, 404);
    // The server did answer, so a 404 does not count as a network failure, unlike the connection
    // cut short below.
    EXPECT_FALSE(r.reader.networkFailure);
    readerUnderTest later;
    // The second reader joins the shared record, which already holds the failure, so its open
    // reports 404 at once without the uncertainty of the first.
    EXPECT_EQ(later.reader.open(url.c_str(), true, nullptr, 0, 0, nullptr), 404) << "sticky while the first reader holds it";
    Decoder decoder;
    EXPECT_EQ(decoder.open(url.c_str()), 404);
    EXPECT_EQ(streamtest::filesInTemporaryFolder(), 0);

    // A return and not a skip, so that the half against nginx still counts when the scripted
    // server is not there.
    if (!scripted().running()) return;
    readerUnderTest cut;
    (void)cut.reader.open(scripted().url("/early-close").c_str(), true, nullptr, 0, 0, nullptr);  // as above
    EXPECT_TRUE(readWhenThere(cut.reader, 0, 10, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(cut.reader.networkFailure) << "a connection cut short is a network failure";
}

// ---- the decoder over a download --------------------------------------------------------------

class ProgressiveDecoder : public ProgressiveReader {
protected:
    void SetUp() override {
        ProgressiveReader::SetUp();
        // A skip inside the base class returns only from its own SetUp, so it has to be checked
        // here before the song is made.
        if (IsSkipped()) return;
        local = nginx().wwwDir() + "/song.mp3";
        // The song is encoded once and kept in the server's folder for the tests that follow; the
        // copy under /slow/ is made in the same step.
        if (::access(local.c_str(), R_OK) != 0) {
            ASSERT_TRUE(streamtest::ffmpeg(streamtest::glideInput(4, 44100) + " -c:a libmp3lame -b:a 128k " + local));
            ASSERT_EQ(fulgortest::runCommand("cp '" + local + "' '" + nginx().wwwDir() + "/slow/song.mp3'"), 0);
        }
        Decoder reference;
        ASSERT_EQ(reference.open(local.c_str()), 0);
        expected = streamtest::decodeToEnd(reference, 48000 * 10).samples;
        // More than three seconds of stereo at 44100 Hz. An empty or very short reference could
        // match a decoder that also stopped early.
        ASSERT_GT(expected.size(), size_t(44100 * 3 * 2));
    }
    std::string local;
    std::vector<int16_t> expected;
};

TEST_F(ProgressiveDecoder, PlaysAThrottledDownloadLikeTheLocalFile) {
    Decoder decoder;
    // The first open can come before enough of the file has arrived, hence the helper that waits
    // until it is ready.
    ASSERT_EQ(streamtest::openWhenReady(decoder, nginx().httpUrl("/slow/song.mp3")), 0);
    EXPECT_EQ(decoder.getSamplerate(), 44100u);
    const streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, 48000 * 10);
    EXPECT_EQ(run.lastResult, 0);
    EXPECT_FALSE(run.timedOut);
    // Equal sample for sample: a decoder that waits for bytes must neither skip nor put silence in
    // the gap.
    EXPECT_TRUE(run.samples == expected) << run.samples.size() << " samples against " << expected.size();
    EXPECT_FLOAT_EQ(decoder.getBufferedEndPercent(), 1.0f);
    // The path exists only once the whole file is there, which the fraction of 1 above has just
    // shown.
    ASSERT_NE(decoder.getFullyDownloadedPath(), nullptr);
}

TEST_F(ProgressiveDecoder, PlaysAChunkedDownloadLikeTheLocalFile) {
    FULGOR_REQUIRE(scripted().running(), "the scripted server did not start");
    Decoder decoder;
    // The server is told which file to send after the question mark. The body carries no length,
    // so the decoder must find the right end without knowing the size at the start.
    ASSERT_EQ(streamtest::openWhenReady(decoder, scripted().url("/chunked-file/30?" + local)), 0);
    const streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, 48000 * 10);
    EXPECT_EQ(run.lastResult, 0);
    EXPECT_TRUE(run.samples == expected) << run.samples.size() << " samples against " << expected.size();
}

}  // namespace
