#pragma once
// The offline analyzer: a whole track is fed block by block and measured at 150 points per second
// through a 56-band filter bank; once at the end the points become the track's results: peak,
// average and loud-parts level in dB, tempo, beat-grid start, key, waveforms of one byte per point
// (peak, average, low, mid, high), the dominant notes per point and an overview of one byte per
// second.
//
// Thread: one thread at a time (the caller's). process allocates only when a new length asks for
// more capacity; makeResults allocates the results. Allocation failure ends the process.
// Result arrays come from the C allocator: a getter called with true hands its array over and the
// caller frees it with free(); the analyzer frees what it still holds.
#include <memory>

namespace Fulgor {

struct analyzerInternals;

class Analyzer {
public:
    // Results, written by makeResults.
    float peakDb = -1000.0f;              // 20 log10 of the largest sample magnitude, capped at 0 dB
    float averageDb = -1000.0f;           // 20 log10 of the mean point level
    float loudPartsAverageDb = -1000.0f;  // 20 log10 of the mean level of the loud points
    float bpm = 0.0f;                     // 0 when no tempo was found
    float beatgridStartMs = 0.0f;         // the first bar start (downbeat)
    int keyIndex = -1;                    // 0..23 (see KeyDetection.h), -1 when not detected
    int waveformSize = 0;                 // points analysed: the bytes of each waveform
    int overviewSize = 0;                 // seconds of capacity: the bytes of the overview

    // Lengths beyond this are taken as this (one day), so no length asks for unbounded memory.
    static constexpr int maxLengthSeconds = 86400;
    static constexpr unsigned pointsPerSecond = 150;
    static constexpr unsigned minimumSamplerate = pointsPerSecond;  // a point is at least one frame

    // Capacity for lengthSeconds + 1 seconds (a negative length counts as 0). Raises
    // std::invalid_argument for a sample rate below minimumSamplerate.
    Analyzer(unsigned samplerate, int lengthSeconds);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // Interleaved stereo input. A lengthSeconds of 0 or more that differs from the last one sets
    // the capacity to lengthSeconds + 1 seconds, growing the arrays with their content when needed
    // (a smaller value lowers the capacity without freeing). Frames beyond the capacity are ignored.
    void process(const float* input, unsigned numberOfFrames, int lengthSeconds = -1);

    // Computes the results once; later calls do nothing. bpmLow is taken within 10..300 and bpmHigh
    // within 10..500; fixedBpm > 0 skips detection; bpmHint >= bpmLow is preferred when detection
    // can confirm it within 2 BPM; beatgridHintMs > 0 snaps the grid to a nearby position.
    void makeResults(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint, bool findBeatgrid,
                     float beatgridHintMs, bool buildOverview, bool buildLowMidHigh, bool findKey);

    // One byte per point (the overview: one signed byte per second); null until made and after it
    // was handed over. takeOwnership true hands it over: free it with free().
    unsigned char* getPeakWaveform(bool takeOwnership);
    unsigned char* getAverageWaveform(bool takeOwnership);
    unsigned char* getLowWaveform(bool takeOwnership);
    unsigned char* getMidWaveform(bool takeOwnership);
    unsigned char* getHighWaveform(bool takeOwnership);
    // Per point: the low octave's dominant note x 16 + the upper octaves' (pitch classes from C,
    // 12 for none).
    unsigned char* getNotes(bool takeOwnership);
    unsigned char* getOverviewWaveform(bool takeOwnership);

private:
    void closePoint();
    void setCapacity(int lengthSeconds);
    float detectTempo(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint);
    void buildLevelResults();
    void buildOverview();
    void findBeatgrid(float beatgridHintMs);
    void buildLowMidHigh();
    void findKey();

    std::unique_ptr<analyzerInternals> internals;
};

}  // namespace Fulgor
