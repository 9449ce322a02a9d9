/*
 * Turns 32 slots of core PCM per channel into twice as many samples, working in place on the
 * caller's buffers. Each channel passes through QMF analysis, high-band generation and adjustment,
 * then synthesis, with an optional parametric stereo step that makes a second output from a mono
 * element. The slot rows carry an overlap between frames, so endChannel and then endFrame must
 * close each frame after its channels are processed. Before a usable header arrives, the low 32
 * bands go through alone and the output is still at the doubled rate.
 */
#include "decoder/sbr/sbrDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "decoder/sbr/ps.h"
#include "decoder/sbr/sbrHfGeneration.h"
#include "decoder/sbr/sbrPayload.h"
#include "decoder/sbr/sbrQmf.h"

// The parts of an SBR element that the payload parser does not see.
struct sbrDecoderParts {
    Fulgor::sbr::qmfAnalysisInfo* analysis[2] = {};
    Fulgor::sbr::qmfSynthesisInfo* synthesis[2] = {};
    Fulgor::sbr::SbrSlots slots[2];
    float xRe[32][64];
    float xIm[32][64];
    // Parametric stereo: left and right synthesis input of 38 rows, made when it first turns on.
    struct PsRows {
        float xRe[38][64], xIm[38][64], rRe[38][64], rIm[38][64];
    }* psRows = nullptr;
};

namespace Fulgor::sbr {

namespace {

// The context must stay the first member: callers hold only its address, and elementOf converts
// that back to the whole element.
struct SbrElement {
    sbrContext context;
    sbrDecoderParts parts;
};

SbrElement* elementOf(sbrContext* context) { return reinterpret_cast<SbrElement*>(context); }

void processChannel(sbrContext* ctx, sbrDecoderParts& parts, int ch, const int16_t* in) {
    SbrSlots& s = parts.slots[ch];
    const bool active = ctx->headerCount > 0 && ctx->tables.m > 0;
    const int kx = active ? ctx->tables.kx : 32;
    // New slots land at 6..37, in rows 8..39, behind the eight rows endChannel kept. Output is
    // taken from slots 0..31, so it trails the input by 6 slots whether or not the high band is
    // active.
    qmfAnalysis(parts.analysis[ch], in, 32, &s.re[6 + sbrSlotOffset], &s.im[6 + sbrSlotOffset], kx);
    if (!active) {
        for (int l = 0; l < 32; ++l) {
            std::memcpy(parts.xRe[l], s.re[l + sbrSlotOffset], 32 * sizeof(float));
            std::memcpy(parts.xIm[l], s.im[l + sbrSlotOffset], 32 * sizeof(float));
            std::fill(parts.xRe[l] + 32, parts.xRe[l] + 64, 0.0f);
            std::fill(parts.xIm[l] + 32, parts.xIm[l] + 64, 0.0f);
        }
        return;
    }
    chirpFactors(ctx, static_cast<unsigned char>(ch));
    // The limiter tables are shared by both channels, so channel 0 builds them for the pair. The
    // reset flag stays set until endFrame.
    if (ctx->reset && ch == 0) buildLimitTable(ctx);
    hfGeneration_black(ctx, &s, static_cast<unsigned char>(ch));
    hfAdjustment(ctx, &s, static_cast<unsigned char>(ch));
    const SbrChannelData& c = ctx->channel[ch];
    const int split = std::min<int>(c.tE[0], 32);
    for (int l = 0; l < 32; ++l) {
        // Slots before the first envelope border still belong to the previous frame's last
        // envelope and keep its band range. With tE[0] = 2, slots 0 and 1 end at prevKx + prevM,
        // and slots 2..31 at the current kx + m.
        const int limit = std::min(64, l < split ? ctx->prevKx + ctx->prevM : ctx->tables.kx + ctx->tables.m);
        std::memcpy(parts.xRe[l], s.re[l + sbrSlotOffset], static_cast<size_t>(limit) * sizeof(float));
        std::memcpy(parts.xIm[l], s.im[l + sbrSlotOffset], static_cast<size_t>(limit) * sizeof(float));
        std::fill(parts.xRe[l] + limit, parts.xRe[l] + 64, 0.0f);
        std::fill(parts.xIm[l] + limit, parts.xIm[l] + 64, 0.0f);
    }
}

void endChannel(sbrContext* ctx, sbrDecoderParts& parts, int ch) {
    SbrChannelData& c = ctx->channel[ch];
    SbrSlots& s = parts.slots[ch];
    // Frame slots 30..37 become -2..5 of the next frame.
    std::memmove(s.re[0], s.re[32], 8 * sizeof s.re[0]);
    std::memmove(s.im[0], s.im[32], 8 * sizeof s.im[0]);
    if (ctx->headerCount == 0) return;
    const int last = std::max(c.numEnvelopes - 1, 0);
    c.prevFreqRes = c.freqRes[last];
    std::memcpy(c.prevEnvelope, c.envelope[last], sizeof c.prevEnvelope);
    std::memcpy(c.prevNoise, c.noise[std::max(c.numNoiseFloors - 1, 0)], sizeof c.prevNoise);
    c.prevAddHarmonicFlag = c.addHarmonicFlag;
    std::memcpy(c.prevAddHarmonic, c.addHarmonic, sizeof c.prevAddHarmonic);
    // An lA equal to the envelope count points just past this frame's last envelope, which is
    // envelope 0 of the next frame; otherwise -1 means none.
    c.lAPrev = c.lA == c.numEnvelopes ? 0 : -1;
}

// Runs once per frame after every channel, since processChannel still needs the old band range and
// the reset flag.
void endFrame(sbrContext* ctx) {
    if (ctx->headerCount == 0) return;
    ctx->prevKx = ctx->tables.kx;
    ctx->prevM = ctx->tables.m;
    if (ctx->headerFlag) ctx->headerApplied = 1;
    ctx->reset = 0;
}

}  // namespace

sbrContext* createSBRDecoder(unsigned char elementType, unsigned int sampleRate) {
    auto* element = new (std::nothrow) SbrElement{};
    if (!element) return nullptr;
    sbr_initParseState(&element->context, elementType, sampleRate);
    const int channels = elementType == 1 ? 2 : 1;
    bool ok = true;
    for (int ch = 0; ch < channels; ++ch) {
        element->parts.analysis[ch] = qmfAnalysisInit(32);
        element->parts.synthesis[ch] = qmfSynthesisInit(64);
        ok = ok && element->parts.analysis[ch] && element->parts.synthesis[ch];
    }
    // The element starts zeroed, so a partly built one can go through the normal destroy path with
    // null for whatever was not made.
    if (!ok) {
        destroySBRDecoder(&element->context);
        return nullptr;
    }
    return &element->context;
}

void destroySBRDecoder(sbrContext* context) {
    if (!context) return;
    SbrElement* element = elementOf(context);
    for (int ch = 0; ch < 2; ++ch) {
        qmfAnalysisDestroy(element->parts.analysis[ch]);
        qmfSynthesisDestroy(element->parts.synthesis[ch]);
    }
    psFree(element->context.ps);
    delete element->parts.psRows;
    delete element;
}

// Clears only the applied-header mark, which endFrame sets again after a frame with headerFlag.
// Filter and slot history stay.
void resetSBRDecoder(sbrContext* context) {
    if (context) context->headerApplied = 0;
}

bool sbrDecodeSingleFrame(sbrContext* context, int16_t* ch0, int16_t* ch1, bool* psUsed) {
    if (!context || !ch0) return false;
    if (psUsed) *psUsed = false;
    sbrDecoderParts& parts = elementOf(context)->parts;
    const bool stereo = context->psOn && context->ps && ch1 && context->elementType == 0;
    if (stereo) {
        // Made once, when parametric stereo first turns on.
        if (!parts.psRows) parts.psRows = new (std::nothrow) sbrDecoderParts::PsRows{};
        if (!parts.synthesis[1]) parts.synthesis[1] = qmfSynthesisInit(64);
        // Leaves before any processing, so the samples and the slot history are unchanged, and a
        // later call tries the allocation again.
        if (!parts.psRows || !parts.synthesis[1]) return false;
    }
    processChannel(context, parts, 0, ch0);
    if (!stereo) {
        qmfSynthesis(parts.synthesis[0], parts.xRe, parts.xIm, 32, ch0);
    } else {
        auto& rows = *parts.psRows;
        std::memcpy(rows.xRe, parts.xRe, sizeof parts.xRe);
        std::memcpy(rows.xIm, parts.xIm, sizeof parts.xIm);
        const SbrSlots& s = parts.slots[0];
        // hybridAnalysis reads its low bands from rows 6..37, six slots beyond the 32 being
        // output. Those extra rows come straight from the analysis slots and need only the lowest
        // bands; the rest are zero.
        for (int l = 32; l < 38; ++l) {
            std::fill(rows.xRe[l], rows.xRe[l] + 64, 0.0f);
            std::fill(rows.xIm[l], rows.xIm[l] + 64, 0.0f);
            std::memcpy(rows.xRe[l], s.re[l + sbrSlotOffset], 6 * sizeof(float));
            std::memcpy(rows.xIm[l], s.im[l + sbrSlotOffset], 6 * sizeof(float));
        }
        psDecode(context->ps, rows.xRe, rows.xIm, rows.rRe, rows.rIm);
        qmfSynthesis(parts.synthesis[0], rows.xRe, rows.xIm, 32, ch0);
        qmfSynthesis(parts.synthesis[1], rows.rRe, rows.rIm, 32, ch1);
        if (psUsed) *psUsed = true;
    }
    endChannel(context, parts, 0);
    endFrame(context);
    return true;
}

// Both channels share parts.xRe and parts.xIm, so each one is synthesised before the next is
// processed.
bool sbrDecodeStereoFrame(sbrContext* context, int16_t* ch0, int16_t* ch1) {
    if (!context || !ch0 || !ch1 || context->elementType != 1) return false;
    sbrDecoderParts& parts = elementOf(context)->parts;
    int16_t* io[2] = {ch0, ch1};
    for (int ch = 0; ch < 2; ++ch) {
        processChannel(context, parts, ch, io[ch]);
        qmfSynthesis(parts.synthesis[ch], parts.xRe, parts.xIm, 32, io[ch]);
    }
    for (int ch = 0; ch < 2; ++ch) endChannel(context, parts, ch);
    endFrame(context);
    return true;
}

}  // namespace Fulgor::sbr
