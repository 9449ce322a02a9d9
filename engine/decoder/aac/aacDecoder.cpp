// see aacDecoder.h
//
// decodeFrame walks the elements of one raw data block: each SCE, CPE or LFE is parsed, then
// (with output) dequantised, stereo-processed, noise-substituted, TNS-filtered and transformed
// into the buffer of its channel position; a coupling element (CCE) is decoded and added to its
// targets (aaccoupling); the SBR payload of a fill element runs on the channel element before
// it. Positions 0 and 1 reach the output. A block that fails in an element
// starting at position 2 or later (a seventh channel, say) is still delivered: its output
// channels are complete. One that fails in an element that makes, or might have made, position
// 0 or 1 is not delivered, even if the other output position was produced: half a block is not
// the block's audio.
#include "decoder/aac/aacDecoder.h"

#include <cstring>
#include <new>

#include "decoder/aac/aacAdtsHeader.h"
#include "decoder/aac/aacSbrBridge.h"
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aactables.h"

namespace Fulgor {
namespace {

inline constexpr int kMaxSampleRateIndex = 11;
inline constexpr int kOverlapFloats = 1088;
inline constexpr int kPcmSamples = 2048;

int channelsOfElement(int elementId) {
    switch (elementId) {
        case kElementSCE: case kElementLFE: return 1;
        case kElementCPE: return 2;
        default: return 0;
    }
}

// The bytes of each buffer, rounded to 16 so that every carved buffer stays aligned.
constexpr size_t align16(size_t n) { return (n + 15) & ~size_t(15); }
constexpr size_t kParseBytes = 2 * align16(kAacCoefCapacity * 4) + 2 * align16(kAacBandEntries * 2) +
                               2 * align16(kAacBandEntries) + align16(kAacFillPayloadBytes);
constexpr size_t kSynthesisBytes = kAacMaxChannels * align16(kOverlapFloats * 4) + 2 * align16(2048 * 4) +
                                   3 * align16(kPcmSamples * 2) + (7 + kAacMaxIndependentCouplings) * align16(1024 * 4);

}  // namespace

aacDecoder::aacDecoder(bool parseOnly) : parseOnly_(parseOnly) {
    std::memset(&context, 0, sizeof context);
    context.profile = 1;
    const size_t bytes = kParseBytes + (parseOnly ? 0 : kSynthesisBytes);
    memory_ = ::operator new(bytes, std::align_val_t(16), std::nothrow);
    if (!memory_) return;
    std::memset(memory_, 0, bytes);
    auto* p = static_cast<unsigned char*>(memory_);
    auto take = [&p](size_t n) {
        unsigned char* at = p;
        p += align16(n);
        return at;
    };
    for (int ch = 0; ch < 2; ch++) {
        context.coef[ch] = reinterpret_cast<int32_t*>(take(kAacCoefCapacity * 4));
        context.scaleFactors[ch] = reinterpret_cast<int16_t*>(take(kAacBandEntries * 2));
        context.sectionCodebooks[ch] = take(kAacBandEntries);
    }
    context.fillPayload = take(kAacFillPayloadBytes);
    if (parseOnly) return;
    for (int p6 = 0; p6 < kAacMaxChannels; p6++) context.overlap[p6] = reinterpret_cast<float*>(take(kOverlapFloats * 4));
    context.transformWork = reinterpret_cast<float*>(take(2048 * 4));
    context.transformOut = reinterpret_cast<float*>(take(2048 * 4));
    for (int ch = 0; ch < 2; ch++) context.pcm[ch] = reinterpret_cast<int16_t*>(take(kPcmSamples * 2));
    for (int ch = 0; ch < 2; ch++) context.pcmFloat[ch] = reinterpret_cast<float*>(take(1024 * 4));
    context.synthesisOut = reinterpret_cast<float*>(take(1024 * 4));
    context.couplingOverlap = reinterpret_cast<float*>(take(1024 * 4));
    context.couplingCoef = reinterpret_cast<int32_t*>(take(1024 * 4));
    context.couplingWork = reinterpret_cast<int32_t*>(take(1024 * 4));
    context.pcmDiscard = reinterpret_cast<int16_t*>(take(kPcmSamples * 2));
    context.couplingSignal = reinterpret_cast<float*>(take(1024 * 4));
    for (float*& history : context.couplingHistory) history = reinterpret_cast<float*>(take(1024 * 4));
}

aacDecoder::~aacDecoder() {
    for (int i = 0; i < kAacSbrSlots; i++) {
        aac::sbr::destroy(context.sbrStereo[i]);
        aac::sbr::destroy(context.sbrMono[i]);
    }
    if (memory_) ::operator delete(memory_, std::align_val_t(16));
}

void aacDecoder::reset() {
    if (!needsReset) return;
    needsReset = false;
    for (int i = 0; i < kAacSbrSlots; i++) {
        if (context.sbrStereo[i]) aac::sbr::reset(context.sbrStereo[i]);
        if (context.sbrMono[i]) aac::sbr::reset(context.sbrMono[i]);
    }
    if (!memory_) return;
    for (int p = 0; p < kAacMaxChannels; p++) {
        if (context.overlap[p]) std::memset(context.overlap[p], 0, 1024 * sizeof(float));
    }
    for (float* history : context.couplingHistory) {
        if (history) std::memset(history, 0, 1024 * sizeof(float));
    }
    std::memset(context.couplingShape, 0, sizeof context.couplingShape);
    for (int ch = 0; ch < 2; ch++) {
        std::memset(context.sectionCodebooks[ch], 0, 128);
        std::memset(context.scaleFactors[ch], 0, 128 * sizeof(int16_t));
    }
    // Every field from tns through sbrPresent except the sampling rate index.
    std::memset(context.tns, 0, sizeof context.tns);
    std::memset(context.pulse, 0, sizeof context.pulse);
    std::memset(context.icsInfo, 0, sizeof context.icsInfo);
    context.fillCount = 0;
    context.fillExtensionType = 0;
    std::memset(context.tnsLpc, 0, sizeof context.tnsLpc);
    std::memset(context.tnsState, 0, sizeof context.tnsState);
    std::memset(context.msUsed, 0, sizeof context.msUsed);
    std::memset(context.prevWindowShape, 0, sizeof context.prevWindowShape);
    std::memset(context.pnsUsed, 0, sizeof context.pnsUsed);
    std::memset(context.intensityUsed, 0, sizeof context.intensityUsed);
    context.commonWindow = 0;
    context.msMaskPresent = 0;
    context.noiseSeed = 0;
    context.elementId = 0;
    context.elementTag = 0;
    context.previousElementId = 0;
    std::memset(&context.coupling, 0, sizeof context.coupling);
    std::memset(context.history, 0, sizeof context.history);
    context.profile = 1;
    context.sbrPresent = false;
}

// The walk over the elements of one raw data block.
struct aacDecoder::Block {
    const uint8_t* data = nullptr;
    int bytes = 0;
    int position = 0;              // channel position of the next SCE, CPE or LFE
    int monoElements = 0;          // SCE and LFE elements so far: their SBR context slots
    int pairElements = 0;          // CPE elements so far
    int independentCouplings = 0;  // independently switched coupling elements so far
    // The channel element an SBR payload in a following fill element belongs to.
    int sbrKind = kElementNone;
    int sbrPosition = 0;
    int sbrSlot = 0;
    bool sbrPending = false;
    bool mark0 = false, mark1 = false;  // output positions produced
    bool failed = false;
};

namespace {

bool carriesSbr(const aacDecoderContext& ctx) {
    return ctx.elementId == kElementFIL && (ctx.fillExtensionType == 13 || ctx.fillExtensionType == 14);
}

}  // namespace

int16_t* aacDecoder::positionBuffer(int position) {
    return position < 2 ? context.pcm[position] : context.pcmDiscard;
}

void aacDecoder::markPosition(Block& block, int position) {
    if (position == 0) block.mark0 = true;
    if (position == 1) block.mark1 = true;
}

// The SBR payload of the fill element just parsed, run once on the channel element it belongs
// to, with that element's own context and buffers. Elements whose channels never reach the
// output are left at the core rate: their SBR would change nothing that is heard.
void aacDecoder::runSbr(Block& block) {
    if (!block.sbrPending) return;
    block.sbrPending = false;
    if (block.sbrPosition >= 2 || block.sbrSlot >= kAacSbrSlots) return;
    const bool pair = block.sbrKind == kElementCPE;
    sbrContext*& sbr = (pair ? context.sbrStereo : context.sbrMono)[block.sbrSlot];
    if (!sbr) sbr = aac::sbr::create(block.sbrKind, 2 * aac::AACSamplerates[context.sampleRateIndex]);
    if (!sbr) return;
    aac::sbr::readPayload(sbr, context.fillPayload, context.fillCount);
    const int first = block.sbrPosition;
    if (pair) {
        if (aac::sbr::decodeStereo(sbr, positionBuffer(first), positionBuffer(first + 1))) {
            markPosition(block, first);
            markPosition(block, first + 1);
        }
        context.sbrDone = uint8_t(context.sbrDone | (1u << first) | (first == 0 ? 2u : 0u));
        return;
    }
    // Parametric stereo makes a right channel: position 1 when the element is at position 0.
    int16_t* right = first == 0 ? context.pcm[1] : context.pcmDiscard;
    bool psUsed = false;
    if (aac::sbr::decodeMono(sbr, positionBuffer(first), right, &psUsed)) {
        markPosition(block, first);
        if (psUsed && first == 0) block.mark1 = true;
    }
    context.sbrDone = uint8_t(context.sbrDone | (1u << first) | (psUsed && first == 0 ? 2u : 0u));
}

// A coupling element: its channel stream and gain lists are always read; with output its
// spectrum is decoded like a single channel's and coupled into its targets.
bool aacDecoder::decodeCoupling(aac::BitReader& reader, bool withOutput, Block& block) {
    if (!aac::AACDecodeNoiselessData(context, reader, 0) || !aac::AACDecodeCouplingGains(context, reader)) return false;
    if (!withOutput) return true;
    if (context.coupling.independent) {
        if (block.independentCouplings >= kAacMaxIndependentCouplings) return false;
        context.coupling.slot = uint8_t(block.independentCouplings++);
    }
    if (!aac::AACDequantize(context, 0) || !aac::AACPNS(context, 0)) return false;
    aac::AACTNSFilter(context, 0);
    aac::AACCouplingStart(context, block.position);
    return true;
}

// An SCE, CPE or LFE (or an element without channels): parsed, and with output synthesised
// into the buffers of its channel positions.
bool aacDecoder::decodeChannelElement(aac::BitReader& reader, short* output, Block& block) {
    const int n = channelsOfElement(context.elementId);
    if (block.position + n > kAacMaxChannels) return false;
    for (int i = 0; i < n; i++) {
        if (!aac::AACDecodeNoiselessData(context, reader, i)) return false;
        if (output && !aac::AACDequantize(context, i)) return false;
    }
    if (n == 0) return true;
    if (output) {
        if (context.elementId == kElementCPE && !aac::AACStereoProcess(context)) return false;
        for (int i = 0; i < n; i++) {
            if (!aac::AACPNS(context, i)) return false;
            aac::AACTNSFilter(context, i);
            aac::AACCouplingNoteChannel(context, i, block.position + i);
            aac::AACIMDCT(context, i, block.position + i);
            aac::AACCouplingApplyPending(context, block.position + i);
            markPosition(block, block.position + i);
        }
    }
    block.sbrKind = context.elementId;
    block.sbrPosition = block.position;
    block.sbrSlot = context.elementId == kElementCPE ? block.pairElements++ : block.monoElements++;
    block.sbrPending = true;
    block.position += n;
    return true;
}

// Finds the raw data block: after an ADTS header when searching, else at the cursor. Returns
// FrameDecoded when the block is there.
int aacDecoder::locateBlock(int* skippedBytes, unsigned char** cursor, int bytes, Block& block) {
    const uint8_t* start = *cursor;
    if (!skippedBytes) {
        block.data = start;
        block.bytes = bytes;
        return FrameDecoded;
    }
    int offset = 0, headerLength = 0, frameLength = 0, rateIndex = 0;
    bool found = false;
    for (; offset < bytes - 7; offset++) {
        if (aacAdtsHeader(start + offset, headerLength, frameLength, rateIndex)) {
            found = true;
            break;
        }
    }
    if (!found) return FrameInvalid;
    context.sampleRateIndex = rateIndex;
    *skippedBytes = offset;
    *cursor = const_cast<unsigned char*>(start) + offset + frameLength;
    if (frameLength > bytes - offset) return FrameNeedMore;
    block.data = start + offset + headerLength;
    block.bytes = frameLength - headerLength;
    return FrameDecoded;
}

void aacDecoder::startBlock() {
    context.elementId = context.previousElementId = kElementNone;
    context.profile = 1;
    context.sbrPresent = false;
    context.sbrDone = 0;
    context.coupling.pending = 0;
    for (PositionHistory& h : context.history) h.elementId = kElementNone;
    needsReset = true;
}

// Walks the elements up to END or the first failure. False when a parse-only call met SBR data.
bool aacDecoder::walkElements(aac::BitReader& reader, short* output, Block& block) {
    const bool sbrBuilt = aac::sbr::available();
    for (;;) {
        if (!aac::AACDecodeNextElement(context, reader)) {
            block.failed = true;
            return true;
        }
        if (context.sbrPresent && sbrBuilt && !output) return false;
        if (context.elementId == kElementCCE) {
            block.failed = !decodeCoupling(reader, output != nullptr, block);
        } else if (carriesSbr(context)) {
            if (output && sbrBuilt) runSbr(block);
        } else {
            block.failed = !decodeChannelElement(reader, output, block);
        }
        if (block.failed || context.elementId == kElementEND) return true;
    }
}

// The block's output positions, interleaved: a single position plays on both sides.
int aacDecoder::deliver(short* output, const Block& block) {
    if (block.failed && block.position < 2) return FrameInvalid;
    if (!block.mark0 && !block.mark1) {
        if (block.failed) return FrameInvalid;
        if (!output) return FrameDecoded;
        // A block without audio elements: silence rather than whatever the buffer held.
        std::memset(output, 0, sizeof(short) * 2 * 1024);
        lastFrameCount_ = 1024;
        return FrameDecoded;
    }
    if (!output) return FrameDecoded;
    const int frames = (context.sbrPresent && aac::sbr::available()) ? 2048 : 1024;
    const int16_t* left = block.mark0 ? context.pcm[0] : context.pcm[1];
    const int16_t* right = block.mark1 ? context.pcm[1] : context.pcm[0];
    aac::AACInterleavedOutput(left, right, output, frames);
    lastFrameCount_ = frames;
    return FrameDecoded;
}

int aacDecoder::decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) {
    if (bytes < 4) return FrameNeedMore;
    if (!memory_ || !cursor || !*cursor || (parseOnly_ && output)) return FrameInvalid;
    const uint8_t* start = *cursor;
    Block block;
    const int located = locateBlock(skippedBytes, cursor, bytes, block);
    if (located != FrameDecoded) return located;
    startBlock();
    if (context.sampleRateIndex > kMaxSampleRateIndex || context.sampleRateIndex < 0) return FrameInvalid;

    aac::BitReader reader;
    reader.start(block.data, block.bytes, block.bytes * 8);
    if (!walkElements(reader, output, block)) {
        sbrDetected = true;
        return FrameDecoded;
    }
    if (!skippedBytes) {
        int consumed = reader.position() >> 3;
        if (consumed > bytes) consumed = bytes;
        *cursor = const_cast<unsigned char*>(start) + consumed;
    }
    return deliver(output, block);
}

}  // namespace Fulgor
