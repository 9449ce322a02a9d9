#pragma once
// Shared portions of the streaming tests: the player's temporary folder for this test process,
// media made with ffmpeg at test time, and decoders read to their end.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Fulgor {
class Decoder;
}

namespace streamtest {

// Sets the player's temporary folder to a private folder of this process (once) and returns
// the folder the downloads land in ("<dir>/FulgorAAP/").
std::string temporaryFolder();
// Regular files in the temporary folder.
int filesInTemporaryFolder();

// Runs ffmpeg quietly with these arguments; true on success.
bool ffmpeg(const std::string& arguments);
// lavfi input arguments of a test signal: two glides, a different one per channel, so that any
// misalignment shows block by block.
std::string glideInput(double seconds, int samplerate);

struct DecodeRun {
    std::vector<int16_t> samples;  // interleaved stereo
    int lastResult = 0;            // 0 at the end, else what stopped the run
    bool timedOut = false;
};

// Decodes until the decoder reports the end (retrying while it answers -1), at most maxFrames
// frames, within the time limit.
DecodeRun decodeToEnd(Fulgor::Decoder& decoder, int64_t maxFrames,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Opens a path with Decoder::open, retrying while it answers 7 (not enough data yet).
int openWhenReady(Fulgor::Decoder& decoder, const std::string& path,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

}  // namespace streamtest
