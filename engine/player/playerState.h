#pragma once
// The records in which the player's public object, its audio thread and its reading side meet.
//
// IMPLEMENTATION NOTES
// The shared block has two areas:
// - readwriteByPublicMethodsStruct: the command ring, the open lock and the flags that both the
//   public operations (any thread) and the audio thread write;
// - readonlyByPublicMethodsStruct: what the audio thread publishes (and open resets while it
//   holds the open lock); getters only read it.
// Every field that crosses threads is an atomic read and written with relaxed order (getters
// read single fields: values of different fields may come from different blocks). The stem
// texts are the exception: they are written only by an open's reset and by the block that
// completes the open, and stay valid until the next open.
// processorInternals belongs to the audio thread; the opener touches it only while it holds the
// open lock.
// Open lock (openLock): 0 free; 1 an open resets the block; 2 an open waits for the audio thread
// to complete it; 3 the audio thread is inside a block (also while it completes an open).
#include <atomic>
#include <cstdint>

#include "player/pcmProvider.h"
#include "player/playerCommands.h"

namespace Fulgor {

class AdvancedAudioPlayer;
class AudiopointerList;
class TimeStretching;
class Resampler;
class Compressor;
class Limiter;
class playerProcess;
class threadedPcmProviderPair;
class memoryPcmProviderPair;

namespace openLockState {
constexpr int32_t free = 0;
constexpr int32_t resetting = 1;
constexpr int32_t waitingForAudioThread = 2;
constexpr int32_t inBlock = 3;
}  // namespace openLockState

namespace playerEvent {
constexpr int32_t none = 0;
constexpr int32_t opening = 1;
constexpr int32_t openFailed = 2;
constexpr int32_t readFailed = 3;
constexpr int32_t opened = 10;
constexpr int32_t downloadCompleted = 11;
}  // namespace playerEvent

inline constexpr int32_t endlessFrame = 2147483647;  // loop end without a loop; live duration
inline constexpr uint8_t noCachePoint = 255;
inline constexpr double noJogParameter = 2000000.0;

struct readwriteByPublicMethodsStruct {
    commandRing ring;
    std::atomic<double> bendOffsetMs;
    std::atomic<double> displayPositionMs;
    std::atomic<double> slipReturnPositionMs;
    std::atomic<float> displayPositionPercent;
    std::atomic<int32_t> openLock;
    std::atomic<int32_t> lastReturnedEvent;
    std::atomic<bool> eofRecently;
    std::atomic<bool> playing;
    std::atomic<bool> playRequested;
    std::atomic<bool> slipping;
    std::atomic<bool> scratching;
    std::atomic<bool> reverse;
    std::atomic<bool> looping;
};

struct readonlyByPublicMethodsStruct {
    char stemNames[stemCount][stemNameBytes];
    char stemColors[stemCount][stemColorBytes];
    std::atomic<const char*> fullyDownloadedFilePath;
    std::atomic<double> msElapsedSinceLastBeat;
    std::atomic<double> phase;
    std::atomic<double> quantum;
    std::atomic<double> msUntilSyncStart;
    std::atomic<double> msUntilSyncJump;
    std::atomic<double> positionMs;
    std::atomic<double> audioStartMs;
    std::atomic<double> audioEndMs;
    std::atomic<double> framesPerMs;
    std::atomic<double> msPerFrame;
    std::atomic<double> jogParameter;
    std::atomic<double> durationMs;
    std::atomic<float> bufferedStartPercent;
    std::atomic<float> bufferedEndPercent;
    std::atomic<float> beatIndex;
    std::atomic<float> pitchBendPercent;
    std::atomic<uint32_t> negativeSeconds;
    std::atomic<uint32_t> currentHlsBps;
    std::atomic<int32_t> openErrorCode;
    std::atomic<int32_t> durationFrames;
    std::atomic<int32_t> loopStartFrame;
    std::atomic<int32_t> loopEndFrame;
    std::atomic<int32_t> latestEvent;
    std::atomic<bool> waitingForBuffering;
    std::atomic<bool> stems;
    std::atomic<bool> hls;
    std::atomic<bool> live;
    playerProcess* process;
};

static_assert(std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<int32_t>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free);

// The shared block: one allocation made by the player's constructor.
struct playerSharedBlock {
    readwriteByPublicMethodsStruct readwrite;
    readonlyByPublicMethodsStruct status;
};

// A request to fill a cache slot; preallocated, 4 per slot, free when !inUse.
struct cachePositionRequest {
    cachePositionRequest* next;
    cachePositionRequest* previous;
    int32_t startFrame;   // the requested frame less half the read window, at least 0 (a jump's: the frame)
    int32_t jumpFrame;    // the frame a pending jump waits for, or endlessFrame
    uint8_t pointId;
    bool inUse;
};

// The audio thread's own state.
struct processorInternals {
    AdvancedAudioPlayer* player;
    readwriteByPublicMethodsStruct* shared;
    readonlyByPublicMethodsStruct* status;
    pcmProviderPair* currentPair;
    threadedPcmProviderPair* threadedPair;
    memoryPcmProviderPair* memoryPair;

    // Cache (player read list, cache and read jobs).
    cachePositionRequest* cacheQueueHead;
    cachePositionRequest* cacheQueueTail;
    cachePositionRequest* servedCacheRequest;
    cachePositionRequest* cacheRequests;   // cacheRequestCount records
    AudiopointerList** cacheLists;         // cacheSlotCount lists
    uint8_t* cachePointIds;                // noCachePoint = filled without id
    uint32_t* cacheLastUse;                // frameClock of the last fill or use
    int32_t cacheRequestCount;

    // Tempo, beat phase and synchronisation (playerTempo.h).
    double bentRate;                       // the rate a running bend produces
    float bendMaxPercent;                  // bend depth in use, a fraction
    int32_t bendRemainingFrames;           // output frames until the bend ends; -1 = no bend
    int32_t bendStartClock;                // jogClock at the last bend step (0: continuous)
    bool bendFaster;
    bool bendStretch;                      // bends change the stretch rate, else the resample rate
    bool bendChangedTempo;                 // a bend moved the tempo since the last ordinary update
    uint32_t bendHoldMs;                   // 1000 or more: continuous
    // The jump (and loop) that waits for its audio.
    int32_t pendingJumpFrame;
    int32_t pendingLoopStart;
    int32_t pendingLoopEnd;                // endlessFrame = none
    uint32_t pendingLoopPasses;
    bool pendingJumpActive;
    bool pendingJumpSynchronised;
    // A loop that begins when the position reaches its start.
    int32_t laterLoopStart;
    int32_t laterLoopEnd;
    uint32_t laterLoopPasses;
    bool laterLoopPending;
    // A jump or loop command that waits for its quantum boundary.
    double storedCommandFrame;             // source frame of the boundary
    playerCommand storedCommand;
    bool storedCommandWaiting;
    bool syncStartDefaultQuantum;          // the synchronised start aligns to defaultQuantum
    // The followed player's state, as the current block was called with it.
    double followedBpm;
    double followedMsElapsedSinceLastBeat;
    double followedPhase;
    double followedQuantum;
    double seenPlaybackRate;               // the public playbackRate as this block read it
    bool rateSetInBlock;                   // a caller's new playbackRate arrived with this block
    bool keepOnBeat;                       // this block keeps the beat on the followed one
    bool pullingBeat;                      // a pull back onto the followed beat runs
    double tempoNudge;                     // that pull as a stretch factor - 1 (0: none), or
    double pitchNudge;                     //   as a resampling factor - 1 (0: none)
    double appliedTempoNudge;              // the nudge in the stretcher's rate
    double appliedPitchNudge;              // the nudge in the resamplers' rate target
    double pulledTempo;                    // own and followed tempo when the beat was last kept,
    double pulledFollowedTempo;            //   to see a change of either
    int32_t settlingFrames;                // output frames left of the close pull after a tempo change
    bool loopActive;                       // a loop (not the whole playable range) is set

    // Scratching, jog and slip (playerScratch.h).
    double jogBaseMs;                      // position at which the current scratch began
    double jogMsPerTick;
    double jogScale;                       // 1 / (framesPerMs x 100)
    int32_t jogStopClock;                  // jog clock at which a jog scratch stops (0 = none)
    int32_t jogLastTickClock;
    int32_t jogTickInterval;               // output frames between the last two ticks
    int32_t jogReleaseClock;
    int32_t jogDebounceClock;
    int32_t jogClock;                      // output frames counted by the jog
    int32_t jogBendClock;
    int32_t jogSteadyFrames;
    int32_t jogBendTicks;
    bool jogMoved;                         // ticks arrived in this block
    bool jogTouched;
    bool jogFirstTick;
    double scratchVelocity;                // 0 = stopped
    float coastVelocity;                   // brake or coast velocity (0 = none)
    float brakeStep;                       // velocity lost per output frame (0 = coast)
    int32_t jogScratchTicks;
    int32_t jogParameterTicks;
    bool jogParameterMode;
    bool scratchingInternal;
    bool scratchKeepsPitch;
    bool releaseSynchronised;
    double slipRate;                       // source frames per output frame of the shadow position
    double slipPositionFrames;
    int32_t slipRemainingFrames;           // endlessFrame = until ended; -1 = end it
    bool slipActive;
    bool pauseSlip;                        // the running slip was started by a pause
    // A media-server interrupt asks both providers to reconnect with their next request.
    bool reconnectRead;
    bool reconnectShadow;

    double inverseDurationMs;
    int32_t lookAheadFrames;
    int32_t minimumReadFrames;
    int32_t readWindowFrames;
    int32_t shadowSlackFrames;
    int32_t providerChunkFrames;
    int32_t lastReadPositionAfterFrames;   // the read provider's positionAfterFrames of its last answer
    int32_t lastShadowPositionAfterFrames; // the shadow provider's, likewise

    double stretchRate;
    double pendingResampleRate;
    double pendingStretchRate;
    double resampleRate;
    double inverseRate;
    double appliedRate;
    double appliedBpm;
    float sourceToOutputRatio;
    float outputToSourceRatio;
    int32_t appliedCents;
    bool appliedTimeStretching;
    float lastLeft[stemCount];
    float lastRight[stemCount];
    float volumes[stemCount];
    bool silent;
    bool fadeOutPending;
    double outputFramesPerMs;
    double outputMsPerFrame;
    int32_t sixtyMsFrames;
    int32_t outputSamplerate;
    int32_t sourceSamplerate;
    float lastMasterVolume;
    float stemCompressorThreshold;
    float stemLimiterThreshold;
    float stemLimiterCeiling;

    AudiopointerList* readList;
    AudiopointerList* slipList;
    TimeStretching* stretcher;
    Resampler* resamplers[stemCount];
    Compressor* stemsCompressor;
    Limiter* stemsLimiter;
    float jumpLastFrame[stemCount][2];
    float minStretchRate;
    float maxStretchRate;
    double playPositionFrames;
    double appliedFirstBeatMs;
    int32_t blockFrames;
    uint32_t loopPassesLeft;
    uint32_t cacheSlotCount;
    uint32_t bufferSeconds;
    uint32_t frameClock;
    int32_t framesUntilSyncStart;
    int32_t stereoPairs;
    int32_t readPositionFrame;
    int32_t syncTargetFrame;
    bool playingInternal;
    bool reverseInternal;
    bool jumped;
    uint8_t syncStartState;

    // Rendering (playerRender.h): what one block did, for its output and click removal.
    double resampleRateTarget;             // source frames per output frame the resamplers move to
    bool gradualRateChange;                // the next rendering step glides the resamplers there
    bool motionEndedInBlock;               // a brake, coast or scratch ended in this block
    bool jumpedInBlock;                    // a jump moved the position in this block

    // Reading pace (readingPace.h): the read position at the end of the last block.
    int32_t pacePositionFrame;
};

// Flags the audio thread publishes to control threads: a relaxed store is all they need.
inline void setFlag(std::atomic<bool>& flag, bool value) { flag.store(value, std::memory_order_relaxed); }

// Playing or not, in the audio thread's own state and in what the control threads read.
inline void setPlayingAUTHREAD(processorInternals* in, bool playing) {
    in->playingInternal = playing;
    setFlag(in->shared->playing, playing);
}

}  // namespace Fulgor
