#pragma once
// State shared by the AAC core's stages: the element parser (aacdecodes, aachuffman), the
// spectral tools (aacdequant, aacstproc, aacpns, aactns) and the filter bank (aacimdct).
//
// Buffers are owned by Fulgor::aacDecoder, 16-byte aligned and allocated once at construction;
// nothing here allocates. Channel arrays of two are "the element's first and second channel";
// arrays of six are channel positions in the block (only positions 0 and 1 reach the output).
#include <cstdint>

struct sbrContext;  // the SBR decoder's state, see aacSbrBridge.h

namespace Fulgor {

inline constexpr int kAacMaxChannels = 6;
inline constexpr int kAacSbrSlots = 48;
inline constexpr int kAacCoefCapacity = 1088;  // 1024 used, spare room for stray pulses
inline constexpr int kAacBandEntries = 256;    // per (window group, band)
inline constexpr int kAacFillPayloadBytes = 280;
inline constexpr int kAacMaxFillBytes = 269;   // 15 + 255 - 1
static_assert(kAacMaxFillBytes <= kAacFillPayloadBytes);

enum AacWindowSequence : uint8_t {
    kOnlyLong = 0,
    kLongStart = 1,
    kEightShort = 2,
    kLongStop = 3,
};

enum AacElement : int32_t {
    kElementSCE = 0,
    kElementCPE = 1,
    kElementCCE = 2,
    kElementLFE = 3,
    kElementDSE = 4,
    kElementPCE = 5,
    kElementFIL = 6,
    kElementEND = 7,
    kElementNone = 8,
};

struct ICSInfoStruct {
    uint8_t windowGroupLength[8];
    uint8_t windowSequence;
    uint8_t windowShape;
    uint8_t maxSFB;
    uint8_t numWindowGroups;
};

struct TNSInfo {
    int8_t coef[64];           // every filter's coefficients in order (at most 63 used)
    uint8_t numFilters[8];     // per window
    uint8_t coefResolution[8]; // per window: 3 or 4 bits
    uint8_t length[8];         // per filter, all windows in order
    uint8_t order[8];
    uint8_t direction[8];      // only filters of nonzero order have one
    uint8_t present;
};

struct PulseInfo {
    uint8_t offset[4];
    uint8_t amplitude[4];
    uint8_t present;
    uint8_t count;
    uint8_t startBand;
};

struct aacDecoderContext {
    float* overlap[kAacMaxChannels];  // 1088 each; in units of 2^-26 output LSB
    float* transformWork;             // 2048: real parts at 0, imaginary parts at 576
    float* transformOut;              // 2048
    int32_t* coef[2];                 // kAacCoefCapacity each; always allocated
    int16_t* scaleFactors[2];         // kAacBandEntries each; always
    int16_t* pcm[2];                  // 2048 each: positions 0 and 1
    int16_t* pcmDiscard;              // 2048: positions 2..5, never read
    uint8_t* sectionCodebooks[2];     // kAacBandEntries each; always
    uint8_t* fillPayload;             // kAacFillPayloadBytes; always
    TNSInfo tns[2];
    PulseInfo pulse[2];
    ICSInfoStruct icsInfo[2];
    int32_t fillCount;
    int32_t fillExtensionType;
    int32_t tnsLpc[20];
    int32_t tnsState[20];
    uint8_t msUsed[32];
    int32_t prevWindowShape[kAacMaxChannels];
    int32_t pnsUsed[2];
    int32_t intensityUsed[2];
    int32_t sampleRateIndex;
    int32_t commonWindow;
    int32_t msMaskPresent;
    uint32_t noiseSeed;
    int32_t elementId;
    int32_t previousElementId;
    int32_t profile;
    bool sbrPresent;
    sbrContext* sbrStereo[kAacSbrSlots];
    sbrContext* sbrMono[kAacSbrSlots];
};

namespace aac {

// The ics_info that governs channel ch of the current element: with a common window the second
// channel of a pair uses the first one's.
inline const ICSInfoStruct& icsFor(const aacDecoderContext& ctx, int ch) {
    return ctx.icsInfo[(ctx.commonWindow && ch == 1) ? 0 : ch];
}

// Band offset table of the current rate for long or short windows. The entry after the rate's
// last band is 0 (next table's start or padding): callers check widths for being positive.
const uint16_t* bandOffsets(int sampleRateIndex, bool shortWindows);

}  // namespace aac
}  // namespace Fulgor
