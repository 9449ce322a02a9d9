// The HLS reader against nginx serving ffmpeg's HLS output: AAC and MP3 in MPEG-TS, AES-128 with
// the key over http, a single file with byte ranges, a live window that a thread rewrites, and a
// master playlist of three variants whose fastest is throttled. Durations, positions and the
// audio are compared with ffmpeg's decode of the same stream, block by block.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "decoder/Decoder.h"
#include "net/hls/M3U8.h"
#include "net/hls/hlsReader.h"
#include "net/http/HttpTestServers.h"
#include "net/stream/StreamTestSupport.h"
#include "player/AdvancedAudioPlayer.h"
#include "support/Eventually.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"

using namespace Fulgor;
using namespace std::chrono_literals;
using fulgortest::eventually;

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 4.0;
constexpr size_t kBlock = 4096;
constexpr int kWarmUpFrames = 3 * 1024;  // the reader mutes the decoder's first frames
constexpr long kTailFrames = 2 * 1152;

httptest::NginxServer& nginx() {
    static auto* server = new httptest::NginxServer(300, "    location /master3/v0_ { limit_rate 12k; }\n");
    return *server;
}

std::string www(const std::string& path) { return nginx().wwwDir() + path; }
std::string url(const std::string& path) { return nginx().httpUrl(path); }

bool haveMp3Encoder() {
    return fulgortest::runCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libmp3lame") == 0;
}

// ffmpeg's HLS output for every case, made once.
bool makeStreams() {
    static const bool made = [] {
        const std::string in = streamtest::glideInput(kSeconds, kRate) + " ";
        const std::string vod = " -f hls -hls_time 1 -hls_playlist_type vod ";
        bool ok = fulgortest::runCommand("mkdir -p '" + www("/vod") + "' '" + www("/enc") + "' '" + www("/single") +
                                         "' '" + www("/mp3") + "' '" + www("/keys") + "' '" + www("/master3") +
                                         "' '" + www("/live") + "' '" + www("/bad") + "'") == 0;
        ok = ok && streamtest::ffmpeg(in + "-c:a aac -b:a 128k" + vod + "-hls_segment_filename " + www("/vod/s%d.ts") +
                                      " " + www("/vod/index.m3u8"));
        // AES-128 at 44100 Hz (the reader resamples), the key over http, no IV: the sequence number.
        std::ofstream(www("/keys/enc.key"), std::ios::binary).write("0123456789abcdef", 16);
        std::ofstream(www("/keys/info")) << url("/keys/enc.key") << "\n" << www("/keys/enc.key") << "\n";
        ok = ok && streamtest::ffmpeg(streamtest::glideInput(kSeconds, 44100) + " -c:a aac -b:a 128k" + vod +
                                      "-hls_key_info_file " + www("/keys/info") + " -hls_segment_filename " +
                                      www("/enc/s%d.ts") + " " + www("/enc/index.m3u8"));
        ok = ok && streamtest::ffmpeg(in + "-c:a aac -b:a 96k" + vod + "-hls_flags single_file " + www("/single/index.m3u8"));
        if (haveMp3Encoder())
            ok = ok && streamtest::ffmpeg(in + "-c:a libmp3lame -b:a 128k" + vod + "-hls_segment_filename " +
                                          www("/mp3/s%d.ts") + " " + www("/mp3/index.m3u8"));
        ok = ok && streamtest::ffmpeg(in + "-map 0:a -map 0:a -map 0:a -c:a aac -b:a:0 192k -b:a:1 96k -b:a:2 48k" + vod +
                                      "-master_pl_name master.m3u8 -var_stream_map \"a:0 a:1 a:2\" "
                                      "-hls_segment_filename " + www("/master3/v%v_s%d.ts") + " " +
                                      www("/master3/v%v.m3u8"));
        // The live window's segments: twelve seconds cut into one-second segments.
        ok = ok && streamtest::ffmpeg(streamtest::glideInput(12, kRate) + " -c:a aac -b:a 96k" + vod +
                                      "-hls_segment_filename " + www("/live/s%d.ts") + " " + www("/live/all.m3u8"));
        return ok;
    }();
    return made;
}

// ffmpeg's decode of a stream (over http), interleaved stereo at 48000 Hz.
std::vector<int16_t> reference(const std::string& path) {
    const std::string raw = fulgortest::makeTempDir("hls-ref") + "/ref.raw";
    if (!streamtest::ffmpeg("-i " + url(path) + " -ac 2 -ar 48000 -f s16le " + raw)) return {};
    std::vector<int16_t> samples = fulgortest::readPcm16(raw);
    (void)fulgortest::runCommand("rm -rf \"$(dirname '" + raw + "')\"");
    return samples;
}

// Blocks of one channel from `from` frames on, at lag 0.
double worstBlockSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, size_t fromFrame,
                     size_t* blocks = nullptr) {
    double worst = 1e9;
    size_t counted = 0;
    for (int channel = 0; channel < 2; channel++) {
        const std::vector<int16_t> a = fulgortest::extractChannel(ours, 2, channel);
        const std::vector<int16_t> b = fulgortest::extractChannel(ref, 2, channel);
        for (const auto& block : fulgortest::compareBlocks(a, b, kBlock, (fromFrame + kBlock - 1) / kBlock, 100.0)) {
            worst = std::min(worst, block.snrDb);
            counted++;
        }
    }
    if (blocks != nullptr) *blocks = counted;
    return worst;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class HlsReader : public ::testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("ffmpeg");
        FULGOR_REQUIRE(nginx().running(), "nginx did not start");
        ASSERT_FALSE(streamtest::temporaryFolder().empty());
        ASSERT_TRUE(makeStreams());
    }

    // Opens through the decoder's HLS entry and decodes to the end.
    streamtest::DecodeRun playAll(const std::string& path, Decoder& decoder) {
        const int status = decoder.openHLS(url(path).c_str(), 0, nullptr);
        EXPECT_EQ(status, 0) << Decoder::statusCodeToString(status);
        if (status != 0) return {};
        EXPECT_EQ(decoder.getFormat(), DecoderFormat::HLS);
        EXPECT_EQ(decoder.getSamplerate(), 48000u);
        return streamtest::decodeToEnd(decoder, int64_t(kRate) * 20);
    }

    // Plays the stream and compares it with ffmpeg's decode: lengths, duration and every block.
    // A stream at another rate than 48000 Hz is resampled on both sides, by resamplers that
    // differ in their delay by a few frames: `lag` frames of ours are dropped before comparing.
    void expectLikeFfmpeg(const std::string& path, double minimumSnr, long lag = 0) {
        Decoder decoder;
        const streamtest::DecodeRun run = playAll(path, decoder);
        ASSERT_EQ(run.lastResult, 0) << "the end of a finished stream";
        const std::vector<int16_t> ref = reference(path);
        ASSERT_FALSE(ref.empty());
        const long ours = long(run.samples.size() / 2);
        const long theirs = long(ref.size() / 2);
        EXPECT_NEAR(ours, theirs, 2200) << "frames decoded";
        EXPECT_NEAR(decoder.getDurationFrames(), ours, 2) << "the duration becomes the frames played at the end";
        EXPECT_FLOAT_EQ(decoder.getBufferedEndPercent(), 1.0f) << "every segment downloaded";
        EXPECT_GT(decoder.getCurrentBps(), 0);
        // The playlist's duration (the sum of its segments) against the frames ffmpeg decodes.
        EXPECT_NEAR(decoder.getDurationSeconds(), double(theirs) / kRate, 0.1);
        // The decoder's own difference from ffmpeg in the encoder's last frames (the cut at the
        // end) is not the reader's: those two frames are left out, as are the muted first ones.
        std::vector<int16_t> ours2(run.samples.begin() + lag * 2, run.samples.end() - std::min<long>(ours, kTailFrames) * 2);
        size_t blocks = 0;
        const double worst = worstBlockSnr(ours2, ref, kWarmUpFrames, &blocks);
        EXPECT_GT(blocks, size_t(2 * (kSeconds * kRate / kBlock - 2)));
        EXPECT_GT(worst, minimumSnr) << path;
    }
};

TEST_F(HlsReader, AacTransportStreamOnDemand) { expectLikeFfmpeg("/vod/index.m3u8", 60.0); }

TEST_F(HlsReader, EncryptedWithTheKeyOverHttpAndResampled) {
    // 44100 Hz resampled to 48000 Hz on both sides: the reader's linear interpolation answers one
    // input frame (1.09 output frames) after ffmpeg's.
    expectLikeFfmpeg("/enc/index.m3u8", 30.0, 1);
    EXPECT_NE(fulgortest::readFile(www("/enc/index.m3u8")).find("#EXT-X-KEY:METHOD=AES-128"), std::string::npos);
}

TEST_F(HlsReader, EncryptedWithSequenceNumbersAsInitialisationVectors) {
    // The plain segments encrypted by openssl with their sequence numbers (from 7) as IVs; the
    // playlist names no IV, and its type tag follows the media sequence.
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/enc.key\"\n";
    const std::string plain = fulgortest::readFile(www("/vod/index.m3u8"));
    for (int i = 0; plain.find("s" + std::to_string(i) + ".ts") != std::string::npos; i++) {
        char iv[33];
        std::snprintf(iv, sizeof iv, "%032x", 7 + i);
        ASSERT_EQ(fulgortest::runCommand("openssl aes-128-cbc -K 30313233343536373839616263646566 -iv " +
                                         std::string(iv) + " -in " + www("/vod/s" + std::to_string(i) + ".ts") +
                                         " -out " + www("/enc/seq" + std::to_string(i) + ".ts")),
                  0);
        const size_t at = plain.find("#EXTINF", plain.find(i == 0 ? "#EXT-X-PLAYLIST-TYPE" : "s" + std::to_string(i - 1) + ".ts"));
        text += plain.substr(at, plain.find('\n', at) - at + 1) + "seq" + std::to_string(i) + ".ts\n";
    }
    text += "#EXT-X-ENDLIST\n";
    writeText(www("/enc/sequence.m3u8"), text);
    Decoder decoder;
    const streamtest::DecodeRun run = playAll("/enc/sequence.m3u8", decoder);
    ASSERT_EQ(run.lastResult, 0);
    const std::vector<int16_t> ref = reference("/vod/index.m3u8");
    ASSERT_EQ(run.samples.size(), ref.size()) << "every segment decrypted";
    std::vector<int16_t> ours(run.samples.begin(), run.samples.end() - kTailFrames * 2);
    EXPECT_GT(worstBlockSnr(ours, ref, kWarmUpFrames), 60.0);
}

TEST_F(HlsReader, SingleFileWithByteRanges) {
    ASSERT_NE(fulgortest::readFile(www("/single/index.m3u8")).find("#EXT-X-BYTERANGE"), std::string::npos);
    expectLikeFfmpeg("/single/index.m3u8", 60.0);
}

TEST_F(HlsReader, Mp3TransportStream) {
    FULGOR_REQUIRE(haveMp3Encoder(), "ffmpeg with the libmp3lame encoder");
    expectLikeFfmpeg("/mp3/index.m3u8", 50.0);
}

TEST_F(HlsReader, SeeksExactlyAndToFrameStarts) {
    const std::vector<int16_t> ref = reference("/vod/index.m3u8");
    ASSERT_FALSE(ref.empty());
    Decoder decoder;
    ASSERT_EQ(decoder.openHLS(url("/vod/index.m3u8").c_str(), 0, nullptr), 0);
    const int target = int(2.5 * kRate) + 123;
    ASSERT_TRUE(decoder.setPositionPrecise(target));
    EXPECT_EQ(decoder.getPositionFrames(), target);
    streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, kBlock * 4);
    ASSERT_GE(run.samples.size(), kBlock * 4 * 2);
    std::vector<int16_t> expected(ref.begin() + target * 2, ref.begin() + (target + long(kBlock) * 4) * 2);
    run.samples.resize(expected.size());
    EXPECT_GT(worstBlockSnr(run.samples, expected, 0), 60.0) << "the exact seek lands on the target sample";

    // A quick seek lands on the start of the codec frame that holds the target.
    ASSERT_TRUE(decoder.setPositionQuick(target));
    const int segmentStart = int(std::llround(2 * 1.002667 * kRate));
    EXPECT_EQ(decoder.getPositionFrames(), segmentStart + (target - segmentStart) / 1024 * 1024);
    const int landed = decoder.getPositionFrames();
    run = streamtest::decodeToEnd(decoder, kBlock * 2);
    std::vector<int16_t> fromFrame(ref.begin() + landed * 2, ref.begin() + (landed + long(kBlock) * 2) * 2);
    run.samples.resize(fromFrame.size());
    EXPECT_GT(worstBlockSnr(run.samples, fromFrame, 0), 60.0);
    EXPECT_FALSE(decoder.setPositionPrecise(int(30 * kRate))) << "outside the stream";
}

// ---- live --------------------------------------------------------------------------------------

// Rewrites /live/index.m3u8 as a window of four one-second segments that moves every second.
class liveWindow {
public:
    liveWindow() { write(0); }
    ~liveWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        thread_ = std::thread([this] {
            for (int first = 1; first <= 8 && !stop_; first++) {
                for (int i = 0; i < 100 && !stop_; i++) std::this_thread::sleep_for(10ms);
                write(first);
            }
        });
    }

private:
    static void write(int first) {
        std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                           std::to_string(first) + "\n";
        for (int i = first; i < first + 4; i++) text += "#EXTINF:1.002667,\ns" + std::to_string(i) + ".ts\n";
        const std::string path = www("/live/index.m3u8");
        std::ofstream(path + ".new") << text;
        std::rename((path + ".new").c_str(), path.c_str());
    }
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

TEST_F(HlsReader, LiveWindowPlaysOnWithoutGapsOrRepeats) {
    liveWindow window;
    Decoder decoder;
    ASSERT_EQ(decoder.openHLS(url("/live/index.m3u8").c_str(), 2, nullptr), 0);
    EXPECT_EQ(decoder.getDurationFrames(), 2147483647);
    EXPECT_FALSE(decoder.setPositionPrecise(kRate)) << "live streams do not seek";
    window.start();
    // Five seconds of audio, at the pace the window moves.
    const streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, 5 * kRate, 15s);
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.lastResult, 0) << "a live stream has no end";
    ASSERT_GE(run.samples.size(), size_t(5 * kRate * 2));
    // The window started at 4 s of segments with a latency of 2 s: the third segment (s2).
    const std::vector<int16_t> all = reference("/live/all.m3u8");
    ASSERT_FALSE(all.empty());
    const long s2 = std::lround(2 * 1.002667 * kRate);
    std::vector<int16_t> expected(all.begin() + s2 * 2, all.begin() + (s2 + 5 * kRate) * 2);
    EXPECT_GT(worstBlockSnr(run.samples, expected, kWarmUpFrames), 50.0)
        << "every segment once, in order, across the refreshes";
}

// ---- variants --------------------------------------------------------------------------------

TEST_F(HlsReader, ThrottledFastestVariantSwitchesDownAndStaysThere) {
    bool automatic = true;
    int32_t maximumFailures = 100;
    int32_t buffering = 86400;
    hlsreader reader(&automatic, &maximumFailures, &buffering, nullptr);
    ASSERT_EQ(reader.open(url("/master3/master.m3u8").c_str(), 0, false, 0, 0), 0);
    int count = 0;
    const M3U8Variant* variants = reader.getAlternatives(&count);
    ASSERT_EQ(count, 3);
    EXPECT_GT(variants[0].bandwidth, variants[1].bandwidth);
    EXPECT_EQ(reader.getLoadedAlternatives(), 3);
    EXPECT_EQ(reader.getCurrentAlternative(), 0) << "the fastest audio-only stream by default";
    EXPECT_NEAR(reader.getDurationSeconds(), kSeconds, 0.1);
    std::vector<short> buffer((8192 + 4096) * 2);
    int64_t played = 0;
    int switchedAt = -1;
    const bool switched = eventually(
        [&] {
            const int got = reader.decodeAudio(buffer.data(), 4096);
            if (got > 0) played += got;
            if (got < 0) std::this_thread::sleep_for(5ms);
            if (reader.getCurrentAlternative() != 0 && switchedAt < 0) switchedAt = int(played);
            return reader.getCurrentAlternative() != 0 || got == 0;
        },
        20s);
    ASSERT_TRUE(switched);
    EXPECT_NE(reader.getCurrentAlternative(), 0) << "the estimate fell below the throttled variant's bandwidth";
    const int chosen = reader.getCurrentAlternative();
    // Unthrottled downloads raise the estimate again; the reader does not switch back up.
    const bool ended = eventually(
        [&] {
            const int got = reader.decodeAudio(buffer.data(), 4096);
            if (got > 0) played += got;
            if (got < 0) std::this_thread::sleep_for(2ms);
            EXPECT_EQ(reader.getCurrentAlternative(), chosen);
            return got == 0;
        },
        20s);
    EXPECT_TRUE(ended);
    EXPECT_NEAR(double(played), kSeconds * kRate, 3000) << "the switch keeps the position";
}

// ---- failures ----------------------------------------------------------------------------------

TEST_F(HlsReader, VariantsThatDisagreeOrDoNotLoad) {
    writeText(www("/bad/mixed.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2\n../vod/index.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=1\nlive.m3u8\n");
    writeText(www("/bad/live.m3u8"), "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:1,\n../vod/s0.ts\n");
    writeText(www("/bad/empty.m3u8"), "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2\nnone1.m3u8\n"
                                      "#EXT-X-STREAM-INF:BANDWIDTH=1\nnone2.m3u8\n");
    Decoder decoder;
    EXPECT_EQ(decoder.openHLS(url("/bad/mixed.m3u8").c_str(), 0, nullptr), 2001);
    EXPECT_EQ(decoder.openHLS(url("/bad/empty.m3u8").c_str(), 0, nullptr), 2002);
    EXPECT_EQ(decoder.openHLS(url("/bad/nothing.m3u8").c_str(), 0, nullptr), 404);
    EXPECT_EQ(decoder.openHLS(nullptr, 0, nullptr), DecoderStatus::PathIsNull);
    short sample[8];
    EXPECT_EQ(decoder.decodeAudio(sample, 1), -3) << "a failed open leaves no source";
}

TEST_F(HlsReader, FailedDownloadsEndWithMinusTwoAndNothingPlaysInTheClear) {
    writeText(www("/bad/missing.m3u8"), "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1,\ngone0.ts\n#EXTINF:1,\ngone1.ts\n"
                                        "#EXT-X-ENDLIST\n");
    // Real segments whose key does not download.
    writeText(www("/bad/nokey.m3u8"), "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/none.key\"\n"
                                      "#EXTINF:1,\n../vod/s0.ts\n#EXTINF:1,\n../vod/s1.ts\n#EXT-X-ENDLIST\n");
    for (const char* path : {"/bad/missing.m3u8", "/bad/nokey.m3u8"}) {
        Decoder decoder;
        decoder.hlsMaximumFailedDownloads = 3;
        ASSERT_EQ(decoder.openHLS(url(path).c_str(), 0, nullptr), 0);
        const streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, kRate, 15s);
        EXPECT_EQ(run.lastResult, -2) << path;
        EXPECT_TRUE(run.samples.empty()) << path;
    }
}

TEST_F(HlsReader, HostilePlaylistDeletesNothingAndFailsCleanly) {
    const std::string victims = fulgortest::makeTempDir("hls-victim");
    const std::string victim = victims + "/precious.ts";
    ASSERT_EQ(fulgortest::runCommand("cp " + www("/vod/s0.ts") + " " + victim), 0);
    std::string text = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                       "#EXTINF:1,\nfile://" + victim + "\n"
                       "#EXT-X-KEY:METHOD=AES-128,URI=\"file://" + victim + "\"\n#EXTINF:1,\n../vod/s1.ts\n"
                       "#EXT-X-KEY:METHOD=NONE\n"
                       "#EXTINF:1,\n../../../../../../../.." + victim + "\n"
                       "#EXT-X-BYTERANGE:99999999999@-1\n#EXT-X-KEY:IV=0xZZ\n#EXT-X-STREAM-INF\n";
    for (int i = 0; i < 150000; i++) text += "#EXTINF:0.001,\n../vod/s2.ts\n";
    text += "#EXT-X-ENDLIST\n";
    writeText(www("/bad/hostile.m3u8"), text);
    {
        Decoder decoder;
        decoder.hlsMaximumFailedDownloads = 3;
        decoder.hlsBufferingSeconds = 1;
        ASSERT_EQ(decoder.openHLS(url("/bad/hostile.m3u8").c_str(), 0, nullptr), 0);
        EXPECT_NEAR(decoder.getDurationSeconds(), 1.0 + M3U8::kMaxSegments * 0.001 - 0.001, 0.01)
            << "only the capped count of remote segments";
        const streamtest::DecodeRun run = streamtest::decodeToEnd(decoder, kRate, 15s);
        EXPECT_EQ(run.lastResult, -2) << "the climbing reference stays on the server: 404";
    }
    EXPECT_EQ(::access(victim.c_str(), R_OK), 0) << "nothing outside the temporary folder is touched";
    (void)fulgortest::runCommand("rm -rf '" + victims + "'");
    EXPECT_TRUE(eventually([] { return streamtest::filesInTemporaryFolder() == 0; }, 10s))
        << "the downloader removes what it made when the reader goes";
}

// ---- hostile playlists -------------------------------------------------------------------------

// Bodies that are not a playable playlist fail at open with the playlist error, and a reader whose
// open failed answers every later call as a failure instead of touching what it never loaded.
TEST_F(HlsReader, HostilePlaylistsFailAtOpen) {
    const struct {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"not-a-playlist.m3u8", "<html><body>Not found</body></html>\n", hlsreader::kInvalidStream},
        {"empty-body.m3u8", "", hlsreader::kInvalidStream},
        {"segments-without-header.m3u8", "#EXTINF:1,\n../vod/s0.ts\n#EXT-X-ENDLIST\n", hlsreader::kInvalidStream},
        {"empty-master.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n", hlsreader::kEmptyStream},
        {"empty-vod.m3u8", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ENDLIST\n", hlsreader::kEmptyStream},
        {"self.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nself.m3u8\n", hlsreader::kEmptyStream},
        {"ping.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\npong.m3u8\n", hlsreader::kEmptyStream},
        {"pong.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nping.m3u8\n", hlsreader::kEmptyStream},
        {"html-variant.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\nnot-a-playlist.m3u8\n",
         hlsreader::kEmptyStream},
        {"vod-and-live.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000\n../vod/index.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000\nlive-one.m3u8\n",
         hlsreader::kInvalidStream},
        {"live-one.m3u8", "#EXTM3U\n#EXTINF:1,\n../vod/s0.ts\n", 0},
        // A good variant beside a self-listing one plays the good one.
        {"self-and-good.m3u8",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=2000\nself-and-good.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1000\n../vod/index.m3u8\n",
         0},
    };
    for (const auto& c : cases) writeText(www("/bad/") + c.name, c.body);
    bool automatic = true;
    int32_t maximumFailures = 3;
    int32_t buffering = 86400;
    short output[(4096 + 4096) * 2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hlsreader reader(&automatic, &maximumFailures, &buffering, nullptr);
        const int status = reader.open(url(std::string("/bad/") + c.name).c_str(), 0, false, 0, 0);
        EXPECT_EQ(status, c.status);
        if (status == 0) continue;
        EXPECT_EQ(reader.decodeAudio(output, 4096), -2) << "nothing will ever come";
        EXPECT_EQ(reader.seek(kRate, true), hlsreader::kNoPosition);
        reader.switchToAlternative(0);
        reader.switchToAlternative(1);
        EXPECT_EQ(reader.decodeAudio(output, 4096), -2);
        EXPECT_EQ(reader.getPositionFrames(), 0);
    }
    Decoder decoder;
    EXPECT_EQ(decoder.openHLS(url("/bad/not-a-playlist.m3u8").c_str(), 0, nullptr), 2001);
    EXPECT_STREQ(AdvancedAudioPlayer::statusCodeToString(2001), "Invalid HLS stream.");
    EXPECT_EQ(decoder.openHLS(url("/bad/self.m3u8").c_str(), 0, nullptr), 2002);
}

// ---- closing while the downloader works ----------------------------------------------------------

// The reader goes while its downloader is busy: in a throttled segment download, between
// downloads, or waiting for work. Under ThreadSanitizer this shows any memory the two share after
// the hand-over; everywhere, the downloader removes what it made once it is told to stop.
TEST_F(HlsReader, ClosingWhileTheDownloaderWorks) {
    bool automatic = true;
    int32_t maximumFailures = 100;
    const struct {
        const char* what;
        const char* path;
        int32_t buffering;
        int decodes;  // decode calls before the reader goes
    } cases[] = {
        {"in a throttled download", "/master3/v0.m3u8", 86400, 0},
        {"after the first segment", "/vod/index.m3u8", 86400, 1},
        {"waiting for the window to move", "/vod/index.m3u8", 1, 3},
        {"mid-stream, every segment", "/vod/index.m3u8", 86401, 8},
    };
    std::vector<short> output((4096 + 4096) * 2);
    for (int round = 0; round < 3; round++) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            int32_t buffering = c.buffering;
            auto reader = std::make_unique<hlsreader>(&automatic, &maximumFailures, &buffering, nullptr);
            ASSERT_EQ(reader->open(url(c.path).c_str(), 0, false, 0, 0), 0);
            int decoded = 0;
            EXPECT_TRUE(eventually(
                [&] {
                    if (decoded == c.decodes) return true;
                    if (reader->decodeAudio(output.data(), 4096) > 0) decoded++;
                    else std::this_thread::sleep_for(1ms);
                    return false;
                },
                20s));
            reader.reset();
        }
    }
    EXPECT_TRUE(eventually([] { return streamtest::filesInTemporaryFolder() == 0; }, 20s))
        << "every downloader removed its files and ended";
}

// ---- the temporary folder ----------------------------------------------------------------------

// A long playlist (10,000 segments of about a second, every one downloaded once it enters the
// buffering window) played for 30 seconds: the folder holds the window's segments plus a few in
// flight, never the segments played or skipped by a seek.
TEST_F(HlsReader, TemporaryFolderStaysWithinTheBufferingWindow) {
    // The vod stream's segments over and over (cheap: four files on the server).
    const std::string vod = fulgortest::readFile(www("/vod/index.m3u8"));
    std::vector<std::string> entries;  // "#EXTINF:...\n../vod/sN.ts\n"
    for (size_t at = vod.find("#EXTINF"); at != std::string::npos; at = vod.find("#EXTINF", at + 1)) {
        const size_t uri = vod.find('\n', at) + 1;
        entries.push_back(vod.substr(at, uri - at) + "../vod/" + vod.substr(uri, vod.find('\n', uri) - uri) + "\n");
    }
    // The first four segments last 1.002667 s each (the fifth holds what is left).
    ASSERT_GE(entries.size(), 4u);
    std::string longText = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (int i = 0; i < 10000; i++) longText += entries[size_t(i) % 4];
    longText += "#EXT-X-ENDLIST\n";
    writeText(www("/bad/long.m3u8"), longText);

    bool automatic = true;
    int32_t maximumFailures = 100;
    for (int32_t buffering : {2, 10}) {
        SCOPED_TRACE(buffering);
        ASSERT_TRUE(eventually([] { return streamtest::filesInTemporaryFolder() == 0; }, 20s));
        // Segments of about a second: the window's segments, the one being played, and a download
        // in flight with its unpacked copy.
        const int bound = buffering + 4;
        hlsreader reader(&automatic, &maximumFailures, &buffering, nullptr);
        ASSERT_EQ(reader.open(url("/bad/long.m3u8").c_str(), 0, false, 0, 0), 0);
        EXPECT_NEAR(reader.getDurationSeconds(), 10026.67, 0.01);
        std::vector<short> output((4096 + 4096) * 2);
        int64_t played = 0;
        int most = 0;
        bool seeked = false;
        const bool done = eventually(
            [&] {
                const int got = reader.decodeAudio(output.data(), 4096);
                most = std::max(most, streamtest::filesInTemporaryFolder());
                if (got > 0) played += got;
                if (!seeked && played >= 15 * kRate) {
                    // Forward past everything downloaded: what lies between is skipped.
                    seeked = true;
                    EXPECT_NE(reader.seek(5000 * kRate, false), hlsreader::kNoPosition);
                }
                if (got < 0) std::this_thread::sleep_for(1ms);
                return played >= 30 * kRate;
            },
            60s);
        ASSERT_TRUE(done);
        RecordProperty("most files with " + std::to_string(buffering) + " s", most);
        EXPECT_LE(most, bound) << "files in the temporary folder at most";
        EXPECT_GE(reader.getPositionFrames(), 5000 * kRate);
    }
}

}  // namespace
