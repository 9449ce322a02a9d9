#pragma once
// The parametric stereo state shared by the parser (ps.cpp) and the signal stages
// (psSignal.cpp). Signals are held slot by slot, hybrid bands side by side, so that the stages
// run over four neighbouring bands at a time.
namespace Fulgor::sbr::psDetail {

inline constexpr int maxBands = 91;    // hybrid bands of the 34-band configuration
inline constexpr int bandStride = 92;  // floats per slot row: maxBands rounded up to four
inline constexpr int maxEnvelopes = 6;  // 4 read + 1 appended, and one spare
inline constexpr int slots = 32;
inline constexpr int delayPeriod = 420;  // common period of the 1, 2, 3, 4, 5 and 14-slot delay lines
inline constexpr int longDelay = 14;
inline constexpr int linkDelay[3] = {3, 4, 5};

struct Complex {
    float re, im;
};

// One frame of a signal in hybrid bands: row n is slot n.
struct HybridRows {
    float re[slots][bandStride];
    float im[slots][bandStride];
};

// The band layout of one configuration: 20 bands (QMF bands 0..2 split into 6 + 2 + 2 hybrid
// bands, 22 groups) or 34 bands (bands 0..4 split into 12 + 8 + 4 + 4 + 4, 50 groups).
struct Layout {
    bool is34;
    int numBands;        // hybrid bands
    int splitBands;      // QMF bands split by the hybrid filter bank
    int firstQmfBand;    // hybrid band of QMF band splitBands
    int allpassBands;    // hybrid bands decorrelated by the all-pass links
    int shortDelayBand;  // first hybrid band with the 1-slot delay
    int decayCutoff;
    int numParams;
    int groups;
    const unsigned char* paramOf;
    const unsigned char* groupBorders;
    const unsigned char* groupBand;
    const unsigned char* groupNegate;
    const float* phi;
    const float* qFract;
};

Layout layoutOf(bool is34);

// Where the hybrid bands of each split QMF band start, and how many there are.
struct SplitBands {
    int start[5] = {};
    int count[5] = {};
};

}  // namespace Fulgor::sbr::psDetail

struct psContext {
    using HybridRows = Fulgor::sbr::psDetail::HybridRows;
    static constexpr int maxBands = Fulgor::sbr::psDetail::maxBands;
    static constexpr int bandStride = Fulgor::sbr::psDetail::bandStride;
    static constexpr int maxEnvelopes = Fulgor::sbr::psDetail::maxEnvelopes;
    static constexpr int slots = Fulgor::sbr::psDetail::slots;

    // Header.
    unsigned char headerSeen, dataPresent, enableIID, enableICC, enableExt, iidMode, iccMode;
    unsigned char nrIID, nrICC, nrIPDOPD, use34, frameClass, enableIPDOPD;
    // Parsed data of the current frame.
    int numEnv;
    int border[maxEnvelopes + 1];
    signed char iid[maxEnvelopes][34], icc[maxEnvelopes][34], ipd[maxEnvelopes][17], opd[maxEnvelopes][17];
    signed char iidLast[34], iccLast[34], ipdLast[17], opdLast[17];
    unsigned char iidDt[maxEnvelopes], iccDt[maxEnvelopes], ipdDt[maxEnvelopes], opdDt[maxEnvelopes];
    signed char iidRaw[maxEnvelopes][34], iccRaw[maxEnvelopes][34], ipdRaw[maxEnvelopes][17], opdRaw[maxEnvelopes][17];
    // Configuration in use (0 none yet, 20 or 34).
    int configuration;
    // Hybrid analysis history: 12 slots of each split QMF band.
    float hybridHistRe[5][12], hybridHistIm[5][12];
    // The frame in hybrid bands: s the input, d its decorrelated version (after mixing the right
    // channel), mixedLeft the left channel after mixing.
    HybridRows s, d, mixedLeft;
    // Transient reduction gain of each hybrid band per slot.
    float bandGain[slots][bandStride];
    // Decorrelator state, per delay position a row of bands: the 2-slot (all-pass bands) or
    // 14-slot delay line, or the 1-slot delay (first row), and the all-pass links.
    float delayRe[Fulgor::sbr::psDetail::longDelay][bandStride], delayIm[Fulgor::sbr::psDetail::longDelay][bandStride];
    float linkRe[3][5][bandStride], linkIm[3][5][bandStride];
    int delayCounter;
    // Transient reduction per parameter band.
    float peakDecay[34], smoothEnergy[34], smoothDiff[34];
    // Previous mixing coefficients per group: h11, h12, h21, h22.
    Fulgor::sbr::psDetail::Complex hPrev[50][4];
    // IPD/OPD indices of the two previous envelopes per band.
    signed char ipdHistory[2][17], opdHistory[2][17];
};
