// The player node plays "http://" files and "hls://" streams through tonweave-host, as a host
// runs it: the output is the local file's output (after the longer open), and an HLS stream's
// output is ffmpeg's decode of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "WavFile.h"
#include "net/http/HttpTestServers.h"
#include "net/stream/StreamTestSupport.h"
#include "support/PcmCompare.h"
#include "support/RealTimeThread.h"
#include "support/TestData.h"
#include "support/Requirements.h"
#include "support/TimingJudge.h"
#include "support/ToolThreads.h"

namespace {

// Where a WAV file's frames lie: its data chunk's first byte and the bytes of one frame (zeros when
// the file is no WAV). The tool writes the header first, final from the start.
struct wavLayout {
    int64_t dataOffset = 0;
    int64_t frameBytes = 0;
};

wavLayout layoutOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char riff[12];
    wavLayout layout;
    if (!file.read(riff, sizeof riff) || std::string(riff, 4) != "RIFF") return layout;
    char chunk[8];
    while (file.read(chunk, sizeof chunk)) {
        const uint32_t size = uint32_t(uint8_t(chunk[4])) | uint32_t(uint8_t(chunk[5])) << 8 |
                              uint32_t(uint8_t(chunk[6])) << 16 | uint32_t(uint8_t(chunk[7])) << 24;
        const std::string id(chunk, 4);
        if (id == "data") {
            layout.dataOffset = int64_t(file.tellg());
            return layout;
        }
        std::vector<char> body(size + (size & 1));
        if (!file.read(body.data(), std::streamsize(body.size()))) break;
        if (id == "fmt " && size >= 14) layout.frameBytes = int64_t(uint8_t(body[12]) | uint8_t(body[13]) << 8);
    }
    return {};
}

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
        // The tool's main thread renders: it asks for real-time priority, as a host's audio thread does.
        const std::string command = "env TMPDIR='" + dir + "' " + fulgortest::realTimeToolPrefix("the tool's audio thread") +
                                    TONWEAVE_HOST_PATH " process --seconds " +
                                    std::to_string(kSeconds) + " --rate 48000 - " + out +
                                    " AdvancedAudioPlayer:path=" + path + " >" + dir + "/log 2>&1";
        lastRun = fulgortest::runWatched(command, {nginx().serverPid()}, out);
        lastLayout = layoutOf(out);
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
    wavLayout lastLayout;
};

// A play's sound from its first sound up to its first gap, and its gaps: runs of kGapFrames or more
// silent frames after it first sounded (blocks that went out before their audio was read).
// Whether there were gaps depends on the pace, and so does where the sound after a gap lies
// against the reference (it depends on how the reading resumed); what it sounds like up to the
// first gap does not.
constexpr size_t kGapFrames = 32;  // the test signal never holds a sample at zero this long

struct playedSound {
    long start = -1;  // the first sounding frame of the play, or -1
    std::vector<int16_t> samples;
    int gaps = 0;
    size_t gapFrames = 0;  // all the gaps' frames
    std::vector<std::pair<size_t, size_t>> gapSpans;  // each gap's first frame and the frame after it
    size_t frames = 0;     // the whole play's
    // The play must sound before this frame: at least a second of output is left to compare.
    [[nodiscard]] long latestStart() const { return long(frames) - kRate; }
    [[nodiscard]] bool inTime() const { return start >= 0 && start < latestStart(); }
    // The frames of output that went out silent beyond what the play allows: those after the
    // latest start until it sounded (all of it when it never did) and its gaps.
    [[nodiscard]] size_t shortfallFrames() const { return lateFrames() + gapFrames; }
    [[nodiscard]] size_t lateFrames() const {
        return start < 0 ? frames : size_t(std::max(0L, start - latestStart() + 1));
    }
};

playedSound untilFirstGap(const std::vector<int16_t>& played) {
    playedSound p;
    p.frames = played.size();
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
    if (first == played.end()) return p;
    p.start = long(first - played.begin());
    for (auto at = first; at != played.end();) {
        const auto silence = std::find(at, played.end(), int16_t(0));
        const auto sound = std::find_if(silence, played.end(), [](int16_t v) { return v != 0; });
        const bool gap = size_t(sound - silence) >= kGapFrames;
        if (p.gaps == 0) p.samples.insert(p.samples.end(), at, gap ? silence : sound);
        p.gaps += gap ? 1 : 0;
        p.gapFrames += gap ? size_t(sound - silence) : 0;
        if (gap) p.gapSpans.emplace_back(size_t(silence - played.begin()), size_t(sound - played.begin()));
        at = sound;
    }
    return p;
}

// The tool's threads that a play's audio passes through on its way out: the thread that renders,
// the player's reading threads and the downloaders. (The pool's threads keep it supplied in the
// background; a play of a few seconds takes its buffers from the pool's first chunk.) The web
// server's threads count with them (ToolThreads.h).
const std::vector<std::string> kPlayPath = {"tonweave-host", "AudioPlayer Rea", "AudioPlayer Sha", "HLS downloader",
                                            "Progressive Dow"};

// The tool renders its kSeconds of output at kToolSpeedup times real time, so a stream must open,
// sound and keep ahead of the blocks within that share of it in wall time. Whether it did is the
// part of a play that depends on the pace. Each part of the output a play missed (a late first
// sound, each gap) is weighed against what the machine took from the threads on its path (the part
// of their waits for a processor that other programs took: ToolThreads.h) within the window that
// part can have come from: a late sound, from the run's start until the sound was written; a gap,
// from a look-ahead (4096 frames at the tool's pace) before it was written until its end was. The
// play is counted apart when the machine took at least as much as each part stands for in wall
// time at the tool's pace (a second of output: 1000 / kToolSpeedup ms); otherwise it is the code's.
// What the stream sounds like where it sounded does not depend on the pace and is checked in every
// run. (Page faults that read storage are told, not counted: loading the tool reads some.)
constexpr double kLookAheadMs = 1000.0 * 4096 / kRate / kToolSpeedup;

struct missedPart {
    double missedMs = 0;
    double machineMs = 0;
};

double wallMsOf(size_t frames) { return 1000.0 * double(frames) / kRate / kToolSpeedup; }

std::vector<missedPart> missedParts(const playedSound& sound, const fulgortest::watchedRun& run, const wavLayout& layout) {
    using clock = std::chrono::steady_clock;
    std::vector<missedPart> parts;
    if (run.marks.empty() || layout.frameBytes == 0) return parts;
    const auto byteOf = [&](size_t frame) { return layout.dataOffset + int64_t(frame) * layout.frameBytes; };
    const clock::time_point runStart = run.marks.front().processors.at;
    if (sound.lateFrames() > 0) {
        const clock::time_point sounded =
            sound.start < 0 ? run.marks.back().processors.at : run.whenWritten(byteOf(size_t(sound.start))).second;
        parts.push_back({wallMsOf(sound.lateFrames()), run.machineWaitOfMs(kPlayPath, runStart, sounded)});
    }
    for (const auto& [first, end] : sound.gapSpans) {
        const clock::time_point from = run.whenWritten(byteOf(first)).first -
                                       std::chrono::microseconds(int64_t(1000.0 * kLookAheadMs));
        const clock::time_point to = run.whenWritten(byteOf(end - 1)).second;
        parts.push_back({wallMsOf(end - first), run.machineWaitOfMs(kPlayPath, from, to)});
    }
    return parts;
}

fulgortest::runAccount playAccount(const playedSound& sound, const fulgortest::watchedRun& run, const wavLayout& layout) {
    fulgortest::runAccount account;
    const std::vector<missedPart> parts = missedParts(sound, run, layout);
    bool covered = !parts.empty();
    std::string figures;
    for (const missedPart& p : parts) {
        covered = covered && p.machineMs >= p.missedMs;
        char one[120];
        std::snprintf(one, sizeof one, "missed %.1f ms of output in wall time, the machine took %.1f ms of its path then; ",
                      p.missedMs, p.machineMs);
        figures += one;
    }
    account.why = figures + run.describe();
    if (covered) {
        account.countedApart = 1;
        account.unjudgeable = true;
    } else {
        account.judged = 1;
    }
    return account;
}

// The worst block SNR of ours against the reference from frame `from` of ours on, ours[i] against
// reference[i + offset].
double worstSnr(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, long offset, size_t from) {
    if (offset < 0 || size_t(offset) >= reference.size()) return -1e9;
    const std::vector<int16_t> ref(reference.begin() + offset, reference.end());
    double worst = 1e9;
    for (const auto& block : fulgortest::compareBlocks(ours, ref, 2048, from / 2048 + 1, 100.0))
        worst = std::min(worst, block.snrDb);
    return worst;
}

TEST_F(StreamingHost, PlaysAnMp3OverHttpLikeTheLocalFile) {
    const std::string mp3 = nginx().wwwDir() + "/song.mp3";
    ASSERT_TRUE(streamtest::ffmpeg(streamtest::glideInput(4, 48000) + " -c:a libmp3lame -b:a 160k " + mp3));
    fulgortest::judgeByMeasuredDelays("mp3 over http", [&] {
        const std::vector<int16_t> local = play(mp3, "local");
        const fulgortest::watchedRun localRun = lastRun;
        const wavLayout localLayout = lastLayout;
        const std::vector<int16_t> remote = play(nginx().httpUrl("/song.mp3"), "remote");
        const playedSound localSound = untilFirstGap(local), remoteSound = untilFirstGap(remote);
        const bool inTime = localSound.inTime() && remoteSound.inTime();
        const int gaps = localSound.gaps + remoteSound.gaps;
        fulgortest::runAccount account = playAccount(localSound, localRun, localLayout);
        const fulgortest::runAccount remoteAccount = playAccount(remoteSound, lastRun, lastLayout);
        account.judged += remoteAccount.judged;
        account.countedApart += remoteAccount.countedApart;
        account.unjudgeable = account.unjudgeable || remoteAccount.unjudgeable;
        account.why = "local: " + account.why + "; remote: " + remoteAccount.why;
        if (inTime) {
            EXPECT_GT(worstSnr(remoteSound.samples, localSound.samples, 0, 4096), 90.0);
        }
        const fulgortest::heldUntilJudged paceChecks;
        EXPECT_TRUE(inTime) << "the local file sounds from frame " << localSound.start << ", the downloaded one from "
                            << remoteSound.start;
        EXPECT_EQ(gaps, 0) << "silent gaps in the plays (local " << localSound.gaps << ", remote " << remoteSound.gaps << ")";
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
        const playedSound sound = untilFirstGap(played);
        // The reader mutes the decoder's first 2112 frames: the first sound is reference frame
        // 2112.
        const bool inTime = sound.inTime();
        double best = -1e9;
        long bestOffset = 0;
        for (long offset = 2112 - 2; inTime && offset <= 2112 + 2; offset++) {
            const double snr = worstSnr(sound.samples, reference, offset, 8192);
            if (snr > best) best = snr, bestOffset = offset;
        }
        const fulgortest::runAccount account = playAccount(sound, lastRun, lastLayout);
        if (inTime) {
            EXPECT_GT(best, 50.0) << "reference offset " << bestOffset;
        }
        const fulgortest::heldUntilJudged paceChecks;
        EXPECT_TRUE(inTime) << "the stream sounds from frame " << sound.start;
        EXPECT_EQ(sound.gaps, 0) << "silent gaps in the stream (" << sound.gapFrames << " frames)";
        return account;
    });
}

}  // namespace
