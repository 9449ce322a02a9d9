// Coupling channel elements: one channel stream whose spectrum, scaled per band by a gain list,
// is added to the spectrum of target channels (SCE or CPE channels named by instance tag) before
// or after their TNS.
//
// The element usually follows its targets in the block, after they were already synthesised. The
// filter bank and TNS are linear, so the coupled spectrum is synthesised on its own with each
// target's TNS filters and windows and added to that target's output and overlap; targets later
// in the block get the same treatment right after their own synthesis.
//
// An independently switched element is a channel of its own: it is synthesised with its own
// window history and its output signal, scaled by each target's common gain, is added to the
// output of its targets (those decoded before it at once, later ones after their synthesis).
// Once SBR has rewritten a target's output at twice the rate, that target is left as it is.
#include <cstring>

#include "decoder/aac/aacStages.h"

namespace Fulgor::aac {
namespace {

// The coupled spectrum for one gain list: gain * coefficient in every band the element codes.
void scaledSpectrum(const aacDecoderContext& ctx, int list, int32_t* out) {
    const CouplingInfo& cc = ctx.coupling;
    const ICSInfoStruct& ics = cc.ics;
    const bool shortWindows = ics.windowSequence == kEightShort;
    const uint16_t* offsets = bandOffsets(ctx.sampleRateIndex, shortWindows);
    std::memset(out, 0, sizeof(int32_t) * 1024);
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; g++) {
        for (int w = 0; w < ics.windowGroupLength[g]; w++, window++) {
            const int base = window * 128;
            for (int b = 0; b < ics.maxSFB; b++) {
                const double gain = double(cc.gain[list][g * ics.maxSFB + b]);
                if (gain == 0.0) continue;
                for (int k = base + offsets[b]; k < base + offsets[b + 1]; k++) {
                    const double v = gain * ctx.couplingCoef[k];
                    out[k] = v >= 2147483647.0 ? 2147483647 : v <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(v);
                }
            }
        }
    }
}

void coupleInto(aacDecoderContext& ctx, int list, int position) {
    const PositionHistory& target = ctx.history[position];
    int32_t* spectrum = ctx.couplingWork;
    scaledSpectrum(ctx, list, spectrum);
    if (!ctx.coupling.afterTns) {
        AACTNSApply(target.tns, target.ics, ctx.sampleRateIndex, spectrum, ctx.tnsLpc, ctx.tnsState);
    }
    float* overlap = ctx.couplingOverlap;
    std::memset(overlap, 0, sizeof(float) * 1024);
    float* out = ctx.synthesisOut;
    AACSynthesize(ctx, spectrum, target.ics, target.previousShape, overlap, out);
    float* targetOverlap = ctx.overlap[position];
    for (int i = 0; i < 1024; i++) targetOverlap[i] += overlap[i];
    if (!(ctx.sbrDone & (1u << position))) {  // after SBR: left as it is
        float* samples = ctx.pcmFloat[position];
        int16_t* pcm = ctx.pcm[position];
        for (int i = 0; i < 1024; i++) {
            samples[i] += out[i];
            pcm[i] = toPcm16(samples[i]);
        }
    }
}

// The independent element's signal times the list's common gain, added to an output position.
void addIndependent(aacDecoderContext& ctx, int list, int position) {
    if (ctx.sbrDone & (1u << position)) return;  // already rewritten by SBR
    const float gain = ctx.coupling.commonGain[list];
    float* samples = ctx.pcmFloat[position];
    int16_t* pcm = ctx.pcm[position];
    for (int i = 0; i < 1024; i++) {
        samples[i] += gain * ctx.couplingSignal[i];
        pcm[i] = toPcm16(samples[i]);
    }
}

// Couples the element into `position` when that position is one of its targets.
void coupleIfTarget(aacDecoderContext& ctx, int position) {
    const CouplingInfo& cc = ctx.coupling;
    const PositionHistory& h = ctx.history[position];
    const bool pair = h.elementId == kElementCPE;
    if (!pair && h.elementId != kElementSCE) return;  // LFE channels are never coupled
    for (int t = 0; t < cc.targetCount; t++) {
        if ((cc.targetIsPair[t] != 0) != pair || cc.targetTag[t] != h.tag) continue;
        const int list = h.channel == 0 ? cc.leftList[t] : cc.rightList[t];
        if (list < 0 || list >= cc.gainLists) continue;
        if (cc.independent) {
            addIndependent(ctx, list, position);
        } else {
            coupleInto(ctx, list, position);
        }
    }
}

}  // namespace

void AACCouplingNoteChannel(aacDecoderContext& ctx, int ch, int position) {
    PositionHistory& h = ctx.history[position];
    h.tns = ctx.tns[ch];
    h.ics = icsFor(ctx, ch);
    h.previousShape = ctx.prevWindowShape[position];
    h.elementId = ctx.elementId;
    h.tag = ctx.elementTag;
    h.channel = ch;
}

void AACCouplingStart(aacDecoderContext& ctx, unsigned decodedPositions) {
    CouplingInfo& cc = ctx.coupling;
    if (cc.independent) {
        const int slot = cc.slot;
        AACSynthesize(ctx, ctx.coef[0], cc.ics, ctx.couplingShape[slot], ctx.couplingHistory[slot], ctx.couplingSignal);
        ctx.couplingShape[slot] = cc.ics.windowShape;
    } else {
        std::memcpy(ctx.couplingCoef, ctx.coef[0], sizeof(int32_t) * 1024);
    }
    cc.pending = 1;
    for (int p = 0; p < kAacMaxChannels; p++) {
        if (decodedPositions & (1u << p)) coupleIfTarget(ctx, p);
    }
}

void AACCouplingApplyPending(aacDecoderContext& ctx, int position) {
    if (ctx.coupling.pending) coupleIfTarget(ctx, position);
}

}  // namespace Fulgor::aac
