// see aacDecoder.h
//
// decodeFrame walks the elements of one raw data block: each SCE, CPE or LFE is placed on the
// layout (its slot's channel positions; without a slot, the next positions after the layout's),
// parsed, then (with output) dequantised, stereo-processed, noise-substituted, TNS-filtered and
// transformed into the buffers of its positions; a coupling element (CCE) is decoded and added
// to its targets (aacCoupling); the SBR payload of a fill element runs on the channel element
// before it. An element for which no position is left is parsed and left out.
//
// Every decoded channel is heard, so a block that fails in an element is not delivered: part of
// a block is not the block's audio. The exception is a failure after every slot of the layout
// was decoded (in a trailing element), where the block's channels are all there.
#include "decoder/aac/aacDecoder.h"

#include <cstring>
#include <new>

#include "decoder/aac/aacAdtsHeader.h"
#include "decoder/aac/aacChannelLayout.h"
#include "decoder/aac/aacSbrBridge.h"
#include "decoder/aac/aacStages.h"
#include "decoder/aac/aacTables.h"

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
                                   (kAacMaxChannels + 1) * align16(kPcmSamples * 2) +
                                   (kAacMaxChannels + 5 + kAacMaxIndependentCouplings) * align16(1024 * 4);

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
    for (int position = 0; position < kAacMaxChannels; position++) context.overlap[position] = reinterpret_cast<float*>(take(kOverlapFloats * 4));
    context.transformWork = reinterpret_cast<float*>(take(2048 * 4));
    context.transformOut = reinterpret_cast<float*>(take(2048 * 4));
    for (int position = 0; position < kAacMaxChannels; position++) context.pcm[position] = reinterpret_cast<int16_t*>(take(kPcmSamples * 2));
    for (int position = 0; position < kAacMaxChannels; position++) context.pcmFloat[position] = reinterpret_cast<float*>(take(1024 * 4));
    context.psRight = reinterpret_cast<int16_t*>(take(kPcmSamples * 2));
    context.synthesisOut = reinterpret_cast<float*>(take(1024 * 4));
    context.couplingOverlap = reinterpret_cast<float*>(take(1024 * 4));
    context.couplingCoef = reinterpret_cast<int32_t*>(take(1024 * 4));
    context.couplingWork = reinterpret_cast<int32_t*>(take(1024 * 4));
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
    int nextPosition = 0;          // first position of the next element that no slot places
    unsigned takenSlots = 0;       // layout slots filled (bit per slot)
    unsigned decoded = 0;          // positions synthesised (bit per position)
    int ordinal[4] = {};           // channel elements so far by kind (SCE, CPE, -, LFE)
    int monoElements = 0;          // SCE and LFE elements so far: their SBR context slots
    int pairElements = 0;          // CPE elements so far
    int independentCouplings = 0;  // independently switched coupling elements so far
    // The placed channel elements in block order: kind, first position, layout slot (-1: none).
    int placedCount = 0;
    uint8_t placedElement[kAacMaxChannels];
    uint8_t placedPosition[kAacMaxChannels];
    int8_t placedSlot[kAacMaxChannels];
    int psPosition = -1;           // the single channel whose SBR made a right channel (psRight)
    // The channel element an SBR payload in a following fill element belongs to.
    int sbrKind = kElementNone;
    int sbrPosition = 0;
    int sbrSlot = 0;
    bool sbrPending = false;
    bool failed = false;
};

namespace {

bool carriesSbr(const aacDecoderContext& ctx) {
    return ctx.elementId == kElementFIL && (ctx.fillExtensionType == 13 || ctx.fillExtensionType == 14);
}

}  // namespace

void aacDecoder::setChannelLayout(unsigned configuration, const aac::ChannelLayout* program) {
    if (aac::layoutOfConfiguration(configuration, context.layout)) {
        configuration_ = int(configuration);
        context.layoutSource = kLayoutConfiguration;
        return;
    }
    configuration_ = 0;
    if (program && program->slotCount > 0) {
        context.layout = *program;
        context.layoutSource = kLayoutProgram;
    } else {
        context.layout = aac::ChannelLayout{};
        context.layoutSource = kLayoutNone;
    }
}

// The channel positions of the SCE, CPE or LFE just parsed: its layout slot's, else the next free
// ones after the layout's; -1 when none are left.
int aacDecoder::placeElement(Block& block, int channels) {
    const int kind = context.elementId;
    const int ordinal = block.ordinal[kind & 3]++;
    const aac::ChannelLayout& layout = context.layout;
    const int slot = aac::findSlot(layout, kind, context.elementTag, ordinal, block.takenSlots);
    int position;
    if (slot >= 0) {
        block.takenSlots |= 1u << slot;
        position = layout.slots[slot].position;
    } else {
        if (block.nextPosition + channels > kAacMaxChannels) return -1;
        position = block.nextPosition;
        block.nextPosition += channels;
    }
    block.placedElement[block.placedCount] = uint8_t(kind);
    block.placedPosition[block.placedCount] = uint8_t(position);
    block.placedSlot[block.placedCount] = int8_t(slot);
    block.placedCount++;
    return position;
}

// A program configuration element of the stream places the elements from its block on, unless a
// channel configuration stands (the configuration then says where they play) or elements of the
// block were placed already.
void aacDecoder::adoptStreamProgram(Block& block) {
    const bool usable = context.streamProgramRead && context.streamProgram.slotCount > 0;
    context.streamProgramRead = false;
    if (!usable || context.layoutSource == kLayoutConfiguration || block.placedCount > 0) return;
    context.layout = context.streamProgram;
    context.layoutSource = kLayoutProgram;
    block.nextPosition = context.layout.channelCount;
}

// The SBR payload of the fill element just parsed, run once on the channel element it belongs
// to, with that element's own context and buffers.
void aacDecoder::runSbr(Block& block) {
    if (!block.sbrPending) return;
    block.sbrPending = false;
    if (block.sbrSlot >= kAacSbrSlots) return;
    const bool pair = block.sbrKind == kElementCPE;
    sbrContext*& sbr = (pair ? context.sbrStereo : context.sbrMono)[block.sbrSlot];
    if (!sbr) sbr = aac::sbr::create(block.sbrKind, 2 * aac::AACSamplerates[context.sampleRateIndex]);
    if (!sbr) return;
    aac::sbr::readPayload(sbr, context.fillPayload, context.fillCount);
    const int first = block.sbrPosition;
    if (pair) {
        (void)aac::sbr::decodeStereo(sbr, context.pcm[first], context.pcm[first + 1]);
        context.sbrDone = uint8_t(context.sbrDone | (3u << first));
        return;
    }
    // Parametric stereo makes a right channel of its own.
    bool psUsed = false;
    if (aac::sbr::decodeMono(sbr, context.pcm[first], context.psRight, &psUsed) && psUsed) block.psPosition = first;
    context.sbrDone = uint8_t(context.sbrDone | (1u << first));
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
    aac::AACCouplingStart(context, block.decoded);
    return true;
}

// An SCE, CPE or LFE (or an element without channels): parsed, and with output synthesised
// into the buffers of its channel positions.
bool aacDecoder::decodeChannelElement(aac::BitReader& reader, short* output, Block& block) {
    const int n = channelsOfElement(context.elementId);
    if (n == 0) return true;
    const int position = placeElement(block, n);
    const bool synthesise = output && position >= 0;
    for (int i = 0; i < n; i++) {
        if (!aac::AACDecodeNoiselessData(context, reader, i)) return false;
        if (synthesise && !aac::AACDequantize(context, i)) return false;
    }
    if (position < 0) {  // no room: parsed and left out, and so is an SBR payload after it
        block.sbrPending = false;
        return true;
    }
    if (synthesise) {
        if (context.elementId == kElementCPE && !aac::AACStereoProcess(context)) return false;
        for (int i = 0; i < n; i++) {
            if (!aac::AACPNS(context, i)) return false;
            aac::AACTNSFilter(context, i);
            aac::AACCouplingNoteChannel(context, i, position + i);
            aac::AACIMDCT(context, i, position + i);
            aac::AACCouplingApplyPending(context, position + i);
            block.decoded |= 1u << (position + i);
        }
    }
    block.sbrKind = context.elementId;
    block.sbrPosition = position;
    block.sbrSlot = context.elementId == kElementCPE ? block.pairElements++ : block.monoElements++;
    block.sbrPending = true;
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
    const int configuration = aacAdtsChannelConfiguration(start + offset);
    if (configuration != 0 && configuration != configuration_) setChannelLayout(unsigned(configuration), nullptr);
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
    context.streamProgramRead = false;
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
        if (context.elementId == kElementPCE) {
            adoptStreamProgram(block);
        } else if (context.elementId == kElementCCE) {
            block.failed = !decodeCoupling(reader, output != nullptr, block);
        } else if (carriesSbr(context)) {
            if (output && sbrBuilt) runSbr(block);
        } else {
            block.failed = !decodeChannelElement(reader, output, block);
        }
        if (block.failed || context.elementId == kElementEND) return true;
    }
}

// Every channel of the layout was synthesised in this block.
bool aacDecoder::layoutComplete(const Block& block) const {
    const unsigned all = (1u << context.layout.channelCount) - 1;
    return all != 0 && (block.decoded & all) == all;
}

// The decoded channels of a block with their speakers, in block order.
struct aacDecoder::BlockChannels {
    const int16_t* samples[kAacMaxChannels + 1];
    uint8_t speakers[kAacMaxChannels + 1];
    int count = 0;
    void add(const int16_t* s, uint8_t speaker) {
        samples[count] = s;
        speakers[count++] = speaker;
    }
    int find(uint8_t speaker) const {
        for (int i = 0; i < count; i++)
            if (speakers[i] == speaker) return i;
        return -1;
    }
};

// Each placed element's channels with the speakers of its slot, or those of the block-order
// reading for elements no slot placed. A front centre that parametric stereo made two channels
// of is a front pair.
void aacDecoder::gatherChannels(const Block& block, BlockChannels& channels) const {
    uint8_t unplaced[kAacMaxChannels];
    uint8_t unplacedSpeakers[kAacMaxChannels][2];
    int unplacedCount = 0;
    bool anyPair = false, frontPairPlaced = false;
    for (int k = 0; k < block.placedCount; k++) {
        anyPair |= block.placedElement[k] == kElementCPE;
        const int slot = block.placedSlot[k];
        if (slot >= 0) {
            frontPairPlaced |= context.layout.slots[slot].speakers[0] == aac::kFrontLeft &&
                               block.placedElement[k] == kElementCPE;
        } else {
            unplaced[unplacedCount++] = block.placedElement[k];
        }
    }
    aac::implicitSpeakers(unplaced, unplacedCount, frontPairPlaced, anyPair, unplacedSpeakers);
    int nextUnplaced = 0;
    for (int k = 0; k < block.placedCount; k++) {
        const int slot = block.placedSlot[k];
        const uint8_t* speakers = slot >= 0 ? context.layout.slots[slot].speakers : unplacedSpeakers[nextUnplaced++];
        const int position = block.placedPosition[k];
        if (!(block.decoded & (1u << position))) continue;
        if (block.placedElement[k] == kElementCPE) {
            channels.add(context.pcm[position], speakers[0]);
            channels.add(context.pcm[position + 1], speakers[1]);
        } else if (speakers[0] == aac::kFrontCentre && block.psPosition == position) {
            channels.add(context.pcm[position], aac::kFrontLeft);
            channels.add(context.psRight, aac::kFrontRight);
        } else {
            channels.add(context.pcm[position], speakers[0]);
        }
    }
}

namespace {

// The channels folded with their speakers' weights, scaled so that neither side's weights sum
// beyond 1: full-scale channels in phase reach full scale and no further.
void foldDown(const int16_t* const* samples, const uint8_t* speakers, int count, short* output, int frames) {
    float left[kAacMaxChannels + 1], right[kAacMaxChannels + 1];
    float leftSum = 0.0f, rightSum = 0.0f;
    for (int i = 0; i < count; i++) {
        left[i] = aac::leftWeight(speakers[i]);
        right[i] = aac::rightWeight(speakers[i]);
        leftSum += left[i];
        rightSum += right[i];
    }
    const float largest = leftSum > rightSum ? leftSum : rightSum;
    const float scale = largest > 1.0f ? 1.0f / largest : 1.0f;
    for (int i = 0; i < count; i++) {
        left[i] *= scale;
        right[i] *= scale;
    }
    aac::AACFoldToStereo(samples, left, right, count, output, frames);
}

}  // namespace

// The block's decoded channels, interleaved: a single front centre plays on both sides, a front
// pair as it is, and anything else folds down to stereo.
int aacDecoder::deliver(short* output, const Block& block) {
    if (block.failed && !layoutComplete(block)) return FrameInvalid;
    if (block.decoded == 0) {
        if (block.failed) return FrameInvalid;
        if (!output) return FrameDecoded;
        // A block without audio elements: silence rather than whatever the buffer held.
        std::memset(output, 0, sizeof(short) * 2 * 1024);
        lastFrameCount_ = 1024;
        return FrameDecoded;
    }
    if (!output) return FrameDecoded;
    const int frames = (context.sbrPresent && aac::sbr::available()) ? 2048 : 1024;
    BlockChannels channels;
    gatherChannels(block, channels);
    const int left = channels.find(aac::kFrontLeft), right = channels.find(aac::kFrontRight);
    if (channels.count == 1 && channels.speakers[0] == aac::kFrontCentre) {
        aac::AACInterleavedOutput(channels.samples[0], channels.samples[0], output, frames);
    } else if (channels.count == 2 && left >= 0 && right >= 0) {
        aac::AACInterleavedOutput(channels.samples[left], channels.samples[right], output, frames);
    } else {
        foldDown(channels.samples, channels.speakers, channels.count, output, frames);
    }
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
    block.nextPosition = context.layout.channelCount;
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
