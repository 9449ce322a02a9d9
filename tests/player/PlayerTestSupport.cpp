/*
 * Builds audio whose samples reveal their own position, and drives providers and players by
 * polling on the calling thread. A test writes the encoded frames to a WAV, reads a range back
 * through a provider's start, send, wait and finish steps, then checks that the decoded frame
 * numbers still count up. Waits sleep one millisecond between looks and report failure by return
 * value once their deadline passes.
 */
#include "PlayerTestSupport.h"

#include <cstring>

#include "decoder/DecoderTestUtil.h"
#include "player/pcmProvider.h"
#include "player/playerProcess.h"

namespace playertest {

std::vector<int16_t> positionPcm(int32_t frames) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (int32_t i = 0; i < frames; i++) {
        // Frame 70000 is stored as 4464 on the left and 1 on the right, since 65536 + 4464 =
        // 70000.
        samples[size_t(i) * 2] = static_cast<int16_t>(static_cast<uint16_t>(i & 0xFFFF));
        samples[size_t(i) * 2 + 1] = static_cast<int16_t>(i >> 16);
    }
    return samples;
}

int32_t encodedFrame(const int16_t* frame) {
    // The left sample goes through uint16_t because frame 40000 is stored as -25536; sign
    // extension would otherwise overwrite the high bits from the right sample.
    return static_cast<int32_t>(static_cast<uint16_t>(frame[0])) | (static_cast<int32_t>(frame[1]) << 16);
}

int32_t firstMisplacedFrame(const int16_t* samples, int32_t frames, int32_t firstFrame) {
    for (int32_t i = 0; i < frames; i++)
        if (encodedFrame(samples + size_t(i) * 2) != firstFrame + i) return i;
    return -1;
}

std::string writeWav(const std::string& directory, const std::string& name, const std::vector<int16_t>& samples,
                     unsigned samplerate) {
    const std::string path = directory + "/" + name;
    dectest::writeBytes(path, dectest::makeWav16(samples, samplerate));
    return path;
}

bool waitForResponse(Fulgor::pcmProvider* provider, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so an answer already there counts even with a
    // limit of zero.
    while (!provider->hasResponse()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool waitForOpen(Fulgor::pcmProviderPair* pair, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pair->openFinished()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

readResult readFrames(Fulgor::pcmProvider* provider, int32_t startFrame, int32_t frames) {
    readResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The request fields are filled only once startRequest() grants the slot; on timeout the
    // result keeps answered false.
    while (!provider->startRequest()) {
        if (std::chrono::steady_clock::now() > deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    provider->request.startFrame = startFrame;
    provider->request.numberOfFrames = frames;
    provider->sendRequest();
    result.answered = waitForResponse(provider);
    if (!result.answered) return result;
    const Fulgor::readThreadOutput& response = provider->response;
    result.hasAudio = response.hasAudio;
    result.positionAfterFrames = response.positionAfterFrames;
    if (response.hasAudio) {
        const Fulgor::AudiopointerlistElement& e = response.element;
        result.positionFrames = e.positionFrames;
        const auto* samples = static_cast<const int16_t*>(e.buffers[0]);
        // Frame indexes are doubled for stereo and lastFrame is exclusive: 100 to 612 copies 1024
        // samples. The copy must precede finishResponse(), which gives up the response.
        result.samples.assign(samples + size_t(e.firstFrame) * 2, samples + size_t(e.lastFrame) * 2);
    }
    provider->cancelRequest();  // the memory provider keeps a sent request in force otherwise
    provider->finishResponse();
    return result;
}

void serviceBlock(Fulgor::AdvancedAudioPlayer& player, uint32_t frames) {
    (void)player.shared->status.process->serviceBlockAUTHREAD(frames);
}

}  // namespace playertest
