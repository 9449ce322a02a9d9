// see playerTempo.h
#include "player/playerTempo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "player/AdvancedAudioPlayer.h"
#include "player/playerPhase.h"
#include "player/playerReadList.h"
#include "player/playerTransport.h"

namespace Fulgor {

namespace {

constexpr double smallestRate = 0.00001;
constexpr double smallestResampleRate = 0.05;
constexpr double largestResampleRate = AdvancedAudioPlayer::MaxPlaybackRate;
constexpr double smallestUsableBpm = 10.0;
constexpr double bendOffsetThresholdMs = 2.0;
constexpr float smallestBendDepth = 0.01f;
constexpr float largestBendDepth = 0.3f;
constexpr float largestShortBendDepth = 0.5f;
constexpr uint32_t shortBendHoldMs = 100;             // what a hold of 4294967295 means
constexpr uint32_t continuousBendMs = 1000;           // holds from here on are continuous
constexpr uint32_t gradualBendMs = 40;                // from here on a bend glides
constexpr double bendGlideShare = 0.04;
// Keeping the beat: a pull starts at this offset from the followed beat (real ms) and ends when
// the offset is back under the third. Stretched output sounds up to about 0.3 ms off its ideal
// time as the stretcher rounds its hops (and corrects that itself), on either player: a pull
// would chase that, and each pull that ends takes the resamplers back to one to one with a
// fraction of a frame of a step. So a pull starts at 1 ms, except for two seconds after a tempo
// change of either player, which moves the beat for real (the stretchers start, stop or change
// their hops). Offsets beyond largestPullMs are no drift but a choice (a jump, a nudge of the
// user's) and stay. The pull nudges the tempo by offset / pullMs: with time-stretching the
// stretcher's, so the pitch stays (at most largestTempoNudge: 3 ms take a quarter of a second);
// else the resampling's, which moves the pitch with it, so it is held to what brings 15 ms back
// within 2 ms in 2 s (largestPitchNudge, 14 cents).
constexpr double pullStartMs = 1.0;
constexpr double settlingPullStartMs = 0.3;
constexpr double settlingSeconds = 2.0;
constexpr double pullEndMs = 0.2;
constexpr double largestPullMs = 25.0;
constexpr double pullMs = 200.0;
constexpr double largestTempoNudge = 0.015;
constexpr double largestPitchNudge = 0.008;

bool positiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

int32_t syncMode(const processorInternals* in) { return in->player->syncMode.load(std::memory_order_relaxed); }
double defaultQuantum(const processorInternals* in) { return in->player->defaultQuantum.load(std::memory_order_relaxed); }

// Stores new ordinary rates; a changed rate is also left pending for the next rendering step,
// unless a scratch drives the pending rates.
void commitRates(processorInternals* in, double stretch, double resample) {
    if (!std::isfinite(stretch) || !std::isfinite(resample)) return;
    resample = std::clamp(resample, smallestResampleRate, largestResampleRate);
    const bool issue = !in->scratchingInternal;
    if (stretch != in->stretchRate) {
        in->stretchRate = stretch;
        if (issue) in->pendingStretchRate = stretch;
    }
    if (resample != in->resampleRate) {
        in->resampleRate = resample;
        if (issue) in->pendingResampleRate = resample;
    }
}

// 1 clamped into the stretch limits.
double unityStretch(const processorInternals* in) {
    return std::clamp(1.0, double(in->minStretchRate), std::max(double(in->minStretchRate), double(in->maxStretchRate)));
}

// The ordinary split of a rate: the stretcher within its limits, the resamplers for the rest.
void splitRate(processorInternals* in, double rate) {
    const double low = in->minStretchRate, high = in->maxStretchRate;
    if (!in->appliedTimeStretching) {
        commitRates(in, unityStretch(in), rate);
        return;
    }
    if (rate > high) commitRates(in, high, rate / high);
    else if (rate < low) commitRates(in, low, rate / low);
    else commitRates(in, rate, 1.0);
}

// The split of a bent rate: bends go to the stretcher (bendStretch) or to the resamplers.
void splitBentRate(processorInternals* in, double bent) {
    const double low = in->minStretchRate, high = in->maxStretchRate;
    const double rate = in->appliedRate;
    if (in->appliedTimeStretching) {
        if (in->bendStretch) {
            splitRate(in, bent);
            return;
        }
        const double share = bent > high ? high : bent < low ? low : rate;
        const double stretch = std::clamp(share, low, std::max(low, high));
        commitRates(in, stretch, bent / share);
        return;
    }
    if (in->bendStretch) commitRates(in, std::clamp(bent / rate, low, std::max(low, high)), rate);
    else commitRates(in, unityStretch(in), bent);
}

// The public playbackRate follows the applied rate, unless a caller wrote a newer value.
void publishRate(processorInternals* in, double rate) {
    double seen = in->seenPlaybackRate;
    if (std::memcmp(&seen, &rate, sizeof(double)) == 0) return;
    if (in->player->playbackRate.compare_exchange_strong(seen, rate, std::memory_order_relaxed)) in->seenPlaybackRate = rate;
}

// After a bend under beat synchronisation: the beat offset the bend left behind.
void measureBendOffset(processorInternals* in, double syncMs, double syncQuantum, double syncPhase) {
    if (!positiveFinite(in->appliedBpm)) return;
    double offset = 0.0;
    const int32_t frame = syncAUTHREAD(in, syncMs, 60000.0 / in->appliedBpm, syncQuantum, syncPhase, &offset,
                                       noSyncFrame, noSyncFrame, noSyncFrame, false);
    if (frame == noSyncFrame) return;
    in->shared->bendOffsetMs.store(std::fabs(offset) > bendOffsetThresholdMs ? offset : 0.0, std::memory_order_relaxed);
}

bool followedTempoUsable(const processorInternals* in) {
    return positiveFinite(in->followedBpm) && positiveFinite(in->appliedBpm) &&
           positiveFinite(in->appliedRate * in->appliedBpm);
}

}  // namespace

void setTempoAUTHREAD(processorInternals* in, double rate, bool fromBend, double syncToMsElapsedSinceLastBeat,
                      double syncToQuantum, double syncToPhase) {
    in->appliedTimeStretching = in->player->timeStretching.load(std::memory_order_relaxed);
    const double g = std::isfinite(rate) ? std::max(rate, smallestRate) : in->appliedRate;
    const bool bendRunning = in->bendRemainingFrames >= 0;
    if (fromBend) {
        if (in->scratchingInternal) return;
        in->bendChangedTempo = true;
        splitBentRate(in, g);
        return;
    }
    if (in->scratchingInternal || !bendRunning) {
        if (in->bendChangedTempo && syncMode(in) == 2)
            measureBendOffset(in, syncToMsElapsedSinceLastBeat, syncToQuantum, syncToPhase);
        in->bendChangedTempo = false;
        if (!in->scratchingInternal) splitRate(in, g);
        in->bentRate = g;
    }
    in->appliedRate = g;
    in->inverseRate = 1.0 / g;
    publishRate(in, g);
}

void restoreTempoAUTHREAD(processorInternals* in) {
    setTempoAUTHREAD(in, in->appliedRate, false, in->followedMsElapsedSinceLastBeat, in->followedQuantum,
                     in->followedPhase);
}

void setBeatPhaseAUTHREAD(processorInternals* in) {
    readonlyByPublicMethodsStruct* status = in->status;
    const double bpm = in->appliedBpm;
    if (!std::isfinite(bpm) || bpm <= smallestUsableBpm) {
        status->phase.store(-1.0, std::memory_order_relaxed);
        status->quantum.store(0.0, std::memory_order_relaxed);
        status->beatIndex.store(0.0f, std::memory_order_relaxed);
        status->msElapsedSinceLastBeat.store(-1.0, std::memory_order_relaxed);
        return;
    }
    const double beat = 60000.0 / bpm;
    const double position = status->positionMs.load(std::memory_order_relaxed);
    const double first = in->appliedFirstBeatMs;
    double quantum = defaultQuantum(in);
    if (!positiveFinite(quantum)) quantum = 1.0;
    const int32_t loopStart = status->loopStartFrame.load(std::memory_order_relaxed);
    const int32_t loopEnd = status->loopEndFrame.load(std::memory_order_relaxed);
    if (in->loopActive && loopEnd < endlessFrame && loopStart < loopEnd) {
        const double msPerFrame = status->msPerFrame.load(std::memory_order_relaxed);
        quantum = std::max(1.0, std::round((double(loopEnd) - loopStart) * msPerFrame / beat));
    }
    status->quantum.store(quantum, std::memory_order_relaxed);
    status->phase.store(phaseFraction((position - first) / (quantum * beat)), std::memory_order_relaxed);

    double sinceFirst = position - first;
    if (sinceFirst < 0.0) sinceFirst += 4.0 * beat;
    const double beats = std::floor(sinceFirst / beat);
    const double intoBeat = sinceFirst - beats * beat;  // 0 ... beat
    const double index = intoBeat / beat + std::fmod(beats, 4.0) + 1.0;
    status->beatIndex.store(index < 1.0 ? 0.0f : static_cast<float>(index), std::memory_order_relaxed);
    status->msElapsedSinceLastBeat.store(intoBeat * in->inverseRate, std::memory_order_relaxed);
}

int32_t syncAUTHREAD(processorInternals* in, double msElapsedSinceLastBeat, double beatLengthMs, double quantum,
                     double phase, double* offsetMs, int32_t notBeforeFrame, int32_t notAfterFrame, int32_t alignFrame,
                     bool useDefaultQuantum) {
    *offsetMs = 0.0;
    if (!positiveFinite(beatLengthMs)) return noSyncFrame;
    double followedPhase = phase, followedQuantum = quantum;
    if (!(phase >= 0.0 && phase <= 1.0 && positiveFinite(quantum))) {
        // Only the time since the followed beat: a phase within one beat, measured against this
        // player's beat as it sounds now (the source beat at the applied rate).
        followedPhase = msElapsedSinceLastBeat / (beatLengthMs * in->inverseRate);
        followedQuantum = 1.0;
        if (!(msElapsedSinceLastBeat >= 0.0) || !(followedPhase <= 1.0)) return noSyncFrame;
    }
    readonlyByPublicMethodsStruct* status = in->status;
    double ownPhase = status->phase.load(std::memory_order_relaxed);
    double ownQuantum = status->quantum.load(std::memory_order_relaxed);
    if (!(ownQuantum > 0.0) || !(ownPhase >= 0.0)) return noSyncFrame;
    const double fixedQuantum = defaultQuantum(in);
    if (useDefaultQuantum && positiveFinite(fixedQuantum)) {
        ownPhase = phaseFraction(ownPhase * ownQuantum / fixedQuantum);
        ownQuantum = fixedQuantum;
    }
    double commonQuantum = 0.0;
    const double t = nearestPhaseDifference(ownPhase, ownQuantum, followedPhase, followedQuantum, &commonQuantum);
    *offsetMs = commonQuantum * beatLengthMs * t;

    const double msPerFrame = status->msPerFrame.load(std::memory_order_relaxed);
    const double from = alignFrame != noSyncFrame ? alignFrame * msPerFrame : status->positionMs.load(std::memory_order_relaxed);
    double target = from - in->shared->bendOffsetMs.load(std::memory_order_relaxed) + *offsetMs;
    const double ownQuantumMs = ownQuantum * beatLengthMs;
    if (notBeforeFrame == noSyncFrame) {
        if (!in->loopActive && target < -beatLengthMs) target += ownQuantumMs;
    } else {
        const double limit = notBeforeFrame * msPerFrame;
        if (target < limit) target += std::ceil((limit - target) / ownQuantumMs) * ownQuantumMs;
    }
    if (notAfterFrame != noSyncFrame) {
        const double limit = notAfterFrame * msPerFrame;
        if (target > limit) target -= std::ceil((target - limit) / ownQuantumMs) * ownQuantumMs;
    }
    if (!(target < status->durationMs.load(std::memory_order_relaxed) - 2.0)) return noSyncFrame;
    const double frame = target * status->framesPerMs.load(std::memory_order_relaxed);
    if (!(frame > -2147483648.0 && frame < 2147483647.0)) return noSyncFrame;
    return static_cast<int32_t>(frame);
}

bool beatSyncUsableAUTHREAD(const processorInternals* in) {
    return syncMode(in) == 2 && followedTempoUsable(in) && in->appliedBpm > smallestUsableBpm;
}

bool canDeferToQuantumAUTHREAD(const processorInternals* in) {
    const double phase = in->followedPhase;
    return in->playingInternal && !in->status->hls.load(std::memory_order_relaxed) && syncMode(in) == 2 &&
           std::isfinite(phase) && phase >= 0.0 && phase <= 1.0 && positiveFinite(in->followedQuantum) &&
           std::isfinite(in->appliedBpm) && in->appliedBpm > smallestUsableBpm && positiveFinite(defaultQuantum(in));
}

void deferToQuantumAUTHREADLCK(processorInternals* in, const playerCommand& command, int32_t targetFrame) {
    const double unit = 60000.0 / in->appliedBpm * defaultQuantum(in);
    const double position = in->status->positionMs.load(std::memory_order_relaxed);
    const double first = in->appliedFirstBeatMs;
    const double momentMs = std::ceil((position - first) / unit) * unit + first;
    in->storedCommandFrame = momentMs * in->status->framesPerMs.load(std::memory_order_relaxed);
    in->storedCommand = command;
    if (command.code == playerCommandCode::loop) {
        auto arguments = command.get<loopArguments>();
        arguments.marker = 1;
        arguments.preferWaitingForSynchronisedStart = false;
        in->storedCommand.set(arguments);
    } else {
        auto arguments = command.get<setPositionArguments>();
        arguments.marker = 1;
        arguments.preferWaitingForSynchronisedStart = false;
        in->storedCommand.set(arguments);
    }
    in->storedCommandWaiting = true;
    cachePositionAUTHREADLCK(in, targetFrame, noCachePoint, false);
}

void handleSyncEventAUTHREAD(processorInternals* in, bool now) {
    if (!in->storedCommandWaiting) return;
    readonlyByPublicMethodsStruct* status = in->status;
    if (now || in->playPositionFrames >= in->storedCommandFrame) {
        // A full ring keeps the command waiting: the next block queues it.
        if (!tryQueueCommand(&in->shared->ring, in->storedCommand.code, in->storedCommand.arguments,
                             playerCommand::argumentBytes))
            return;
        in->storedCommandWaiting = false;
        status->msUntilSyncJump.store(0.0, std::memory_order_relaxed);
        return;
    }
    const double msPerFrame = status->msPerFrame.load(std::memory_order_relaxed);
    status->msUntilSyncJump.store((in->storedCommandFrame - in->playPositionFrames) * msPerFrame * in->inverseRate,
                                  std::memory_order_relaxed);
}

void pitchBendAUTHREAD(float maxPercent, bool bendStretch, bool faster, uint32_t holdMs, bool fromJog,
                       processorInternals* in) {
    if (!in->playingInternal || in->scratchingInternal) return;
    float depth = std::max(maxPercent, smallestBendDepth);
    if (holdMs == UINT32_MAX) {
        holdMs = shortBendHoldMs;
        depth = std::min(depth, largestShortBendDepth);
    } else {
        depth = std::min(depth, largestBendDepth);
    }
    if (!fromJog) in->bendMaxPercent = depth;
    in->bendStretch = bendStretch;
    in->bendHoldMs = holdMs;
    const double holdFrames = holdMs * in->outputFramesPerMs;
    const int32_t hold = static_cast<int32_t>(std::min(holdFrames, 2147483647.0));
    if (holdMs < continuousBendMs && in->bendRemainingFrames >= 0 && faster == in->bendFaster &&
        in->jogClock - in->bendStartClock < hold) {
        in->bendRemainingFrames = hold;
        return;
    }
    in->bendFaster = faster;
    const double applied = in->appliedRate;
    const double target = applied * (faster ? 1.0 + double(depth) : 1.0 - double(depth));
    double bent = target;
    if (holdMs >= gradualBendMs) {
        bent = in->bentRate + bendGlideShare * (target - applied);
        bent = faster ? std::min(bent, target) : std::max(bent, target);
    }
    if (bent != in->bentRate) {
        in->bentRate = bent;
        setTempoAUTHREAD(in, bent, true, in->followedMsElapsedSinceLastBeat, in->followedQuantum, in->followedPhase);
    }
    if (holdMs < continuousBendMs) {
        in->bendRemainingFrames = hold;
        in->bendStartClock = in->jogClock;
    } else {
        in->bendRemainingFrames = in->sixtyMsFrames;
        in->bendStartClock = 0;
    }
}

void dropBendAUTHREAD(processorInternals* in) {
    if (in->bendRemainingFrames < 0) return;
    in->bendRemainingFrames = -1;
    restoreTempoAUTHREAD(in);
}

void bendTimerAUTHREAD(processorInternals* in) {
    if (in->bendRemainingFrames < 0) return;
    in->bendRemainingFrames -= in->blockFrames;
    if (in->bendRemainingFrames > 0) return;
    in->bendRemainingFrames = -1;
    if (in->bendHoldMs < continuousBendMs) restoreTempoAUTHREAD(in);
    else pitchBendAUTHREAD(in->bendMaxPercent, in->bendStretch, in->bendFaster, in->bendHoldMs, false, in);
}

// A rate that a caller set takes effect in the block it arrives with: the followed tempo handed
// to this block may be a copy of this player's own tempo from before the change (a pair's
// exchange writes the tempo source's tempo into the source too, and the host may render the
// partner first), and following it would undo the change. From the next block on the followed
// tempo is exchanged after the change took effect.
void followTempoAUTHREAD(processorInternals* in) {
    if (in->scratchingInternal || in->rateSetInBlock || syncMode(in) == 0 || !followedTempoUsable(in)) return;
    if (in->appliedRate * in->appliedBpm == in->followedBpm) return;
    double ratio = in->followedBpm / in->appliedBpm;
    if (in->player->fixDoubleOrHalfTempo.load(std::memory_order_relaxed) && ratio > 0.0 && ratio < 5.0) {
        if (ratio < 0.6) ratio *= 2.0;
        else if (ratio > 1.4) ratio *= 0.5;
    }
    if (ratio != in->appliedRate)
        setTempoAUTHREAD(in, ratio, false, in->followedMsElapsedSinceLastBeat, in->followedQuantum, in->followedPhase);
}

namespace {

// Where a pull of `ms` goes: into the stretcher's tempo while the nudged stretch rate stays within
// the stretch limits, else into the resampling.
void placeBeatNudge(processorInternals* in, double ms) {
    if (in->appliedTimeStretching) {
        const double nudge = std::clamp(ms / pullMs, -largestTempoNudge, largestTempoNudge);
        const double stretch = in->stretchRate * (1.0 + nudge);
        if (stretch >= double(in->minStretchRate) && stretch <= double(in->maxStretchRate)) {
            in->tempoNudge = nudge;
            return;
        }
    }
    in->pitchNudge = std::clamp(ms / pullMs, -largestPitchNudge, largestPitchNudge);
}

}  // namespace

void nudgeStretchRateAUTHREAD(processorInternals* in) {
    if (in->scratchingInternal) return;  // a scratch drives the stretcher itself
    if (in->pendingStretchRate == 0.0 && in->tempoNudge == in->appliedTempoNudge) return;
    in->pendingStretchRate = in->stretchRate * (1.0 + in->tempoNudge);
    in->appliedTempoNudge = in->tempoNudge;
}

void keepOnTheBeatAUTHREAD(processorInternals* in) {
    in->tempoNudge = in->pitchNudge = 0.0;
    const bool steady = in->keepOnBeat && in->playingInternal && !in->scratchingInternal &&
                        in->bendRemainingFrames < 0 && in->syncStartState == 0 && in->framesUntilSyncStart <= 0;
    if (!steady || !beatSyncUsableAUTHREAD(in)) {
        in->pullingBeat = false;
        return;
    }
    const double tempo = in->appliedRate * in->appliedBpm;
    if (tempo != in->pulledTempo || in->followedBpm != in->pulledFollowedTempo)
        in->settlingFrames = static_cast<int32_t>(settlingSeconds * in->outputFramesPerMs * 1000.0);
    else
        in->settlingFrames = std::max(in->settlingFrames - in->blockFrames, 0);
    in->pulledTempo = tempo;
    in->pulledFollowedTempo = in->followedBpm;
    double offset = 0.0;
    const int32_t frame = syncAUTHREAD(in, in->followedMsElapsedSinceLastBeat, 60000.0 / in->appliedBpm, in->followedQuantum,
                                       in->followedPhase, &offset, noSyncFrame, noSyncFrame, noSyncFrame, false);
    // The offset the bend of a user left stays, as synchronised starts keep it.
    const double ms = (offset - in->shared->bendOffsetMs.load(std::memory_order_relaxed)) * in->inverseRate;
    const double size = std::fabs(ms);
    const double start = in->settlingFrames > 0 ? settlingPullStartMs : pullStartMs;
    if (frame == noSyncFrame || !std::isfinite(ms) || size > largestPullMs || size < (in->pullingBeat ? pullEndMs : start)) {
        in->pullingBeat = false;
        return;
    }
    in->pullingBeat = true;
    placeBeatNudge(in, ms);
}

void synchronisedStartAUTHREADLCK(processorInternals* in) {
    if (in->syncStartState != 1 || in->scratchingInternal) return;
    if (!beatSyncUsableAUTHREAD(in) || in->bendRemainingFrames >= 0) {
        dropWaitingStartsAUTHREAD(in);
        startPlaybackAUTHREAD(in);
        return;
    }
    const double beat = 60000.0 / in->appliedBpm;
    double offset = 0.0;
    const int32_t target = syncAUTHREAD(in, in->followedMsElapsedSinceLastBeat, beat, in->followedQuantum,
                                        in->followedPhase, &offset, noSyncFrame, noSyncFrame, noSyncFrame,
                                        in->syncStartDefaultQuantum);
    if (target == noSyncFrame) {
        in->syncStartState = 0;
        startPlaybackAUTHREAD(in);
        return;
    }
    const double quantum = defaultQuantum(in);
    if (!in->playingInternal && offset <= 0.0 && offset > -0.5 * beat * quantum) {
        // Early: wait out the difference in silence (real time at the applied rate).
        resetEnginesAUTHREAD(in);
        in->jumped = false;
        const double waitMs = -offset * in->inverseRate;
        in->framesUntilSyncStart = static_cast<int32_t>(waitMs * in->outputFramesPerMs);
        in->status->msUntilSyncStart.store(waitMs, std::memory_order_relaxed);
        in->syncStartState = 0;
        startPlaybackAUTHREAD(in);
        return;
    }
    if (positionBufferedAUTHREAD(in, target) != nullptr) {
        (void)jumpNowAUTHREADLCK(in, target, false, false);
        in->syncStartState = 0;
    }
    startPlaybackAUTHREAD(in);
}

}  // namespace Fulgor
