// The player node plays "http://" files and "hls://" streams through tonweave-host, as a host
// runs it: the output is the local file's output (after the longer open), and an HLS stream's
// output is ffmpeg's decode of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "WavFile.h"
#include "net/http/HttpTestServers.h"
#include "net/stream/StreamTestSupport.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"
#include "support/Requirements.h"
#include "support/TimingJudge.h"
#include "support/ToolThreads.h"

namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 3.0;
constexpr double kToolSpeedup = 8.0;  // the tool's pace for a chain that starts with a player (NodeChain.h)

httptest::NginxServer& nginx() {
    static auto* server = new httptest::NginxServer(300);
    return *server;
}

class StreamingHost : public ::testing::Test {
protected:
    void SetUp() override {
        FULGOR_REQUIRE_TOOLS("ffmpeg");
        FULGOR_REQUIRE(nginx().running(), "nginx did not start");
        dir = fulgortest::makeTempDir("streaming-host");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) (void)fulgortest::runCommand("rm -rf '" + dir + "'");
    }

    // Runs the host with a player of `path` for kSeconds at 48000 Hz; the left channel as 16-bit.
    // What the machine did to the tool's threads meanwhile is in lastRun.
    std::vector<int16_t> play(const std::string& path, const std::string& name) {
        const std::string out = dir + "/" + name + ".wav";
        // The node's temporary folder is the host's, from TMPDIR: one of this test's own.
        const std::string command = "env TMPDIR='" + dir + "' " TONWEAVE_HOST_PATH " process --seconds " +
                                    std::to_string(kSeconds) + " --rate 48000 - " + out +
                                    " AdvancedAudioPlayer:path=" + path + " >" + dir + "/log 2>&1";
        lastRun = fulgortest::runWatched(command);
        EXPECT_EQ(lastRun.exitCode, 0) << fulgortest::readFile(dir + "/log");
        tonweavehost::WavAudio audio;
        std::string error;
        EXPECT_TRUE(tonweavehost::readWav(out, audio, error)) << error;
        std::vector<int16_t> left;
        if (audio.channels.empty()) return left;
        for (float v : audio.channels[0])
            left.push_back(static_cast<int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L)));
        return left;
    }

    std::string dir;
    fulgortest::watchedRun lastRun;
};

// The tool renders its kSeconds of output at kToolSpeedup times real time, so a stream must open,
// sound and keep ahead of the blocks within that share of it in wall time. A run that did not
// (it sounded too late or not at all, or a block went out before its audio was read), while a
// thread of the tool waited for a processor for half of that time, is counted apart (the
// machine's); otherwise it is the code's. (Page faults that read storage are told, not counted:
// loading the tool reads some.)
fulgortest::runAccount playAccount(bool playedAsExpected, const fulgortest::watchedRun& run) {
    fulgortest::runAccount account;
    const double wallBudgetMs = 1000.0 * kSeconds / kToolSpeedup;
    const bool covered = run.longestWaitMs >= 0.5 * wallBudgetMs;
    account.why = run.describe();
    if (!playedAsExpected && covered) {
        account.countedApart = 1;
        account.unjudgeable = true;
    } else {
        account.judged = 1;
    }
    return account;
}

long firstSound(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); i++) {
        if (samples[i] != 0) return long(i);
    }
    return -1;
}

// The worst block SNR of ours against the reference, ours[i + lag] against reference[i].
double worstSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, long lag, size_t from) {
    std::vector<int16_t> shifted(ours.begin() + std::max(lag, 0L), ours.end());
    std::vector<int16_t> ref(reference.begin() + std::max(-lag, 0L), reference.end());
    double worst = 1e9;
    for (const auto& block : fulgortest::compareBlocks(shifted, ref, 2048, from / 2048 + 1, 100.0))
        worst = std::min(worst, block.snrDb);
    return worst;
}

TEST_F(StreamingHost, PlaysAnMp3OverHttpLikeTheLocalFile) {
    const std::string mp3 = nginx().wwwDir() + "/song.mp3";
    ASSERT_TRUE(streamtest::ffmpeg(streamtest::glideInput(4, 48000) + " -c:a libmp3lame -b:a 160k " + mp3));
    fulgortest::judgeByMeasuredDelays("mp3 over http", [&] {
        const std::vector<int16_t> local = play(mp3, "local");
        const fulgortest::watchedRun localRun = lastRun;
        const std::vector<int16_t> remote = play(nginx().httpUrl("/song.mp3"), "remote");
        const long localStart = firstSound(local);
        const long remoteStart = firstSound(remote);
        // Both must sound with at least a second of output left to compare.
        const long enough = long(local.size()) - kRate;
        const bool inTime = localStart >= 0 && localStart < enough && remoteStart >= 0 && remoteStart < enough;
        const long lag = remoteStart - localStart;
        const double snr = inTime ? worstSnr(remote, local, lag, size_t(localStart) + 4096) : 0.0;
        const bool alike = inTime && snr > 90.0;
        fulgortest::runAccount account = playAccount(alike, localRun);
        const fulgortest::runAccount remoteAccount = playAccount(alike, lastRun);
        account.judged += remoteAccount.judged;
        account.countedApart += remoteAccount.countedApart;
        account.unjudgeable = account.unjudgeable || remoteAccount.unjudgeable;
        account.why = "local: " + account.why + "; remote: " + remoteAccount.why;
        const fulgortest::paceChecks played;
        EXPECT_TRUE(inTime) << "the local file sounds from frame " << localStart << ", the downloaded one from " << remoteStart;
        if (inTime) {
            EXPECT_GT(snr, 90.0) << "lag " << lag;
        }
        return account;
    });
}

TEST_F(StreamingHost, PlaysAnHlsStreamLikeFfmpegDecodesIt) {
    const std::string folder = nginx().wwwDir() + "/hls";
    (void)fulgortest::runCommand("mkdir -p '" + folder + "'");
    ASSERT_TRUE(streamtest::ffmpeg(streamtest::glideInput(5, kRate) +
                                   " -c:a aac -b:a 128k -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename " +
                                   folder + "/s%d.ts " + folder + "/index.m3u8"));
    const std::string raw = dir + "/ref.raw";
    ASSERT_TRUE(streamtest::ffmpeg("-i " + nginx().httpUrl("/hls/index.m3u8") + " -ac 2 -f s16le " + raw));
    const std::vector<int16_t> reference = fulgortest::extractChannel(fulgortest::readPcm16(raw), 2, 0);
    fulgortest::judgeByMeasuredDelays("hls", [&] {
        const std::vector<int16_t> played = play("hls://" + nginx().httpUrl("/hls/index.m3u8"), "hls");
        // The reader mutes the decoder's first 2112 frames: the first sound is reference frame
        // 2112. The stream must sound with at least a second of output left to compare.
        const long start = firstSound(played);
        const bool inTime = start > 0 && start < long(played.size()) - kRate;
        double best = -1e9;
        long bestLag = 0;
        for (long lag = start - 2112 - 2; inTime && lag <= start - 2112 + 2; lag++) {
            const double snr = worstSnr(played, reference, lag, size_t(start) + 8192);
            if (snr > best) best = snr, bestLag = lag;
        }
        const fulgortest::runAccount account = playAccount(inTime && best > 50.0, lastRun);
        const fulgortest::paceChecks sounds;
        EXPECT_TRUE(inTime) << "the stream sounds from frame " << start;
        if (inTime) {
            EXPECT_GT(best, 50.0) << "lag " << bestLag;
        }
        return account;
    });
}

}  // namespace
