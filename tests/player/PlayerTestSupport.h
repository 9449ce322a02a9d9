#pragma once
// Helpers of the player tests: the position-encoding fixture, and driving providers and players
// from a test thread that stands in for the audio thread.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Fulgor {
class pcmProvider;
class pcmProviderPair;
class AdvancedAudioPlayer;
}  // namespace Fulgor

namespace playertest {

// Interleaved 16-bit stereo whose frame i holds i: left the low 16 bits, right the high bits.
std::vector<int16_t> positionPcm(int32_t frames);
// The frame index a fixture frame encodes.
int32_t encodedFrame(const int16_t* frame);
// The first frame index at which `samples` (interleaved stereo) stops counting up from
// `firstFrame`, or -1 when every frame is in place.
int32_t firstMisplacedFrame(const int16_t* samples, int32_t frames, int32_t firstFrame);

// A 16-bit stereo WAV file of the samples at the rate; returns its path.
std::string writeWav(const std::string& directory, const std::string& name, const std::vector<int16_t>& samples,
                     unsigned samplerate = 44100);

// Polls hasResponse() until it answers or the time runs out.
bool waitForResponse(Fulgor::pcmProvider* provider, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Polls openFinished().
bool waitForOpen(Fulgor::pcmProviderPair* pair, std::chrono::milliseconds limit = std::chrono::seconds(10));

struct readResult {
    bool answered = false;
    bool hasAudio = false;
    int32_t positionFrames = 0;
    int32_t positionAfterFrames = 0;
    std::vector<int16_t> samples;  // the element's frames, interleaved
};
// One request through the provider's request protocol; the response is released before return.
readResult readFrames(Fulgor::pcmProvider* provider, int32_t startFrame, int32_t frames);

// Runs service blocks (no rendering) of the player's process until `done` or the time runs out.
template <typename Done>
bool serviceUntil(Fulgor::AdvancedAudioPlayer& player, Done done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs one service block.
void serviceBlock(Fulgor::AdvancedAudioPlayer& player, uint32_t frames = 512);

}  // namespace playertest

#include <thread>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerProcess.h"

template <typename Done>
bool playertest::serviceUntil(Fulgor::AdvancedAudioPlayer& player, Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        serviceBlock(player);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
