#pragma once
// State shared by the AAC core's stages: the element parser (aacDecodes, aacHuffman), the
// spectral tools (aacDequant, aacStProc, aacPns, aacTns) and the filter bank (aacImdct).
//
// Buffers are owned by Fulgor::aacDecoder, 16-byte aligned and allocated once at construction;
// nothing here allocates. Channel arrays of two are "the element's first and second channel";
// arrays of kAacMaxChannels are channel positions: the channels of the layout's slots, or of
// elements placed in block order where there is no layout.
#include <cstdint>

#include "decoder/aac/aacChannelLayout.h"
#include "decoder/aac/aacElements.h"

struct sbrContext;  // the SBR decoder's state, see aacSbrBridge.h

namespace Fulgor {

inline constexpr int kAacSbrSlots = 48;
inline constexpr int kAacCoefCapacity = 1088;  // 1024 used, spare room for stray pulses
inline constexpr int kAacBandEntries = 256;    // per (window group, band)
inline constexpr int kAacFillPayloadBytes = 280;
inline constexpr int kAacMaxFillBytes = 269;   // 15 + 255 - 1
static_assert(kAacMaxFillBytes <= kAacFillPayloadBytes);
inline constexpr int kAacMaxCouplingTargets = 8;
inline constexpr int kAacMaxGainLists = 2 * kAacMaxCouplingTargets;
inline constexpr int kAacMaxGainBands = 128;  // groups * max_sfb: at most 8 * 15 or 63
// Independently switched coupling elements of one block that keep their own signal history.
inline constexpr int kAacMaxIndependentCouplings = 4;

enum AacWindowSequence : uint8_t {
    kOnlyLong = 0,
    kLongStart = 1,
    kEightShort = 2,
    kLongStop = 3,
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

// A coupling channel element: its targets, gain lists and whether it still applies to channels
// decoded later in the same block (see aacCoupling).
struct CouplingInfo {
    float gain[kAacMaxGainLists][kAacMaxGainBands];  // per (group, band); 0 for bands of book 0
    float commonGain[kAacMaxGainLists];                // per list: 1 for the first, else its common gain
    int8_t leftList[kAacMaxCouplingTargets];           // gain list of the target's first channel, -1: none
    int8_t rightList[kAacMaxCouplingTargets];          // of a pair's second channel
    uint8_t targetIsPair[kAacMaxCouplingTargets];
    uint8_t targetTag[kAacMaxCouplingTargets];
    uint8_t targetCount;
    uint8_t gainLists;
    uint8_t independent;   // added to the targets' output signal, not to their spectrum
    uint8_t slot;          // order of an independent element among those of the block
    uint8_t afterTns;      // dependent coupling into the spectrum after the target's TNS
    uint8_t gainSign;
    uint8_t gainScale;
    uint8_t pending;       // a decoded element of this block, applied to later targets
    ICSInfoStruct ics;
};

// What coupling needs of a channel position decoded earlier in the block.
struct PositionHistory {
    TNSInfo tns;
    ICSInfoStruct ics;
    int32_t previousShape;  // the shape its left window half used
    int32_t elementId;
    int32_t tag;
    int32_t channel;        // 0 or 1 within its element
};

// Where the layout in force came from.
enum AacLayoutSource : int32_t {
    kLayoutNone = 0,           // elements are placed in block order
    kLayoutConfiguration = 1,  // a channel configuration 1..7 (decoder configuration, ADTS header)
    kLayoutProgram = 2,        // a program configuration (decoder configuration or the stream)
};

struct aacDecoderContext {
    float* overlap[kAacMaxChannels];  // 1088 each; in units of 2^-26 output LSB
    float* transformWork;             // 2048: real parts at 0, imaginary parts at 576
    float* transformOut;              // 2048
    int32_t* coef[2];                 // kAacCoefCapacity each; always allocated
    int16_t* scaleFactors[2];         // kAacBandEntries each; always
    int16_t* pcm[kAacMaxChannels];    // 2048 each: 1024 core samples per position, 2048 after SBR
    float* pcmFloat[kAacMaxChannels]; // 1024 each: the core samples before conversion
    int16_t* psRight;                 // 2048: the right channel parametric stereo makes of a single channel
    float* synthesisOut;              // 1024: a coupled signal's output
    float* couplingSignal;            // 1024: output of an independently switched coupling element
    float* couplingHistory[kAacMaxIndependentCouplings];  // 1024 each: their overlaps
    int32_t couplingShape[kAacMaxIndependentCouplings];   // their previous window shapes
    float* couplingOverlap;           // 1024: second half of a coupled signal
    int32_t* couplingCoef;            // 1024: the coupling element's spectrum
    int32_t* couplingWork;            // 1024: a coupled signal's spectrum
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
    uint8_t dequantizedInPlace[2];    // the spectrum was dequantised as it was read (no pulses)
    int32_t sampleRateIndex;
    int32_t commonWindow;
    int32_t msMaskPresent;
    uint32_t noiseSeed;
    int32_t elementId;
    int32_t elementTag;               // instance tag of the current SCE, CPE, LFE or CCE
    int32_t previousElementId;
    int32_t profile;
    bool sbrPresent;
    uint8_t sbrDone;                  // bit p: SBR already rewrote position p this block
    static_assert(kAacMaxChannels <= 8, "sbrDone holds one bit per position");
    aac::ChannelLayout layout;             // where the elements play; empty: placed as they come
    int32_t layoutSource;             // kLayoutNone, kLayoutConfiguration or kLayoutProgram
    aac::ChannelLayout streamProgram;      // the program configuration element of the current block
    bool streamProgramRead;           // one was read in this block
    CouplingInfo coupling;
    PositionHistory history[kAacMaxChannels];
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
