/*
 * Drives a player block by block on the calling thread and measures the audio it renders. The
 * waits for opening and buffering render into scratch memory, so only the blocks of block() and
 * run() land in the recording. A test opens a source, renders, then hands the recording to the
 * free functions, which find click onsets, sample steps or encoded frame numbers. Both waits share
 * one time limit, so a stalled source fails the call instead of hanging the test.
 */
#include "PlayerRenderHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "player/AudiopointerList.h"
#include "player/playerProcess.h"
#include "support/Extremes.h"

namespace playertest {

namespace {
constexpr auto openLimit = std::chrono::seconds(10);
}  // namespace

renderHarness::renderHarness(const harnessOptions& o)
    : player(o.outputRate, o.cachePoints, o.bufferSeconds, o.negativeSeconds, o.minStretchRate, o.maxStretchRate,
             false) {}

Fulgor::processorInternals* renderHarness::internals() { return player.shared->status.process->internals; }

bool renderHarness::block(uint32_t frames, float volume) {
    const size_t at = rendered.size();
    // Grow first and take the pointer afterwards, because resize may move the storage; 512 frames
    // add 1024 floats.
    rendered.resize(at + size_t(frames) * 2, 0.0f);
    const bool wrote = player.processStereo(rendered.data() + at, false, frames, volume);
    if (!wrote) std::fill(rendered.begin() + std::ptrdiff_t(at), rendered.end(), 0.0f);
    blockWritten.push_back(wrote);
    return wrote;
}

// Only whole blocks are rendered, so the count rounds up: 1000 frames in blocks of 512 become
// 1024.
void renderHarness::run(int64_t frames, uint32_t blockFrames) {
    for (int64_t done = 0; done < frames; done += blockFrames) block(blockFrames);
}

bool renderHarness::runUntilOpened(bool sleep) {
    const auto deadline = std::chrono::steady_clock::now() + openLimit;
    std::vector<float> scratch(1024);
    while (std::chrono::steady_clock::now() < deadline) {
        (void)player.processStereo(scratch.data(), false, 512, 1.0f);
        const int32_t event = player.getLatestEvent();
        if (event == 10) return true;
        if (event == 2) return false;
        if (sleep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool renderHarness::openPcm(const std::vector<int16_t>& pcm, uint32_t rate) {
    player.openPCM16AudioInMemory(const_cast<int16_t*>(pcm.data()), rate, static_cast<uint32_t>(pcm.size() / 2));
    return runUntilOpened(false);
}

bool renderHarness::openPath(const std::string& path) {
    player.open(path.c_str());
    return runUntilOpened(true);
}

bool renderHarness::runUntilBuffered(uint32_t blockFrames) {
    Fulgor::processorInternals* in = internals();
    const auto deadline = std::chrono::steady_clock::now() + openLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<float> scratch(size_t(blockFrames) * 2);
        (void)player.processStereo(scratch.data(), false, blockFrames, 1.0f);
        Fulgor::AudiopointerList* list = in->readList;
        // The list must start at or before the read position and reach more than 4096 frames past
        // it: at position 10000 its end must lie beyond 14096.
        const bool holds = list->getLengthFrames() > 0 && list->getPositionFrames() <= in->readPositionFrame &&
                           list->getNextPositionFrames() > in->readPositionFrame + 4096;
        if (holds && !player.isWaitingForBuffering()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int32_t decodedFrame(const float* frame) {
    const auto left = static_cast<int16_t>(std::lrint(frame[0] * 32767.0f));
    const auto right = static_cast<int32_t>(std::lrint(frame[1] * 32767.0f));
    // Left fills the low 16 bits, right the high ones. The unsigned cast keeps a negative left
    // sample's sign out of the upper half: left -1 and right 1 give 65535 + 65536 = 131071.
    return static_cast<int32_t>(static_cast<uint16_t>(left)) | (right << 16);
}

std::vector<int16_t> sinePcm(double frequency, double amplitude, uint32_t rate, double seconds) {
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; i++) {
        const auto v = static_cast<int16_t>(std::lrint(amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * double(i) / rate)));
        pcm[2 * i] = pcm[2 * i + 1] = v;
    }
    return pcm;
}

std::vector<int64_t> clickOnsets(const std::vector<float>& interleaved, double rate, float threshold) {
    std::vector<int64_t> found;
    int64_t quiet = 0;
    const auto quietNeeded = static_cast<int64_t>(rate / 50);
    for (int64_t i = 0; i < int64_t(interleaved.size() / 2); i++) {
        if (std::fabs(interleaved[size_t(i) * 2]) <= threshold) {
            quiet++;
            continue;
        }
        // At 44100 Hz this takes 882 quiet frames, so a tone's short dips through zero inside a
        // click start no new onset. A click in the first 20 ms is not reported.
        if (quiet >= quietNeeded) found.push_back(i);
        quiet = 0;
    }
    return found;
}

float largestStep(const std::vector<float>& interleaved, int64_t from, int64_t to) {
    fulgortest::extremes steps;
    // Each step looks one frame back, so frame 0 has none; `to` must not exceed the frame count.
    for (int64_t i = std::max<int64_t>(from, 1); i < to; i++)
        for (int c = 0; c < 2; c++)
            steps.add(std::fabs(interleaved[size_t(i) * 2 + size_t(c)] - interleaved[size_t(i - 1) * 2 + size_t(c)]));
    return static_cast<float>(steps.largest());
}

}  // namespace playertest
