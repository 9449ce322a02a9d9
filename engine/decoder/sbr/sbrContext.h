#pragma once
// The per-element SBR decoder state. The payload parser fills the header, grid, envelope and
// noise-floor fields; the frame decoder owns the object.
#include <cstdint>

#include "decoder/sbr/sbrFrequencyTables.h"

namespace Fulgor::sbr {

inline constexpr int sbrMaxEnvelopes = 5;
inline constexpr int sbrMaxNoiseFloors = 2;
// The most patches the patch construction reaches for any header the frequency tables accept
// (a search over every rate and header finds eight at 96 kHz).
inline constexpr int sbrMaxPatches = 8;

enum SbrFrameClass : unsigned char { FIXFIX = 0, FIXVAR = 1, VARFIX = 2, VARVAR = 3 };

struct SbrChannelData {
    unsigned char frameClass = FIXFIX;
    unsigned char pointer = 0;
    unsigned char numEnvelopes = 1;    // L_E, 1..5
    unsigned char numNoiseFloors = 1;  // L_Q, 1..2
    unsigned char tE[sbrMaxEnvelopes + 3] = {};  // envelope borders in QMF slots
    unsigned char freqRes[sbrMaxEnvelopes] = {};
    unsigned char tQ[3] = {};
    unsigned char dfEnv[sbrMaxEnvelopes] = {};
    unsigned char dfNoise[sbrMaxNoiseFloors] = {};
    unsigned char invfMode[8] = {};
    unsigned char addHarmonicFlag = 0;
    unsigned char addHarmonic[64] = {};
    unsigned char ampRes = 1;
    int16_t envelope[sbrMaxEnvelopes][64] = {};
    int32_t noise[sbrMaxNoiseFloors][64] = {};
    float envelopeOrig[sbrMaxEnvelopes][64] = {};
    // Per noise floor and noise band: 1/(1+Q) and Q/(1+Q).
    float noisePair[sbrMaxNoiseFloors][5][2] = {};
    // Previous frame.
    unsigned char prevFreqRes = 0;
    int16_t prevEnvelope[64] = {};
    int32_t prevNoise[64] = {};
    unsigned char prevAddHarmonicFlag = 0;
    unsigned char prevAddHarmonic[64] = {};
    // High-frequency generation and adjustment.
    float bwArray[8] = {};
    unsigned char prevInvfMode[8] = {};
    int32_t lA = -1;
    int32_t lAPrev = -1;
    int32_t noisePosition = 0;
    int32_t sinePhase = 0;
};

// Frame slot l (-2..37) of a channel is row l + 2.
inline constexpr int sbrSlotRows = 40;
inline constexpr int sbrSlotOffset = 2;

struct SbrSlots {
    float re[sbrSlotRows][64];
    float im[sbrSlotRows][64];
};

struct SbrLimiterTable {
    unsigned char count = 0;
    unsigned char borders[65] = {};  // relative to kx
};

}  // namespace Fulgor::sbr

struct psContext;

struct sbrContext {
    // Header fields; the table fields are packed into headerWord for change detection.
    Fulgor::sbr::SbrHeaderFields header;
    uint64_t headerWord = 0;
    uint64_t storedHeaderWord = 0xFF;  // first byte 255: the first header always counts as changed
    unsigned char ampRes = 1, limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
    int32_t headerCount = 0;
    unsigned char headerFlag = 0;
    unsigned char reset = 1;
    unsigned char headerApplied = 0;
    unsigned char elementType = 0;  // 0 single channel, 1 channel pair, 3 low-frequency effects
    int rateIndex = 3;
    unsigned char coupling = 0;
    Fulgor::sbr::SbrChannelData channel[2];
    Fulgor::sbr::SbrFrequencyTables tables;
    unsigned char prevKx = 0, prevM = 0;
    unsigned char psOn = 0;
    psContext* ps = nullptr;
    // Patches (shared by both channels) and limiter tables for bs_limiter_bands 0..3.
    int32_t numPatches = 0;
    unsigned char patchNumSubbands[Fulgor::sbr::sbrMaxPatches] = {};
    unsigned char patchStartSubband[Fulgor::sbr::sbrMaxPatches] = {};
    Fulgor::sbr::SbrLimiterTable limiter[4];
    float eCurr[5][64] = {};
};
