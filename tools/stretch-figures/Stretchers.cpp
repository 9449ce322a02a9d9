// see Stretchers.h
#include "Stretchers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "player/AudiopointerList.h"
#include "stretch/PoolInput.h"
#include "stretch/TimeStretching.h"
#include "support/FloatWav.h"

namespace figures {

namespace {

// No sample rate is requested, so the frames keep the file's own. The result is empty when ffmpeg
// delivers nothing.
std::vector<float> readWithFfmpeg(const std::string& path) {
    std::vector<float> out;
    const std::string command = "ffmpeg -v error -i '" + path + "' -ac 2 -f f32le -";
    if (FILE* p = popen(command.c_str(), "r")) {
        float buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, sizeof(float), 4096, p)) > 0) out.insert(out.end(), buffer, buffer + got);
        pclose(p);
    }
    return out;
}

// Reads kBlockFrames stereo frames from `frames`, which the caller must have available. If the
// copy into the pool fails, the block is skipped and nothing is processed.
void feedBlock(Fulgor::TimeStretching& ts, const float* frames, int64_t position) {
    Fulgor::AudiopointerlistElement element{};
    if (!Fulgor::copyStereoIntoPoolElement(frames, kBlockFrames, element)) return;
    element.positionFrames = static_cast<int32_t>(position);
    element.lengthSamples = float(kBlockFrames);
    ts.advancedProcess(&element);
}

}  // namespace

std::vector<float> stretchOurs(const Material& m, float rate, int cents) {
    Fulgor::TimeStretching ts(static_cast<unsigned int>(m.samplerate), 0.5f);
    ts.rate = rate;
    ts.pitchShiftCents = cents;
    std::vector<float> padded = m.stereo;
    padded.resize(padded.size() + 2 * 16384 + 2 * kBlockFrames, 0.0f);  // flushes the analysis window
    // Counted in frames, while `out` holds two samples for each: 441000 input frames at rate 1.25
    // give 352800 wanted frames.
    const size_t wanted = size_t(std::lround(double(m.frames()) / double(rate)));
    std::vector<float> out, block;
    for (size_t pos = 0; pos + kBlockFrames <= padded.size() / 2 && out.size() < 2 * wanted; pos += kBlockFrames) {
        feedBlock(ts, padded.data() + 2 * pos, int64_t(pos));
        const int ready = ts.getOutputLengthFrames();
        block.resize(2 * size_t(ready));
        if (ready > 0 && ts.getOutput(block.data(), ready)) out.insert(out.end(), block.begin(), block.end());
    }
    // Trims what the last block delivered beyond the wanted length, or fills with silence if the
    // padded input ran out first.
    out.resize(2 * wanted, 0.0f);
    return out;
}

std::vector<float> stretchRubberband(const Material& m, float rate, int cents, const std::string& directory) {
    const std::string in = directory + "/in.wav", out = directory + "/out.wav";
    if (!fulgortest::writeFloatWav(in, m.stereo, m.samplerate)) return {};
    // An output left by an earlier run must not be taken for this one's.
    std::remove(out.c_str());
    char command[512];
    // The tool takes a duration factor and semitones: rate 1.25 becomes 0.8, and 150 cents become
    // 1.5.
    std::snprintf(command, sizeof command, "rubberband -q -t %.8f -p %.4f '%s' '%s' > /dev/null 2>&1",
                  1.0 / double(rate), cents / 100.0, in.c_str(), out.c_str());
    if (std::system(command) != 0) return {};
    std::vector<float> y = readWithFfmpeg(out);
    // Brings the result to the length stretchOurs returns for the same material and rate, so the
    // two can be measured over the same frames.
    y.resize(2 * size_t(std::lround(double(m.frames()) / double(rate))), 0.0f);
    return y;
}

}  // namespace figures
