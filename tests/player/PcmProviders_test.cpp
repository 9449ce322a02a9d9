// The player's PCM providers: the memory pair and the threaded pair (with and without threads)
// read the position-encoding fixture sample-exact at any start; the threaded pair's open job
// (short sources, silence scans, stems metadata, closing), and decoded files read through the
// providers against the fulgor-decode tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>
#include <utility>
#include <vector>

#include "PlayerTestSupport.h"
#include "decoder/AudioInMemory.h"
#include "player/AudiobufferPool.h"
#include "player/memoryPcmProvider.h"
#include "player/threadedPcmProvider.h"
#include "support/PcmCompare.h"
#include "support/Eventually.h"
#include "support/TestData.h"
#include "support/ThreadInfo.h"
#include "support/Requirements.h"

using namespace Fulgor;
using playertest::firstMisplacedFrame;
using playertest::positionPcm;

namespace {

constexpr int32_t fixtureFrames = 200000;

// A raw PCM in-memory object holding a copy of the samples; its path.
std::string memoryPath(const std::vector<int16_t>& samples, unsigned samplerate, void** header = nullptr) {
    void* memory = AudioInMemory::create(0, samplerate, unsigned(samples.size() / 2), true);
    void* copy = std::malloc(samples.size() * 2);
    std::memcpy(copy, samples.data(), samples.size() * 2);
    AudioInMemory::append(memory, copy, unsigned(samples.size() / 2));
    if (header != nullptr) *header = memory;
    return "memory://raw_pcm_16." + std::to_string(reinterpret_cast<uintptr_t>(memory));
}

void openPair(pcmProviderPair* pair, const std::string& path, bool silenceStart = false, bool silenceEnd = false,
              bool stems = false) {
    pair->openSettings.isHLS = false;
    pair->openSettings.detectSilenceAtStart = silenceStart;
    pair->openSettings.detectSilenceAtEnd = silenceEnd;
    pair->openSettings.stems = stems;
    pair->openSettings.hlsBufferingSeconds = 86400;
    pair->open(path.c_str(), nullptr);
    ASSERT_TRUE(playertest::waitForOpen(pair));
}

struct readCase {
    int32_t start;
    int32_t frames;
};
// Starts at the beginning, inside, across the end and before the start (silence for the
// negative frames in the threaded pair).
constexpr readCase readCases[] = {{0, 1000}, {4096, 4096}, {123457, 777}, {fixtureFrames - 500, 500}, {77, 1}};

// Every read lands sample-exact where it was asked.
void expectExactReads(pcmProvider* provider, const char* kind) {
    for (const readCase& c : readCases) {
        SCOPED_TRACE(std::string(kind) + " start " + std::to_string(c.start));
        const playertest::readResult r = playertest::readFrames(provider, c.start, c.frames);
        ASSERT_TRUE(r.answered);
        ASSERT_TRUE(r.hasAudio);
        const int32_t got = int32_t(r.samples.size() / 2);
        ASSERT_GE(got, std::min(c.frames, fixtureFrames - c.start));
        EXPECT_EQ(r.positionFrames, c.start);
        EXPECT_EQ(firstMisplacedFrame(r.samples.data(), got, r.positionFrames), -1);
        EXPECT_EQ(r.positionAfterFrames, r.positionFrames + got);
    }
}

std::vector<int16_t> readAll(pcmProvider* provider, int32_t chunk, int32_t limitFrames) {
    std::vector<int16_t> all;
    int32_t start = 0;
    for (int guard = 0; guard < 100000 && int32_t(all.size() / 2) < limitFrames; guard++) {
        const playertest::readResult r = playertest::readFrames(provider, start, chunk);
        if (!r.answered || !r.hasAudio) break;
        all.insert(all.end(), r.samples.begin(), r.samples.end());
        start = readThreadInput::noSeek;  // continue where the provider stands
    }
    return all;
}

}  // namespace

TEST(MemoryProvider, ReadsEveryStartSampleExact) {
    memoryPcmProviderPair pair;
    void* header = nullptr;
    openPair(&pair, memoryPath(positionPcm(fixtureFrames), 44100, &header));
    EXPECT_EQ(pair.openOutput.errorCode, 0);
    EXPECT_EQ(pair.openOutput.samplerate, 44100u);
    EXPECT_EQ(pair.openOutput.durationFrames, fixtureFrames);
    EXPECT_EQ(pair.openOutput.framesPerChunk, 4096);
    EXPECT_DOUBLE_EQ(pair.openOutput.durationSeconds, fixtureFrames / 44100.0);
    expectExactReads(pair.readProvider, "read");
    expectExactReads(pair.shadowProvider, "shadow");

    // A start beyond the frames present leaves the reader where it stands.
    playertest::readResult r = playertest::readFrames(pair.readProvider, 1000, 10);
    r = playertest::readFrames(pair.readProvider, fixtureFrames + 5000, 10);
    ASSERT_TRUE(r.hasAudio);
    EXPECT_EQ(r.positionFrames, 1010);

    // A request that is not renewed is performed again by every poll: the same frames.
    ASSERT_TRUE(pair.readProvider->startRequest());
    pair.readProvider->request.startFrame = 3000;
    pair.readProvider->request.numberOfFrames = 64;
    pair.readProvider->sendRequest();
    for (int poll = 0; poll < 3; poll++) {
        ASSERT_TRUE(pair.readProvider->hasResponse());
        EXPECT_EQ(pair.readProvider->response.element.positionFrames, 3000);
        pair.readProvider->finishResponse();
    }
    pair.readProvider->cancelRequest();
    EXPECT_FALSE(pair.readProvider->hasResponse());

    // Closing gives the in-memory audio up.
    pair.close();
    EXPECT_EQ(pair.openOutput.errorCode, 0);
    unsigned rate = 0;
    EXPECT_FALSE(AudioInMemory::samplerateIfLive(header, &rate));
    r = playertest::readFrames(pair.readProvider, 0, 100);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.hasAudio);
}

TEST(MemoryProvider, RefusedPathsAndSilenceScans) {
    memoryPcmProviderPair pair;
    openPair(&pair, "memory://raw_pcm_16.12345");
    EXPECT_EQ(pair.openOutput.errorCode, 1001);
    openPair(&pair, "memory://raw_pcm_16.");
    EXPECT_EQ(pair.openOutput.errorCode, 1001);

    // Silent for 4410 frames (100 ms at 44100 Hz), then loud; quiet again from frame 30000 on.
    std::vector<int16_t> samples(40000 * 2, 0);
    for (size_t i = 4410 * 2; i < 30000 * 2; i++) samples[i] = (i & 2) ? 9000 : -9000;
    samples[29000 * 2] = 5000;  // loud for the start scan, not for the end scan
    openPair(&pair, memoryPath(samples, 44100), true, true);
    EXPECT_EQ(pair.openOutput.errorCode, 0);
    EXPECT_DOUBLE_EQ(pair.openOutput.audioStartMs, 100.0);
    EXPECT_DOUBLE_EQ(pair.openOutput.audioEndMs, 29999 * 1000.0 / 44100);

    // Nothing loud within the scan: no start offset.
    openPair(&pair, memoryPath(std::vector<int16_t>(8000 * 2, 3), 44100), true, true);
    EXPECT_DOUBLE_EQ(pair.openOutput.audioStartMs, 0.0);
    EXPECT_DOUBLE_EQ(pair.openOutput.audioEndMs, 0.0);
}

class ThreadedProvider : public ::testing::TestWithParam<bool> {};

TEST_P(ThreadedProvider, ReadsTheFixtureLikeTheMemoryProvider) {
    const bool synchronous = GetParam();
    const std::string dir = fulgortest::makeTempDir("provider");
    const std::vector<int16_t> fixture = positionPcm(fixtureFrames);
    const std::string wav = playertest::writeWav(dir, "fixture.wav", fixture);
    auto* pair = new threadedPcmProviderPair(synchronous);
    openPair(pair, wav);
    EXPECT_EQ(pair->openOutput.errorCode, 0);
    EXPECT_EQ(pair->openOutput.samplerate, 44100u);
    EXPECT_EQ(pair->openOutput.durationFrames, fixtureFrames);
    expectExactReads(pair->readProvider, "read");
    expectExactReads(pair->shadowProvider, "shadow");

    // The same audio as the memory provider, read in one pass.
    memoryPcmProviderPair memory;
    openPair(&memory, memoryPath(fixture, 44100));
    EXPECT_EQ(readAll(pair->readProvider, 3000, fixtureFrames), readAll(memory.readProvider, 3000, fixtureFrames));

    // A seek without frames answers without audio and reports where the decoder stands.
    playertest::readResult r = playertest::readFrames(pair->readProvider, 5000, 0);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.hasAudio);
    r = playertest::readFrames(pair->readProvider, readThreadInput::noSeek, 10);
    EXPECT_LE(r.positionFrames, 5000);
    EXPECT_EQ(firstMisplacedFrame(r.samples.data(), int32_t(r.samples.size() / 2), r.positionFrames), -1);

    // Closed: answers without audio, with the buffered range and rate at 0.
    pair->close();
    ASSERT_TRUE(playertest::waitForOpen(pair));
    EXPECT_EQ(pair->openOutput.errorCode, 0);
    r = playertest::readFrames(pair->readProvider, 0, 100);
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.hasAudio);
    EXPECT_EQ(pair->readProvider->response.bufferedEndPercent, 0.0f);
    pair->retire();
}

TEST_P(ThreadedProvider, ShortSourcesAndFailures) {
    const std::string dir = fulgortest::makeTempDir("provider-short");
    auto* pair = new threadedPcmProviderPair(GetParam());
    openPair(pair, playertest::writeWav(dir, "511.wav", positionPcm(511)));
    EXPECT_EQ(pair->openOutput.errorCode, 2000);
    openPair(pair, playertest::writeWav(dir, "512.wav", positionPcm(512)));
    EXPECT_EQ(pair->openOutput.errorCode, 0);
    EXPECT_EQ(pair->openOutput.durationFrames, 512);
    openPair(pair, dir + "/missing.wav");
    EXPECT_EQ(pair->openOutput.errorCode, 1006);
    // A new open after a failure serves again.
    openPair(pair, playertest::writeWav(dir, "ok.wav", positionPcm(4000)));
    const playertest::readResult r = playertest::readFrames(pair->readProvider, 100, 50);
    EXPECT_TRUE(r.hasAudio);
    EXPECT_EQ(firstMisplacedFrame(r.samples.data(), 50, 100), -1);
    pair->retire();
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreadedProvider, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Synchronous" : "Threads"; });

TEST(ThreadedProviderOpen, HlsOpenEndsOnTheReadSide) {
    auto* pair = new threadedPcmProviderPair(true);
    pair->openSettings.isHLS = true;
    pair->open("http://127.0.0.1:9/stream.m3u8", nullptr);
    EXPECT_EQ(pair->openState.load(), openStates::readPosted);
    pair->readIteration();  // the read side opens, fails (no HLS here) and ends the open itself
    EXPECT_EQ(pair->openState.load(), openStates::none);
    EXPECT_NE(pair->openOutput.errorCode, 0);
    EXPECT_EQ(pair->shadowSide()->internals->decoders, nullptr);
    pair->retire();
}

TEST(ThreadedProviderOpen, StemsMetadata) {
    FULGOR_REQUIRE_TOOLS("ffmpeg", "sox");
    const std::string dir = fulgortest::makeTempDir("provider-stems");
    std::string inputs, maps;
    for (int t = 0; t < 5; t++) {
        const std::string wav = dir + "/t" + std::to_string(t) + ".wav";
        ASSERT_EQ(0, fulgortest::runCommand("sox -n -r 44100 -c 2 " + wav + " synth 0.5 sine " +
                                            std::to_string(300 + 200 * t) + " gain -8"));
        inputs += " -i " + wav;
        maps += " -map " + std::to_string(t) + ":a";
    }
    const std::string plain = dir + "/plain.m4a";
    ASSERT_EQ(0, fulgortest::runCommand("ffmpeg -v error -y" + inputs + maps + " -c:a aac -b:a 96k " + plain));
    const std::string longName(200, 'n'), longColor(40, 'c');
    struct stemsCase {
        const char* tag;
        std::string json;
    };
    const stemsCase cases[] = {
        {"four", R"({"mastering_dsp":{"compressor":{"enabled":true,"ratio":"4","threshold":-6,"dry_wet":50,"attack":0.01},)"
                 R"("limiter":{"enabled":true,"ceiling":-0.3,"release":0.2}},"stems":[{"name":")" + longName +
                     R"(","color":")" + longColor + R"("},{"name":"bass","color":"#00FF00"},{"name":"synth"},)"
                     R"({"name":"vocals","color":"#FFFF00"}]})"},
        {"disabled", R"({"mastering_dsp":{"compressor":{"enabled":false,"ratio":8}},"stems":[{},{},{},{}]})"},
        {"three", R"({"mastering_dsp":{"compressor":{"enabled":true}},"stems":[{"name":"a"},{"name":"b"},{"name":"c"}]})"},
    };
    auto* pair = new threadedPcmProviderPair(false);
    for (const stemsCase& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string json = dir + "/" + c.tag + ".json", stems = dir + "/" + c.tag + ".m4a";
        FILE* f = std::fopen(json.c_str(), "wb");
        std::fwrite(c.json.data(), 1, c.json.size(), f);
        std::fclose(f);
        ASSERT_EQ(0, fulgortest::runCommand("/usr/bin/python3 " + fulgortest::sourceDir() + "/tests/aac/make_stems.py " +
                                            plain + " " + json + " " + stems));
        openPair(pair, stems, false, false, true);
        const readThreadOpenOutput& out = pair->openOutput;
        ASSERT_EQ(out.errorCode, 0);
        const bool four = std::string(c.tag) != "three";
        EXPECT_EQ(out.hasStems, four);
        EXPECT_EQ(pair->readSide()->internals->decoderCount, four ? 4 : 1);
        if (std::string(c.tag) == "four") {
            EXPECT_EQ(std::string(out.stemNames[0]), longName.substr(0, 127));
            EXPECT_EQ(std::string(out.stemColors[0]), longColor.substr(0, 31));
            EXPECT_EQ(std::string(out.stemNames[3]), "vocals");
            EXPECT_EQ(std::string(out.stemColors[2]), "");
            EXPECT_TRUE(out.compressorEnabled);
            EXPECT_FLOAT_EQ(out.compressorRatio, 1.5f);  // given as text: the default stays
            EXPECT_FLOAT_EQ(out.compressorThreshold, -6.0f);
            EXPECT_FLOAT_EQ(out.compressorDryWet, 50.0f);
            EXPECT_FLOAT_EQ(out.compressorAttack, 0.01f);
            EXPECT_TRUE(out.limiterEnabled);
            EXPECT_FLOAT_EQ(out.limiterCeiling, -0.3f);
            EXPECT_FLOAT_EQ(out.limiterRelease, 0.2f);
            // One buffer per stem, each the length of the first.
            ASSERT_TRUE(pair->readProvider->startRequest());
            pair->readProvider->request.startFrame = 0;
            pair->readProvider->request.numberOfFrames = 4096;
            pair->readProvider->sendRequest();
            ASSERT_TRUE(playertest::waitForResponse(pair->readProvider));
            for (void* buffer : pair->readProvider->response.element.buffers) EXPECT_NE(buffer, nullptr);
            pair->readProvider->finishResponse();
        } else {
            EXPECT_FALSE(out.compressorEnabled);
            EXPECT_FLOAT_EQ(out.compressorRatio, 1.5f);
            EXPECT_FLOAT_EQ(out.compressorAttack, 0.003f);
            EXPECT_FLOAT_EQ(out.compressorRelease, 0.3f);
            EXPECT_FLOAT_EQ(out.compressorHpCutoff, 1.0f);
            EXPECT_EQ(out.stemNames[0][0], 0);
        }
    }
    pair->retire();
}

// Each format opens through the decoder on the reading thread and reads exactly what the
// fulgor-decode tool decodes from the same file.
TEST(ThreadedProviderFiles, ReadTheSameFramesAsTheDecodeTool) {
    const std::string dir = fulgortest::makeTempDir("provider-files");
    const char* build = std::getenv("FULGOR_BUILD_DIR");
    const std::string tool = std::string(build != nullptr ? build : ".") + "/tools/fulgor-decode/fulgor-decode";
    const std::string files[] = {
        fulgortest::testDataPath("mp3-iso/l3-compl.bit"),
        fulgortest::testDataPath("aac-iso/al04_44.mp4"),
        playertest::writeWav(dir, "pcm.wav", positionPcm(90000), 48000),
    };
    auto* pair = new threadedPcmProviderPair(false);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(0, fulgortest::runCommand(tool + " " + file + " " + dir + "/ref.raw > /dev/null"));
        const std::vector<int16_t> reference = fulgortest::readPcm16(dir + "/ref.raw");
        ASSERT_FALSE(reference.empty());
        openPair(pair, file);
        ASSERT_EQ(pair->openOutput.errorCode, 0);
        const std::vector<int16_t> ours = readAll(pair->readProvider, 5000, int32_t(reference.size() / 2));
        ASSERT_GE(ours.size(), reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), ours.begin()));
    }
    pair->retire();
}

namespace {

// What the opener's report was told: path, status and the thread that told it.
struct toldFailure {
    std::string path;
    int32_t status;
    std::thread::id thread;
};
std::mutex toldMutex;
std::vector<toldFailure> toldFailures;

void recordFailure(const char* path, int32_t status) noexcept {
    const std::lock_guard<std::mutex> lock(toldMutex);
    toldFailures.push_back({path, status, std::this_thread::get_id()});
}

std::vector<toldFailure> takeToldFailures() {
    const std::lock_guard<std::mutex> lock(toldMutex);
    return std::exchange(toldFailures, {});
}

}  // namespace

// An open that fails is told to the opener's report once, never on the audio thread: by the
// reading thread of a threaded pair, by the opening thread of the memory pair. A successful open
// and a synchronous pair (its steps run on the audio thread) tell nothing.
TEST(ProviderOpenFailures, AreToldOnceOffTheAudioThread) {
    const std::string dir = fulgortest::makeTempDir("provider-told");
    const std::string missing = dir + "/missing.wav", ok = playertest::writeWav(dir, "ok.wav", positionPcm(4000));
    takeToldFailures();

    auto* threaded = new threadedPcmProviderPair(false);
    threaded->openSettings.reportFailure = &recordFailure;
    openPair(threaded, missing);
    openPair(threaded, ok);
    std::vector<toldFailure> told = takeToldFailures();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].path, missing);
    EXPECT_EQ(told[0].status, 1006);
    EXPECT_NE(told[0].thread, std::this_thread::get_id());
    threaded->retire();

    auto* synchronous = new threadedPcmProviderPair(true);
    synchronous->openSettings.reportFailure = &recordFailure;
    openPair(synchronous, missing);
    EXPECT_EQ(synchronous->openOutput.errorCode, 1006);
    EXPECT_TRUE(takeToldFailures().empty());
    synchronous->retire();

    memoryPcmProviderPair memory;
    memory.openSettings.reportFailure = &recordFailure;
    openPair(&memory, "memory://raw_pcm_16.12345");
    told = takeToldFailures();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].path, "memory://raw_pcm_16.12345");
    EXPECT_EQ(told[0].status, 1001);
    EXPECT_EQ(told[0].thread, std::this_thread::get_id());
}

// A job stuck in a blocking open (a FIFO nobody writes) does not keep the owner from retiring
// the pair; the thread frees the pair when it ends.
TEST(ThreadedProviderLifetime, RetiringAPairWithAStuckJobReturns) {
    const std::string dir = fulgortest::makeTempDir("provider-fifo");
    const std::string fifo = dir + "/stuck.wav";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    auto* pair = new threadedPcmProviderPair(false);
    pair->open(fifo.c_str(), nullptr);
    // The job's thread is the one that blocks opening the FIFO.
    int stuck = -1;
    ASSERT_TRUE(fulgortest::eventually([&] {
        for (const fulgortest::ThreadInfo& thread : fulgortest::listThreads())
            if (fulgortest::blockedSystemCall(thread.tid) == SYS_openat) stuck = thread.tid;
        return stuck >= 0;
    }));
    EXPECT_FALSE(pair->openFinished());
    const auto start = std::chrono::steady_clock::now();
    pair->retire();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, retireWaitLimit + std::chrono::seconds(2));
    // Let the stuck open go on: it fails on the empty FIFO, sees the stop flag and ends.
    FILE* writer = std::fopen(fifo.c_str(), "wb");
    ASSERT_NE(writer, nullptr);
    std::fclose(writer);
    EXPECT_TRUE(fulgortest::eventually([&] {
        for (const fulgortest::ThreadInfo& thread : fulgortest::listThreads())
            if (thread.tid == stuck) return false;
        return true;
    }));
}
