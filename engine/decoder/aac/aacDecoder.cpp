// see aacDecoder.h
//
// decodeFrame walks the elements of one raw data block: each SCE, CPE or LFE is parsed, then
// (with output) dequantised, stereo-processed, noise-substituted, TNS-filtered and transformed
// into the buffer of its channel position; a coupling element (CCE) is decoded and added to its
// targets (aaccoupling). Positions 0 and 1 reach the output. A block that fails in an element
// starting at position 2 or later (a seventh channel, say) is still delivered: its output
// channels are complete. One that fails in an element that makes, or might have made, position
// 0 or 1 is not delivered, even if the other output position was produced: half a block is not
// the block's audio.
#include "decoder/aac/aacDecoder.h"

#include <cstring>
#include <new>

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
                                   2 * align16(kPcmSamples * 2) + 6 * align16(1024 * 4);

// Headers accepted by the ADTS search (see decodeFrame).
bool isAdtsHeader(const uint8_t* p, int& headerLength, int& frameLength, int& rateIndex) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || (p[6] & 3) != 0) return false;
    rateIndex = (p[2] >> 2) & 15;
    if (rateIndex > kMaxSampleRateIndex) return false;
    headerLength = (p[1] & 1) ? 7 : 9;
    frameLength = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    return frameLength >= headerLength;
}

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

void aacDecoder::runSbr(int kind, int& slot, bool& mark0, bool& mark1) {
    sbrContext** contexts;
    if (kind == kElementSCE || kind == kElementLFE) {
        contexts = context.sbrMono;
    } else if (kind == kElementCPE) {
        contexts = context.sbrStereo;
    } else {
        return;
    }
    if (slot >= kAacSbrSlots) return;
    sbrContext*& sbr = contexts[slot];
    if (!sbr) sbr = aac::sbr::create(kind, 2 * aac::AACSamplerates[context.sampleRateIndex]);
    slot++;
    if (!sbr) return;
    aac::sbr::readPayload(sbr, context.fillPayload, context.fillCount);
    if (contexts == context.sbrMono) {
        bool psUsed = false;
        if (aac::sbr::decodeMono(sbr, context.pcm[0], context.pcm[1], &psUsed)) {
            mark0 = true;
            mark1 = psUsed;
        }
    } else if (aac::sbr::decodeStereo(sbr, context.pcm[0], context.pcm[1])) {
        mark0 = mark1 = true;
    }
}

// A coupling element: its channel stream and gain lists are always read; with output its
// spectrum is decoded like a single channel's and coupled into its targets.
bool aacDecoder::decodeCoupling(aac::BitReader& reader, bool withOutput, int positions) {
    if (!aac::AACDecodeNoiselessData(context, reader, 0) || !aac::AACDecodeCouplingGains(context, reader)) return false;
    if (!withOutput) return true;
    if (!aac::AACDequantize(context, 0) || !aac::AACPNS(context, 0)) return false;
    aac::AACTNSFilter(context, 0);
    aac::AACCouplingStart(context, positions);
    return true;
}

int aacDecoder::decodeFrame(int* skippedBytes, unsigned char** cursor, int bytes, short* output) {
    if (bytes < 4) return FrameNeedMore;
    if (!memory_ || !cursor || !*cursor || (parseOnly_ && output)) return FrameInvalid;
    const uint8_t* start = *cursor;
    const uint8_t* blockData;
    int blockBytes;
    if (skippedBytes) {
        int offset = 0, headerLength = 0, frameLength = 0, rateIndex = 0;
        bool found = false;
        for (; offset < bytes - 7; offset++) {
            if (isAdtsHeader(start + offset, headerLength, frameLength, rateIndex)) {
                found = true;
                break;
            }
        }
        if (!found) return FrameInvalid;
        context.sampleRateIndex = rateIndex;
        *skippedBytes = offset;
        *cursor = const_cast<unsigned char*>(start) + offset + frameLength;
        if (frameLength > bytes - offset) return FrameNeedMore;
        blockData = start + offset + headerLength;
        blockBytes = frameLength - headerLength;
    } else {
        blockData = start;
        blockBytes = bytes;
    }

    context.elementId = context.previousElementId = kElementNone;
    context.profile = 1;
    context.sbrPresent = false;
    context.coupling.pending = 0;
    for (PositionHistory& h : context.history) h.elementId = kElementNone;
    needsReset = true;
    if (context.sampleRateIndex > kMaxSampleRateIndex || context.sampleRateIndex < 0) return FrameInvalid;

    const bool sbrBuilt = aac::sbr::available();
    aac::BitReader reader;
    reader.start(blockData, blockBytes, blockBytes * 8);
    int position = 0;
    int sbrSlot = 0;
    bool mark0 = false, mark1 = false, failed = false;
    for (;;) {
        if (!aac::AACDecodeNextElement(context, reader)) {
            failed = true;
            break;
        }
        if (context.sbrPresent && sbrBuilt && !output) {
            sbrDetected = true;
            return FrameDecoded;
        }
        if (context.elementId == kElementCCE) {
            if (!decodeCoupling(reader, output != nullptr, position)) {
                failed = true;
                break;
            }
            continue;
        }
        const int n = channelsOfElement(context.elementId);
        if (position + n > kAacMaxChannels) {
            failed = true;
            break;
        }
        for (int i = 0; i < n && !failed; i++) {
            if (!aac::AACDecodeNoiselessData(context, reader, i)) failed = true;
            else if (output && !aac::AACDequantize(context, i)) failed = true;
        }
        if (failed) break;
        bool toolFailed = false;
        if (output) {
            if (context.elementId == kElementCPE && !aac::AACStereoProcess(context)) {
                failed = true;
                break;
            }
            for (int i = 0; i < n; i++) {
                if (!aac::AACPNS(context, i)) {
                    toolFailed = true;
                    break;
                }
                aac::AACTNSFilter(context, i);
                aac::AACCouplingNoteChannel(context, i, position + i);
                aac::AACIMDCT(context, i, position + i);
                aac::AACCouplingApplyPending(context, position + i);
                if (position + i == 0) mark0 = true;
                if (position + i == 1) mark1 = true;
            }
            if (context.sbrPresent && sbrBuilt) {
                const int kind = context.elementId == kElementFIL ? context.previousElementId : context.elementId;
                runSbr(kind, sbrSlot, mark0, mark1);
            }
        }
        if (toolFailed) {
            failed = true;
            break;
        }
        if (context.elementId == kElementEND) break;
        position += n;
    }

    if (!skippedBytes) {
        int consumed = reader.position() >> 3;
        if (consumed > bytes) consumed = bytes;
        *cursor = const_cast<unsigned char*>(start) + consumed;
    }
    if (failed && position < 2) return FrameInvalid;
    if (!mark0 && !mark1) {
        if (failed) return FrameInvalid;
        if (!output) return FrameDecoded;
        // A block without audio elements: silence rather than whatever the buffer held.
        std::memset(output, 0, sizeof(short) * 2 * 1024);
        lastFrameCount_ = 1024;
        return FrameDecoded;
    }
    const int frames = (context.sbrPresent && sbrBuilt) ? 2048 : 1024;
    const int16_t* left = mark0 ? context.pcm[0] : context.pcm[1];
    const int16_t* right = mark1 ? context.pcm[1] : context.pcm[0];
    aac::AACInterleavedOutput(left, right, output, frames);
    lastFrameCount_ = frames;
    return FrameDecoded;
}

}  // namespace Fulgor
