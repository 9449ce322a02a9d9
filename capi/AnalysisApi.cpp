// The C interface's offline analyzer and waveform.
#include "analysis/Analyzer.h"
#include "analysis/Waveform.h"
#include "capi/Handles.h"

using fulgor_capi::missing;
using fulgor_capi::unwrap;

extern "C" {

// Both constructors refuse sample rates below 150 Hz by throwing: New answers null.
FGAnalyzer* FGAnalyzerNew(unsigned int samplerate, int lengthSeconds) noexcept {
    // The lambda captures the arguments by reference, so it is valid only while this call lasts.
    return fulgor_capi::create([&] { return new Fulgor::Analyzer(samplerate, lengthSeconds); });
}

void FGAnalyzerDelete(FGAnalyzer* analyzer) noexcept { delete unwrap(analyzer); }

void FGAnalyzerProcess(FGAnalyzer* analyzer, float* input, unsigned int numberOfFrames, int lengthSeconds) noexcept {
    // A refused buffer drops the whole call, so the analyzer sees neither the frames nor the new
    // length.
    if (missing(input, numberOfFrames)) return;
    unwrap(analyzer)->process(input, numberOfFrames, lengthSeconds);
}

// Arguments go on in the same order. Four neighbouring floats and several bools convert silently
// into each other, so the compiler would not notice two of them swapped.
void FGAnalyzerMakeResults(FGAnalyzer* analyzer, float bpmLow, float bpmHigh, float fixedBpm, float bpmHint,
                           bool findBeatgrid, float beatgridHintMs, bool buildOverview, bool buildLowMidHigh,
                           bool findKey) noexcept {
    unwrap(analyzer)->makeResults(bpmLow, bpmHigh, fixedBpm, bpmHint, findBeatgrid, beatgridHintMs, buildOverview,
                                  buildLowMidHigh, findKey);
}

// The ownership flag passes through untouched; this layer neither copies nor frees the waveform.
unsigned char* FGAnalyzerGetAverageWaveform(FGAnalyzer* analyzer, bool takeOwnership) noexcept {
    return unwrap(analyzer)->getAverageWaveform(takeOwnership);
}

int FGAnalyzerGetWaveformSize(FGAnalyzer* analyzer) noexcept { return unwrap(analyzer)->waveformSize; }

FGWaveform* FGWaveformNew(unsigned int samplerate, int lengthSeconds) noexcept {
    return fulgor_capi::create([&] { return new Fulgor::Waveform(samplerate, lengthSeconds); });
}

void FGWaveformDelete(FGWaveform* waveform) noexcept { delete unwrap(waveform); }

// As with the other functions here, an exception leaving the class would meet noexcept and end the
// process; only the New functions go through create.
void FGWaveformProcess(FGWaveform* waveform, float* input, unsigned int numberOfFrames, int lengthSeconds) noexcept {
    if (missing(input, numberOfFrames)) return;
    unwrap(waveform)->process(input, numberOfFrames, lengthSeconds);
}

void FGWaveformMakeResults(FGWaveform* waveform) noexcept { unwrap(waveform)->makeResult(); }

// This returns the peak waveform, where the analyzer's counterpart returns the average one.
unsigned char* FGWaveformGetWaveform(FGWaveform* waveform, bool takeOwnership) noexcept {
    return unwrap(waveform)->getPeakWaveform(takeOwnership);
}

// Reads the field directly, so it reports whatever size the object holds at that moment.
int FGWaveformGetWaveformSize(FGWaveform* waveform) noexcept { return unwrap(waveform)->waveformSize; }

}  // extern "C"
