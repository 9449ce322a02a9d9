// see AnalyzeCommand.h
#include "AnalyzeCommand.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "analysis/Analyzer.h"
#include "decoder/Decoder.h"
#include "foundation/SampleOps.h"
#include "nodes/AnalyzerNode.h"
#include "tonweave/Conversion.h"

using namespace tonweave;
using tonweave::extensions::fulgor::AnalyzerNode;

namespace tonweavehost {

namespace {

// Upper limit in frames for one block on the bus, and also the number asked of the decoder per
// call.
constexpr uint32_t kBlockFrames = 4096;
// The range of tempos searched, as the live analyzer does.
constexpr float kBpmLow = 60.0f, kBpmHigh = 200.0f;

// The decoded length in whole seconds, rounded up: the node's capacity.
int lengthSeconds(Fulgor::Decoder& decoder) {
    // The negated test sends zero, negative and NaN durations alike to 0. The limit is compared
    // before the cast, so an overlong duration does not overflow the int; 12.3 s gives 13.
    const double seconds = decoder.getDurationSeconds();
    if (!(seconds > 0.0)) return 0;
    return seconds >= double(Fulgor::Analyzer::maxLengthSeconds) ? Fulgor::Analyzer::maxLengthSeconds
                                                                    : int(std::ceil(seconds));
}

// Hands interleaved 16-bit frames to the node in bus-sized blocks.
void consumeFrames(AnalyzerNode& node, AudioBus& bus, const short* pcm, uint32_t frames, std::vector<float>& scratch) {
    // Needs room in `scratch` for 2 * kBlockFrames samples, as each block is converted there
    // before it is split into the bus's two channels.
    float* const* channels = bus.getBuffer().getChannelPointers();
    while (frames > 0) {
        // A call may bring more frames than the bus holds: 5000 frames go out as 4096 and then
        // 904, and the bus is told the shorter count before the node reads it.
        const uint32_t block = frames < kBlockFrames ? frames : kBlockFrames;
        Fulgor::ShortIntToFloat(pcm, scratch.data(), block, 2);
        conversion::deinterleave<float>(scratch.data(), channels, 2, block);
        bus.setNumberOfFrames(block);
        node.consume(bus);
        // Two samples per frame, so the pointer moves twice as far as the frame count falls.
        pcm += 2 * std::size_t(block);
        frames -= block;
    }
}

}  // namespace

int analyzeFile(const std::string& path, std::string& error) {
    Fulgor::Decoder decoder;
    const int status = decoder.open(path.c_str());
    if (status != 0) {
        error = "cannot open '" + path + "': " + Fulgor::Decoder::statusCodeToString(status) + " (" +
                std::to_string(status) + ")";
        return 1;
    }
    // Checked before the node is built, which takes this rate in its constructor.
    const unsigned rate = decoder.getSamplerate();
    if (rate < Fulgor::Analyzer::minimumSamplerate) {
        error = "'" + path + "' has a sample rate of " + std::to_string(rate) + " Hz, below what the analyzer takes";
        return 1;
    }
    AnalyzerNode node(rate, lengthSeconds(decoder));
    AudioBusFormat format{rate, 2, kBlockFrames};
    if (!node.setBusFormat(format)) {
        error = "the analyzer node refused a stereo bus of " + std::to_string(kBlockFrames) + " frames";
        return 1;
    }
    AudioBus bus(2, kBlockFrames, rate);
    // Room for one decoder chunk beyond the frames asked for, so a decode that ends on a chunk
    // boundary still fits.
    std::vector<short> pcm(2 * std::size_t(kBlockFrames + decoder.getFramesPerChunk()));
    std::vector<float> scratch(2 * std::size_t(kBlockFrames));
    for (;;) {
        // Zero frames ends the loop normally; a negative count is an error code and drops the
        // analysis without printing a result.
        const int frames = decoder.decodeAudio(pcm.data(), kBlockFrames);
        if (frames == 0) break;
        if (frames < 0) {
            error = "decoding '" + path + "' failed (" + std::to_string(frames) + ")";
            return 1;
        }
        consumeFrames(node, bus, pcm.data(), uint32_t(frames), scratch);
    }
    const AnalyzerNode::Result result = node.makeResults(kBpmLow, kBpmHigh, 0.0f, 0.0f, true, 0.0f, true, true, true);
    std::printf("%s\n", result.toString().c_str());
    return 0;
}

}  // namespace tonweavehost
