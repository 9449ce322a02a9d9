#pragma once
// The SBR filter banks: 32-band complex analysis of the core signal and 64-band complex
// synthesis at twice the rate, both computed through 32-point complex FFTs. Banks are made off
// the audio thread; analysis and synthesis allocate nothing.
#include <cstdint>

namespace Fulgor::sbr {

inline constexpr int qmfMaxSlotsPerPass = 32;

// Input history, newest sample first: the 288 samples before the current call sit at the end of
// the buffer; a call writes its own samples (reversed) in front of them, so that every slot reads
// its 320 samples in one straight run and the history moves once per call.
struct qmfAnalysisInfo {
    alignas(16) float x[32 * qmfMaxSlotsPerPass + 288];
    unsigned char bands;
};

// Transformed history V, newest block first, kept the same way: the nine blocks of 128 before
// the current call at the end, each slot's new block in front of them.
struct qmfSynthesisInfo {
    alignas(16) float v[128 * qmfMaxSlotsPerPass + 1152];
    unsigned char bands;
};

// Null when out of memory.
qmfAnalysisInfo* qmfAnalysisInit(unsigned char bands);
qmfSynthesisInfo* qmfSynthesisInit(unsigned char bands);
void qmfAnalysisDestroy(qmfAnalysisInfo* bank);
void qmfSynthesisDestroy(qmfSynthesisInfo* bank);

// Analyses slots x 32 input samples into rows re[0..slots-1], im[...]; bands 0..bands-1 are
// computed, bands..31 set to 0 and 32..63 left as they are. bands is limited to 32.
void qmfAnalysis(qmfAnalysisInfo* bank, const int16_t* in, int slots, float (*re)[64], float (*im)[64], int bands);

// Synthesises rows 0..slots-1 of 64 complex bands into slots x 64 output samples, each
// truncated toward zero and saturated to int16.
void qmfSynthesis(qmfSynthesisInfo* bank, const float (*re)[64], const float (*im)[64], int slots, int16_t* out);

}  // namespace Fulgor::sbr
