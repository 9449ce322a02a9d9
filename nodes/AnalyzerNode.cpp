/*
 * Feeds stereo blocks from the audio thread into an offline analyzer and later copies its figures
 * into a plain record. consume and makeResults share the analyzer and coordinate through two
 * atomic flags, one raised by each side, instead of a lock. Closing is one-way: nothing here
 * lowers closed again, so after the first makeResults call consume still returns true but drops
 * its blocks.
 */
#include "nodes/AnalyzerNode.h"

#include <sstream>
#include <thread>

#include "analysis/Analyzer.h"
#include "analysis/KeyDetection.h"
#include "foundation/AudioThreadMark.h"
#include "tonweave/Conversion.h"

namespace tonweave::extensions::fulgor {

std::string AnalyzerNode::Result::toString() const {
    std::ostringstream text;
    text << "Peak DB: " << peakDb << ", Average DB: " << averageDb << ", Average DB of loud parts: "
         << loudPartsAverageDb << ", BPM: " << bpm << ", Beatgrid Start (ms): " << beatgridStartMs
         << ", Dominant Chord: " << dominantChord << ", Waveform Size (bytes): " << waveformSize
         << ", Overview Size (bytes): " << overviewSize;
    return text.str();
}

AnalyzerNode::AnalyzerNode(unsigned samplerate, int lengthSeconds)
    : analyzer(std::make_unique<Fulgor::Analyzer>(samplerate, lengthSeconds)) {}

// Defaulted here because the header only forward-declares Fulgor::Analyzer, and unique_ptr needs
// the complete type to delete it.
AnalyzerNode::~AnalyzerNode() = default;

bool AnalyzerNode::setBusFormat(AudioBusFormat& format) {
    Fulgor::markAudioThread();
    return format.getNumberOfChannels() == 2 && format.getNumberOfFrames() <= MAX_FRAMES;
}

bool AnalyzerNode::consume(AudioBus& bus) {
    Fulgor::markAudioThread();
    // Announce the block before looking at `closed`; makeResults does the opposite, so one of the
    // two always sees the other (both sequentially consistent).
    consuming.store(true, std::memory_order_seq_cst);
    AudioBuffer<float>& input = bus.getBuffer();
    const uint32_t frames = input.getNumberOfFrames();
    if (!closed.load(std::memory_order_seq_cst) && input.getNumberOfChannels() == 2 && frames <= MAX_FRAMES) {
        // A view over the scratch memory: interleave writes through it, and process then reads the
        // same samples.
        AudioBuffer<float> interleaved(2, frames, input.getSampleRate(), scratch.getBuffer());
        interleave(input, interleaved);
        analyzer->process(scratch.getBuffer(), frames, -1);
    }
    // Release order makes this block's analyzer writes visible to makeResults once its loop reads
    // false.
    consuming.store(false, std::memory_order_release);
    return true;
}

AnalyzerNode::Result AnalyzerNode::makeResults(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint,
                                               bool findBeatgrid, float beatgridHintMs, bool buildOverview,
                                               bool buildLowMidHigh, bool findKey) {
    // Has to come before the wait. In the other order a block could start between the end of the
    // loop and this store, and both threads would use the analyzer.
    closed.store(true, std::memory_order_seq_cst);
    while (consuming.load(std::memory_order_seq_cst)) std::this_thread::yield();  // at most one block
    Fulgor::Analyzer& a = *analyzer;
    a.makeResults(bpmLow, bpmHigh, fixedBpm, bpmHint, findBeatgrid, beatgridHintMs, buildOverview, buildLowMidHigh,
                  findKey);
    Result result;
    result.peakDb = a.peakDb;
    result.averageDb = a.averageDb;
    result.loudPartsAverageDb = a.loudPartsAverageDb;
    result.bpm = a.bpm;
    result.beatgridStartMs = a.beatgridStartMs;
    // Any index outside 0 to 23 skips the lookup and leaves the string empty.
    if (a.keyIndex >= 0 && a.keyIndex < 24) result.dominantChord = Fulgor::musicalChordNames[a.keyIndex];
    result.waveformSize = a.waveformSize;
    result.overviewSize = a.overviewSize;
    return result;
}

}  // namespace tonweave::extensions::fulgor
