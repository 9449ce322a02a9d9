// see playerScratch.h
#include "player/playerScratch.h"

#include <algorithm>
#include <cmath>

#include "foundation/Resampler.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/AudiopointerList.h"
#include "player/playerLimits.h"
#include "player/playerReadList.h"
#include "player/playerTempo.h"
#include "player/playerTransport.h"
#include "stretch/TimeStretching.h"

namespace Fulgor {

namespace {

// scratchAUTHREAD clamps a speed other than 0 to the range 0.05 to 20; the direction travels apart
// from it in reverseInternal. Standing still is therefore a separate case, made by stopping
// playback and not by a rate of 0.
constexpr double smallestVelocity = 0.05;
constexpr double largestVelocity = 20.0;
constexpr double keepPitchAbove = 0.1;
constexpr int32_t coastStepFrames = 32;
constexpr double coastStopBeforeStartMs = 500.0;
constexpr double jogRestartDistanceMs = 900.0;
constexpr double jogCloseDistanceMs = 150.0;
constexpr float largestCoastDecelerate = 500.0f;
// Below smallestVelocity on purpose or not, the clamp in scratchAUTHREAD turns it into 0.05, so
// the first tick sets the direction and the slowest speed.
constexpr double firstTickVelocity = 0.01;

// Clock arithmetic that survives the int32 wrap of the jog clock.
int32_t since(int32_t now, int32_t then) { return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(then)); }

double positionMs(const processorInternals* in) { return in->status->positionMs.load(std::memory_order_relaxed); }

// Source frames per output frame that pair 0's resampler moves, as a playback speed.
double currentSpeed(const processorInternals* in) {
    return double(in->resamplers[0]->rate.load(std::memory_order_relaxed)) * double(in->outputToSourceRatio);
}

// Leaves scratchingInternal set: the wheel rests but the scratch goes on, and the next ticks are
// measured from the position where it came to rest.
void stopJogScratch(processorInternals* in) {
    in->jogScratchTicks = 0;
    in->jogStopClock = 0;
    in->jogBaseMs = positionMs(in);
    dropBendAUTHREAD(in);
    setPlayingAUTHREAD(in, false);
    in->scratchVelocity = 0.0;
}

// Coasting and braking: the velocity falls until the scratch that carries it ends.
void coastAUTHREADLCK(processorInternals* in) {
    if (!in->scratchingInternal || in->coastVelocity == 0.0f) return;
    float velocity = in->coastVelocity;
    if (in->brakeStep > 0.0f) {
        // A brake falls in a straight line with the block length: a brakeStep of 0.0001 takes
        // 0.0512 off in a block of 512 frames. The floor of 0 is what ends the scratch below.
        velocity = std::max(0.0f, velocity - in->brakeStep * static_cast<float>(in->blockFrames));
    } else {
        // Each started 32 frames count as a step, so a block of 100 frames makes four. Above 1 a
        // step takes 0.1 %, from 1 down to 0.5 it takes 1 %, and at 0.5 or less the coast ends;
        // from 1.0 that is about 69 steps of decay and one more to reach 0.
        for (int32_t done = 0; done < in->blockFrames && velocity != 0.0f; done += coastStepFrames) {
            const float magnitude = std::fabs(velocity);
            if (magnitude > 1.0f) velocity *= 0.999f;
            else if (magnitude > 0.5f) velocity *= 0.99f;
            else velocity = 0.0f;
        }
        // A backward coast ends half a second before the earliest playable position: with
        // negativeSeconds at 2 that position is -2000 ms, and the coast ends once it is below
        // -1500 ms.
        const double earliestMs = -1000.0 * in->status->negativeSeconds.load(std::memory_order_relaxed);
        if (velocity < 0.0f && positionMs(in) < earliestMs + coastStopBeforeStartMs) velocity = 0.0f;
    }
    // The unclamped value is kept, so a brake below 0.05 goes on falling to 0 while
    // scratchAUTHREAD plays it at 0.05.
    in->coastVelocity = velocity;
    if (velocity != 0.0f) {
        scratchAUTHREAD(velocity, 1.0f, in, noJogDistance);
        return;
    }
    const bool synchronised = in->releaseSynchronised;
    endScratchAUTHREADLCK(true, synchronised, in);
    dropBendAUTHREAD(in);
    restoreTempoAUTHREAD(in);
}

// Turns the ticks into a place to reach and the way there into a velocity. With a base of 1000 ms,
// 20 ticks of 1 ms and a position of 1010 ms, the target is 1020 ms; at a tick interval of 10 ms
// the velocity is 1.0. A brake or coast in progress takes precedence.
void jogScratchAUTHREADLCK(processorInternals* in) {
    if (!in->scratchingInternal || in->coastVelocity != 0.0f) return;
    // Without ticks in this block the last velocity holds until the stop clock is reached; 0 means
    // that no stop is set.
    if (!in->jogMoved) {
        if (in->jogStopClock != 0 && since(in->jogClock, in->jogStopClock) >= 0) stopJogScratch(in);
        return;
    }
    const double position = positionMs(in);
    const double target = in->jogBaseMs + in->jogScratchTicks * in->jogMsPerTick;
    // A target more than 900 ms away is given up: counting starts again at the present position
    // and the rates stay as they are for this block. Targets before 0 are exempt.
    if (target >= 0.0 && std::fabs(target - position) > jogRestartDistanceMs) {
        in->jogScratchTicks = 0;
        in->jogStopClock = 0;
        in->jogBaseMs = position;
        return;
    }
    const double intervalMs = in->jogTickInterval * in->outputMsPerFrame;
    const double velocity = intervalMs > 0.0 ? (target - position) / intervalMs : 0.0;
    // The first tick has no measured interval behind it, so only its direction is used.
    if (in->jogFirstTick) {
        in->jogFirstTick = false;
        if (velocity != 0.0) scratchAUTHREAD(velocity < 0.0 ? -firstTickVelocity : firstTickVelocity, 1.0f, in, noJogDistance);
    } else if (velocity != 0.0 && (velocity > 0.0) == (in->jogParameterTicks > 0)) {
        // Reached only when the velocity points the way the wheel turned in this block, so
        // playback that overshot the target is not pulled back against the hand. The cap stays one
        // below noJogDistance, which would select the smoothing branch of scratchAUTHREAD.
        const double distance = std::min(std::fabs(target - position), 2147483646.0);
        scratchAUTHREAD(velocity, 1.0f, in, static_cast<int32_t>(distance));
    }
    // If no tick follows within one more tick interval, the wheel counts as stopped.
    in->jogStopClock = in->jogClock + in->jogTickInterval;
}

// Ticks while no scratch runs bend the tempo (jog in bend mode, or untouched).
void jogBendAUTHREADLCK(processorInternals* in) {
    if (!in->jogMoved || in->scratchingInternal || !in->playingInternal || in->jogParameterMode) return;
    // For half a second after a release ticks bend nothing, so a wheel still spinning from a
    // scratch does not change the tempo.
    if (since(in->jogClock, in->jogReleaseClock) <= in->outputSamplerate / 2 || in->jogBendTicks == 0) return;
    float depth = 0.0f;
    bool faster = false;
    // With no bend running there is no start to measure from, so the first one uses a tenth of the
    // full depth.
    if (in->bendRemainingFrames < 0) {
        depth = in->bendMaxPercent * 0.1f;
        faster = in->jogBendTicks > 0;
    } else {
        // Later bends follow the wheel's speed over at least 1/32 second; until then the ticks
        // stay counted for a later block. Nine ticks of 1 ms in 40 ms give 0.225, rounded to 0.2,
        // and with bendMaxPercent at 0.1 a depth of 0.02. The test for 0 or less protects the
        // division.
        const int32_t elapsed = since(in->jogClock, in->jogBendClock);
        if (elapsed < in->outputSamplerate / 32 || elapsed <= 0) return;
        const double elapsedMs = elapsed * in->outputMsPerFrame;
        const double speed = std::round(10.0 * in->jogBendTicks * in->jogMsPerTick / elapsedMs) / 10.0;
        depth = static_cast<float>(std::fabs(speed)) * in->bendMaxPercent;
        faster = speed > 0.0;
    }
    pitchBendAUTHREAD(depth, in->bendStretch, faster, 50, true, in);
    // Used ticks are cleared and the clock restarted together, so that the next speed is measured
    // over its own ticks and time.
    in->jogBendTicks = 0;
    in->jogBendClock = in->jogClock;
}

}  // namespace

// A slip that already runs keeps its position, rate and remaining time; a second start changes
// nothing.
void startSlipAUTHREADLCK(uint32_t slipMs, processorInternals* in) {
    if (in->slipActive) return;
    in->slipPositionFrames = in->playPositionFrames;
    in->slipList->clear();
    in->readList->copyAllBuffersTo(in->slipList);
    // Built from the ordinary rates, not the pending ones that a scratch drives, so the shadow
    // position runs at the speed playback would have had.
    in->slipRate = double(in->sourceToOutputRatio) * in->stretchRate * in->resampleRate;
    in->slipActive = true;
    setFlag(in->shared->slipping, true);
    const double frames = double(slipMs) * in->outputFramesPerMs;
    // A finite length is capped one below endlessFrame, so a very long slip is not taken for one
    // without an end. 1000 ms at 48 frames per ms gives 48000.
    in->slipRemainingFrames = slipMs == UINT32_MAX ? endlessFrame : static_cast<int32_t>(std::min(frames, 2147483646.0));
}

void dropSlipAUTHREADLCK(processorInternals* in) {
    in->slipRemainingFrames = -1;
    in->slipList->clear();
    in->slipActive = false;
    in->pauseSlip = false;
    setFlag(in->shared->slipping, false);
}

void endSlipAUTHREADLCK(processorInternals* in) {
    if (!in->slipActive) return;
    // A remaining count of -1 marks a slip that ran out or was cancelled: it ends where playback
    // is now, without a return.
    const bool returns = in->slipRemainingFrames >= 0 && in->slipList->getLengthFrames() > 0;
    in->slipActive = false;
    if (returns) {
        resetEnginesAUTHREAD(in);
        in->jumped = false;
        in->jumpedInBlock = true;
        // The shadow audio replaces the read list before dropSlipAUTHREADLCK empties the slip
        // list; the other order would lose it.
        in->readList->clear();
        in->slipList->copyAllBuffersTo(in->readList);
        in->playPositionFrames = in->slipPositionFrames;
        const double floorFrame = std::floor(in->slipPositionFrames);
        // A position outside the int32 range would make the conversion undefined, so reading then
        // starts at 0.
        in->readPositionFrame = floorFrame > -2147483648.0 && floorFrame < 2147483647.0 ? static_cast<int32_t>(floorFrame) : 0;
        publishPositionAUTHREAD(in);
    }
    dropSlipAUTHREADLCK(in);
}

// Puts the player into scratching, from rest or on top of a scratch that runs. Movement comes
// afterwards from scratchAUTHREAD; endScratchAUTHREADLCK undoes it.
void startScratchAUTHREADLCK(uint32_t slipMs, bool stopPlayback, processorInternals* in) {
    in->stretcher->alignedStart.store(false, std::memory_order_relaxed);
    if (!in->scratchingInternal) {
        // Remembers whether playback ran, for endScratchAUTHREADLCK to restore. This must precede
        // the stop below, and it is skipped when a scratch already runs, since playingInternal
        // then tells about the scratch.
        setFlag(in->shared->playRequested, in->playingInternal);
        in->jogBaseMs = positionMs(in);
        resetEnginesAUTHREAD(in);
        in->jumped = false;
        (void)repositionReadListAUTHREADLCK(in, static_cast<int32_t>(std::floor(in->playPositionFrames)));
    }
    if (slipMs == 0) {
        // Marks the slip as cancelled: endSlipAUTHREADLCK will not return to it, and
        // makeSlipJobAUTHREAD drops it.
        if (in->slipActive) in->slipRemainingFrames = -1;
    } else {
        startSlipAUTHREADLCK(slipMs, in);
    }
    dropBendAUTHREAD(in);
    in->scratchingInternal = true;
    setFlag(in->shared->scratching, true);
    in->scratchVelocity = 0.0;
    in->coastVelocity = 0.0f;
    in->brakeStep = 0.0f;
    if (stopPlayback) {
        setPlayingAUTHREAD(in, false);
    }
}

// Also usable with no scratch running: the slip and velocity part is then skipped, while
// returnToStateBeforeScratch still restores rates, direction and playing state.
void endScratchAUTHREADLCK(bool returnToStateBeforeScratch, bool synchronisedStart, processorInternals* in) {
    in->stretcher->alignedStart.store(true, std::memory_order_relaxed);
    if (in->scratchingInternal) {
        endSlipAUTHREADLCK(in);
        in->scratchingInternal = false;
        setFlag(in->shared->scratching, false);
        in->scratchVelocity = 0.0;
        in->coastVelocity = 0.0f;
        in->brakeStep = 0.0f;
        in->motionEndedInBlock = true;
    }
    if (!returnToStateBeforeScratch) return;
    // The ordinary rates return.
    in->pendingStretchRate = in->stretchRate;
    // The scratch wrote only the pending rates, so the untouched ordinary pair is enough to bring
    // the tempo back.
    in->pendingResampleRate = in->resampleRate;
    dropBendAUTHREAD(in);
    in->reverseInternal = false;
    setFlag(in->shared->reverse, false);
    const bool requested = in->shared->playRequested.load(std::memory_order_relaxed);
    // Playback that should resume in time with others stays stopped here and waits in the
    // synchronised-start state instead of starting at once.
    if (synchronisedStart && requested) {
        setPlayingAUTHREAD(in, false);
        in->syncStartState = 1;
        in->syncStartDefaultQuantum = false;
        return;
    }
    setPlayingAUTHREAD(in, requested);
}

// Sets speed and direction for scratch, jog, brake and coast alike. jogDistanceMs selects the
// smoothing: noJogDistance uses the smoothing argument, any other value the steadying for a wheel
// near its target.
void scratchAUTHREAD(double velocity, float smoothing, processorInternals* in, int32_t jogDistanceMs) {
    // A velocity or smoothing that is not finite is ignored and the previous motion goes on.
    if (!std::isfinite(velocity) || !std::isfinite(smoothing)) return;
    dropBendAUTHREAD(in);
    if (velocity == 0.0) {
        setPlayingAUTHREAD(in, false);
        in->scratchVelocity = 0.0;
        return;
    }
    double speed = std::fabs(velocity);
    const bool backwards = velocity < 0.0;
    if (jogDistanceMs == noJogDistance) {
        if (smoothing < 1.0f) {
            // The share of the new speed is at least 5 % and grows with the block length, so that
            // large blocks do not respond more slowly. With smoothing 0.2, a block of 480 frames
            // and jogScale 1/4800 the share is 0.2: going from 1.0 towards 2.0 gives 1.2.
            const double share = std::max({0.05, double(smoothing), in->blockFrames * in->jogScale});
            speed = speed * share + currentSpeed(in) * (1.0 - share);
        }
    } else if (backwards != in->reverseInternal || speed < smallestVelocity || speed > 3.0) {
        // A change of direction or a speed outside 0.05 to 3 starts the steady time again, so such
        // moves are followed at once.
        in->jogSteadyFrames = 0;
    } else {
        in->jogSteadyFrames += in->blockFrames;
        // After 1/16 second of steady turning and within 150 ms of the target, only 3 % of the
        // measured speed enters per block. This evens out irregular ticks: 1.2 measured at a
        // current 1.0 gives 1.006.
        if (jogDistanceMs < jogCloseDistanceMs && in->jogSteadyFrames >= in->outputSamplerate / 16)
            speed = speed * 0.03 + currentSpeed(in) * 0.97;
    }
    speed = std::clamp(speed, smallestVelocity, largestVelocity);
    in->scratchVelocity = speed;
    double stretch = 1.0, resample = speed;
    const double low = in->minStretchRate, high = in->maxStretchRate;
    // The stretcher takes what its range allows and the resamplers the rest, so their product
    // stays the speed: with a maximum of 2, speed 3 becomes stretch 2 and resampling 1.5.
    if (in->scratchKeepsPitch && in->appliedTimeStretching && speed > keepPitchAbove) {
        const double limit = speed < low ? low : speed > high ? high : speed;
        stretch = limit;
        resample = speed / limit;
    }
    in->pendingStretchRate = stretch;
    in->pendingResampleRate = resample;
    in->reverseInternal = backwards;
    setFlag(in->shared->reverse, backwards);
    // Only the audio thread's own state is set; the published playing flag stays as it was.
    in->playingInternal = true;
}

// Moves the jog's base to the held position, so ticks counted before do not cause a leap later.
// Rate and target get the same value, which leaves the resamplers no glide to finish.
void holdScratchAUTHREAD(processorInternals* in) {
    in->jogBaseMs = positionMs(in);
    in->jogScratchTicks = 0;
    const float rate = static_cast<float>(smallestVelocity) * in->sourceToOutputRatio;
    in->resampleRateTarget = rate;
    for (int i = 0; i < in->stereoPairs; i++) in->resamplers[i]->rate.store(rate, std::memory_order_relaxed);
    resetEnginesAUTHREAD(in);
}

void setReverseAUTHREADLCK(processorInternals* in, const setReverseArguments& arguments) {
    if (arguments.reverse != in->reverseInternal) {
        // Turn around at the position that sounds, not at the read position ahead of it.
        resetEnginesAUTHREAD(in);
        in->jumped = false;
        in->jumpedInBlock = true;
        in->readPositionFrame = static_cast<int32_t>(std::floor(in->playPositionFrames));
        in->reverseInternal = arguments.reverse;
    }
    // Runs even when the direction did not change. Ending a slip may then replace the turning
    // position set above with the shadow position.
    if (arguments.slipMs == 0) endSlipAUTHREADLCK(in);
    else startSlipAUTHREADLCK(arguments.slipMs, in);
}

void startScratchCommandAUTHREADLCK(processorInternals* in, const startScratchArguments& arguments) {
    startScratchAUTHREADLCK(arguments.slipMs, arguments.stopImmediately, in);
    // A scratch by velocity may keep its pitch; a jog touch clears this flag again.
    in->scratchKeepsPitch = true;
}

void jogTouchBeginAUTHREADLCK(processorInternals* in, const jogTouchBeginArguments& arguments) {
    in->jogTouched = true;
    in->jogFirstTick = true;
    // One turn moves 1800 ms: 3600 ticks per turn give 0.5 ms each. With 0 ticks per turn the
    // ticks move nothing.
    in->jogMsPerTick = arguments.ticksPerTurn == 0 ? 0.0 : 1800.0 / arguments.ticksPerTurn;
    in->jogScratchTicks = in->jogParameterTicks = in->jogBendTicks = 0;
    in->jogStopClock = in->jogLastTickClock = in->jogTickInterval = 0;
    in->jogDebounceClock = in->jogClock - in->outputSamplerate;  // ticks count at once
    in->jogSteadyFrames = 0;
    in->coastVelocity = 0.0f;
    in->brakeStep = 0.0f;
    in->jogParameterMode = arguments.mode == JogMode_Parameter;
    // The resamplers then carry the whole speed, which is what currentSpeed reads for steadying
    // the wheel.
    in->scratchKeepsPitch = false;
    // Playback stands still from the touch until ticks arrive. The other modes leave it running.
    if (arguments.mode == JogMode_Scratch) startScratchAUTHREADLCK(arguments.scratchSlipMs, true, in);
}

void jogTouchEndAUTHREADLCK(processorInternals* in, const jogTouchEndArguments& arguments) {
    in->jogTouched = false;
    in->jogMoved = false;
    const float decelerate = arguments.decelerate;
    // A value other than 0, up to 500, is itself the velocity at which the coast begins, its sign
    // giving the direction.
    if (decelerate != 0.0f && decelerate <= largestCoastDecelerate) {
        in->coastVelocity = decelerate;
        in->brakeStep = 0.0f;
        in->releaseSynchronised = arguments.synchronisedStart;
    } else if (in->scratchingInternal) {
        const bool wasPlaying = in->shared->playRequested.load(std::memory_order_relaxed);
        if (wasPlaying || arguments.synchronisedStart) {
            double velocity = in->scratchVelocity;
            if (decelerate > largestCoastDecelerate) velocity *= decelerate > 6.0f ? 3.0 : decelerate > 3.0f ? 1.5 : 1.0;
            // The lower bound is the speed at which a coast ends, so a wheel released at rest
            // finishes at the next coast step and goes back to the earlier state through the same
            // path.
            velocity = std::clamp(velocity, 0.5, largestVelocity);
            in->coastVelocity = static_cast<float>(in->reverseInternal ? -velocity : velocity);
            in->brakeStep = 0.0f;
            in->releaseSynchronised = arguments.synchronisedStart;
        } else {
            // Playback was stopped before the scratch and no synchronised start is wanted, so
            // there is nothing to coast into.
            endScratchAUTHREADLCK(true, false, in);
            restoreTempoAUTHREAD(in);
        }
    } else {
        in->coastVelocity = 0.0f;
    }
    // Starts both waits after a release: the half second without bends and the window in which
    // jogTickAUTHREADLCK drops ticks.
    in->jogReleaseClock = in->jogDebounceClock = in->jogClock;
}

void jogTickAUTHREADLCK(processorInternals* in, const jogTickArguments& arguments) {
    const int32_t window = in->outputSamplerate / 32;
    // Every dropped tick restarts the window of 1/32 second, so a wheel that spins on after a
    // release stays ignored until it pauses for longer than that.
    if (since(in->jogClock, in->jogDebounceClock) <= window) {
        in->jogDebounceClock = in->jogClock;
        return;
    }
    // While touched, the mode chosen at the touch holds; otherwise each tick brings its own.
    if (!in->jogTouched) {
        if (arguments.parameterMode && !in->jogParameterMode) dropBendAUTHREAD(in);
        in->jogParameterMode = arguments.parameterMode;
    }
    in->bendMaxPercent = arguments.bendMaxPercent;
    in->bendStretch = arguments.bendStretch;
    in->bendHoldMs = arguments.bendHoldMs;
    // The same ticks feed three counters with different lives: until the next bend, until the end
    // of the block, and until the scratch gets a new base.
    in->jogBendTicks += arguments.value;
    in->jogParameterTicks += arguments.value;
    in->jogScratchTicks += arguments.value;
    // The jog clock moves only once per block, so a second tick in the same block would measure an
    // interval of 0.
    if (in->jogMoved) return;
    in->jogMoved = true;
    const bool known = in->jogLastTickClock != 0;
    const int32_t elapsed = since(in->jogClock, in->jogLastTickClock);
    // An untouched wheel gets at least 60 ms, which keeps slow bends calm; a touched one uses the
    // true interval, or 1/16 of 60 ms for its first tick.
    if (!in->jogTouched) in->jogTickInterval = known ? std::max(elapsed, in->sixtyMsFrames) : in->sixtyMsFrames;
    else in->jogTickInterval = known ? elapsed : in->sixtyMsFrames / 16;
    in->jogTickInterval = std::max(in->jogTickInterval, 1);
    in->jogLastTickClock = in->jogClock;
}

// The order matters: coasting may end the scratch before the jog looks at it, and the tick counts
// of this block are cleared only after all their readers have run.
void jogAndScratchTimersAUTHREADLCK(processorInternals* in) {
    coastAUTHREADLCK(in);
    if (in->jogMoved && in->jogParameterMode)
        in->status->jogParameter.store(in->jogParameterTicks * in->jogMsPerTick, std::memory_order_relaxed);
    jogScratchAUTHREADLCK(in);
    jogBendAUTHREADLCK(in);
    // Added as unsigned, so the clock wraps around instead of overflowing; since() reads
    // differences across the wrap correctly.
    in->jogClock = static_cast<int32_t>(static_cast<uint32_t>(in->jogClock) + static_cast<uint32_t>(in->blockFrames));
    in->jogParameterTicks = 0;
    in->jogMoved = false;
}

void advanceSlipAUTHREAD(processorInternals* in) {
    if (!in->slipActive) return;
    const double advance = in->blockFrames * in->slipRate;
    if (!std::isfinite(advance)) return;
    // Stops at exactly -1: with 100 frames left and a block of 512 it subtracts 101. An endless
    // slip is left out, as adding 1 to its count would overflow.
    if (in->slipRemainingFrames != endlessFrame) in->slipRemainingFrames -= std::min(in->slipRemainingFrames + 1, in->blockFrames);
    in->slipList->removeFromStart(static_cast<int>(std::min(std::floor(advance), 2147483647.0)));
    in->slipPositionFrames += advance;
    const int32_t loopEnd = in->status->loopEndFrame.load(std::memory_order_relaxed);
    // The shadow position loops as playback would, keeping the overshoot: in a loop from 1000 to
    // 2000, 2010 becomes 1010. The list holds audio from the old place, so it is emptied and
    // refilled from the new one.
    if (in->slipPositionFrames >= loopEnd) {
        in->slipPositionFrames = in->status->loopStartFrame.load(std::memory_order_relaxed) + (in->slipPositionFrames - loopEnd);
        in->slipList->clear();
    }
    in->shared->slipReturnPositionMs.store(frameToMsAUTHREAD(in, in->slipPositionFrames), std::memory_order_relaxed);
}

// Keeps the slip list filled ahead of the shadow position and returns whether a request was sent.
// A slip that has run out is dropped here, without a return.
bool makeSlipJobAUTHREAD(processorInternals* in) {
    if (!in->slipActive) return false;
    if (in->slipRemainingFrames < 0) {
        dropSlipAUTHREADLCK(in);
        return false;
    }
    AudiopointerList* list = in->slipList;
    const int32_t length = std::max(list->getLengthFrames(), 0);
    if (length > in->readWindowFrames - in->shadowSlackFrames) return false;
    pcmProvider* provider = in->currentPair->shadowProvider;
    const int32_t from = length > 0 ? list->getNextPositionFrames() : static_cast<int32_t>(std::floor(in->slipPositionFrames));
    int32_t frames = in->readWindowFrames - length;
    // Reading on where the last answer ended needs no seek; any other place does and asks for one
    // chunk more. With a window of 48000, 40000 held and chunks of 4096 that is 8000 or 12096
    // frames.
    if (from == in->lastShadowPositionAfterFrames) {
        provider->request.startFrame = readThreadInput::noSeek;
    } else {
        provider->request.startFrame = from;
        frames += in->providerChunkFrames;
    }
    frames = std::max(frames, in->providerChunkFrames);
    provider->request.numberOfFrames = capRequestFrames(frames, in->providerChunkFrames);
    provider->sendRequest();
    return true;
}

}  // namespace Fulgor
