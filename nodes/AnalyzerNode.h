#pragma once
// A sink node that measures the stereo audio it consumes with the offline analyzer and, on
// request, returns the track's results as one record with a text form. The node factory does not
// offer it: a host program constructs it directly with a sample rate and a length in seconds. It
// has no configuration, properties or actions.
//
// Threads: the host's audio thread agrees the bus format and calls consume; a control thread calls
// makeResults. makeResults closes the node first: blocks consumed from then on are ignored, and it
// waits for a block in progress to finish, so the two never touch the analyzer at once.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/Export.h"
#include "tonweave/AudioData.h"
#include "tonweave/Node.h"

namespace Fulgor {
class Analyzer;
}

namespace tonweave::extensions::fulgor {

class FULGOR_EXPORT_CLASS AnalyzerNode : public SingleBusAudioSinkNode {
public:
    struct Result {
        float peakDb = 0.0f;
        float averageDb = 0.0f;
        float loudPartsAverageDb = 0.0f;
        float bpm = 0.0f;
        float beatgridStartMs = 0.0f;
        std::string dominantChord;  // the key's name ("A" ... "G#m"), empty when none was found
        int waveformSize = 0;
        int overviewSize = 0;

        // "Peak DB: <peakDb>, Average DB: ..., Overview Size (bytes): <overviewSize>", numbers in
        // the standard stream's default format.
        std::string toString() const;
    };

    // Blocks are at most this many frames: the scratch's size.
    static constexpr uint32_t MAX_FRAMES = 48000;

    // Control thread; allocates. Raises std::invalid_argument for a sample rate below 150 Hz.
    AnalyzerNode(unsigned samplerate, int lengthSeconds);
    ~AnalyzerNode() override;
    AnalyzerNode(const AnalyzerNode&) = delete;
    AnalyzerNode& operator=(const AnalyzerNode&) = delete;

    // Audio thread: true exactly for a stereo format of at most MAX_FRAMES frames per block.
    bool setBusFormat(AudioBusFormat& format) override;
    // Audio thread; no allocation, no lock. Interleaves the block into the scratch and analyses it;
    // a block that is not stereo or longer than the scratch is ignored. Always true.
    bool consume(AudioBus& bus) override;

    // Control thread; allocates. Forwards the arguments to the analyzer (which computes only on the
    // first call) and copies its results.
    Result makeResults(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint, bool findBeatgrid,
                       float beatgridHintMs, bool buildOverview, bool buildLowMidHigh, bool findKey);

private:
    std::unique_ptr<Fulgor::Analyzer> analyzer;
    buffer::AudioData<float> scratch{2, MAX_FRAMES};
    std::atomic<bool> closed{false};     // makeResults has begun: consume ignores blocks
    std::atomic<bool> consuming{false};  // the audio thread is inside consume
};

}  // namespace tonweave::extensions::fulgor
