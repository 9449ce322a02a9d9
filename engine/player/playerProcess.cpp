// see playerProcess.h
#include "player/playerProcess.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "effects/Compressor.h"
#include "effects/Limiter.h"
#include "foundation/AudioThreadMark.h"
#include "foundation/Resampler.h"
#include "player/AdvancedAudioPlayer.h"
#include "player/AudiopointerList.h"
#include "player/memoryPcmProvider.h"
#include "player/playerReadList.h"
#include "player/playerRender.h"
#include "player/playerScratch.h"
#include "player/playerTempo.h"
#include "player/playerTransport.h"
#include "player/threadedPcmProvider.h"
#include "stretch/TimeStretching.h"

namespace Fulgor {

namespace {

// Runs the player's blocks on the audio thread and opens sources for them. A block takes the open
// lock, applies settings, takes read responses, drains commands, works out jumps, tempo and
// motion, renders, asks for more audio and frees the lock; processorInternals is the state these
// steps share. An open fills the settings of a provider pair and starts it, and a later block that
// finds it finished turns its output into rates, stem count and status. The order of the steps
// matters, because later ones work on what earlier ones left in that state.
constexpr unsigned bytesPerFrame = 4;
constexpr unsigned cacheListElements = 32;
constexpr unsigned readListElements = 1024;
// A slip starts with a copy of the read list on the audio thread: the same room, so the copy
// never grows the slip list's array there.
constexpr unsigned slipListElements = readListElements;
constexpr uint32_t requestsPerSlot = 4;
constexpr uint32_t longestBufferSeconds = 60;
constexpr int32_t initialLookAheadFrames = 4096;
constexpr int32_t initialMinimumReadFrames = 2048;
constexpr int32_t initialReadWindowFrames = 8192;
constexpr int32_t firstBlockFrames = 512;
constexpr float noMasterVolume = -1000.0f;
constexpr unsigned stemsFlushFrames = 64;

// 0 selects reading without threads (and becomes 1); 1 becomes 2; at most 60.
uint32_t effectiveBufferSeconds(uint32_t requested) {
    if (requested == 0) return 1;
    if (requested == 1) return 2;
    return requested > longestBufferSeconds ? longestBufferSeconds : requested;
}

void setOutputTiming(processorInternals* in, uint32_t samplerate) {
    in->outputSamplerate = static_cast<int32_t>(samplerate);
    in->outputFramesPerMs = 0.001 * samplerate;
    // At 48000 Hz there are 48 frames per millisecond, and the next line gives 2880 frames for 60
    // ms. A rate of 0 gives 0 here instead of infinity.
    in->outputMsPerFrame = samplerate > 0 ? 1.0 / in->outputFramesPerMs : 0.0;
    in->sixtyMsFrames = static_cast<int32_t>(samplerate * 0.06);
}

// Source frames per output frame and its inverse; 1 when either rate is unknown or nonsense.
void setSourceRatios(processorInternals* in, double outputSamplerate) {
    const double ratio = double(in->sourceSamplerate) / outputSamplerate;
    // A 44100 Hz source on a 48000 Hz output gives 0.91875. An output rate of 0 makes the quotient
    // infinite or NaN, and the fallback to 1 also keeps the inverse below finite.
    in->sourceToOutputRatio = std::isfinite(ratio) && ratio > 0 ? static_cast<float>(ratio) : 1.0f;
    in->outputToSourceRatio = 1.0f / in->sourceToOutputRatio;
}

void buildCache(processorInternals* in, uint8_t cachePointCount) {
    // Five cache points give 5 + 3 = 8 slots and, at four requests a slot, 32 requests.
    in->cacheSlotCount = uint32_t(cachePointCount) + 3;
    in->cacheRequestCount = static_cast<int32_t>(requestsPerSlot * in->cacheSlotCount);
    in->cacheRequests = new cachePositionRequest[static_cast<size_t>(in->cacheRequestCount)]();
    in->cacheLists = new AudiopointerList*[in->cacheSlotCount];
    in->cachePointIds = new uint8_t[in->cacheSlotCount]();
    in->cacheLastUse = new uint32_t[in->cacheSlotCount]();
    // The lists are allocated once, here; resetCache only clears them for the next source.
    for (uint32_t i = 0; i < in->cacheSlotCount; i++) in->cacheLists[i] = new AudiopointerList(bytesPerFrame, cacheListElements);
}

void resetCache(processorInternals* in) {
    // The queue pointers are dropped together with the requests, so none of them leads on to the
    // old contents.
    in->cacheQueueHead = in->cacheQueueTail = in->servedCacheRequest = nullptr;
    for (int32_t i = 0; i < in->cacheRequestCount; i++) in->cacheRequests[i] = cachePositionRequest{};
    for (uint32_t i = 0; i < in->cacheSlotCount; i++) {
        in->cachePointIds[i] = noCachePoint;
        in->cacheLastUse[i] = 0;
        in->cacheLists[i]->clear();
    }
}

void resetPendingJumps(processorInternals* in) {
    // The pending jump, the later loop and the stored command are dropped together: their frames
    // belong to the previous source and mean nothing in the next one.
    in->pendingJumpFrame = 0;
    in->pendingLoopStart = 0;
    in->pendingLoopEnd = endlessFrame;
    in->pendingLoopPasses = 0;
    in->pendingJumpActive = in->pendingJumpSynchronised = false;
    in->laterLoopStart = in->laterLoopEnd = 0;
    in->laterLoopPasses = 0;
    in->laterLoopPending = false;
    in->storedCommandFrame = 0.0;
    in->storedCommand = playerCommand{};
    in->storedCommandWaiting = false;
    in->syncStartDefaultQuantum = false;
    in->loopActive = false;
}

// Bends, scratches, the jog and slips at rest.
void resetMotion(processorInternals* in) {
    in->bentRate = 1.0;
    in->bendMaxPercent = 0.0f;
    in->bendRemainingFrames = -1;
    in->bendStartClock = 0;
    in->bendFaster = in->bendChangedTempo = false;
    in->bendStretch = true;
    in->bendHoldMs = 0;
    in->jogBaseMs = 0.0;
    in->jogMsPerTick = 1.0;
    in->jogStopClock = in->jogLastTickClock = in->jogTickInterval = 0;
    in->jogReleaseClock = in->jogDebounceClock = in->jogClock = in->jogBendClock = 0;
    in->jogSteadyFrames = in->jogBendTicks = in->jogScratchTicks = in->jogParameterTicks = 0;
    in->jogMoved = in->jogTouched = in->jogFirstTick = in->jogParameterMode = false;
    in->scratchVelocity = 0.0;
    in->coastVelocity = in->brakeStep = 0.0f;
    in->scratchingInternal = in->scratchKeepsPitch = in->releaseSynchronised = false;
    in->slipRate = in->slipPositionFrames = 0.0;
    in->slipRemainingFrames = endlessFrame;
    in->slipActive = in->pauseSlip = false;
    in->gradualRateChange = in->motionEndedInBlock = in->jumpedInBlock = false;
    in->followedBpm = 0.0;
    // Minus one stands for nothing to follow; completeOpenAUTHREADLCK passes the same three values
    // to setTempoAUTHREAD.
    in->followedMsElapsedSinceLastBeat = in->followedPhase = in->followedQuantum = -1.0;
    in->rateSetInBlock = in->keepOnBeat = in->pullingBeat = false;
    in->tempoNudge = in->pitchNudge = in->appliedTempoNudge = in->appliedPitchNudge = 0.0;
    in->pulledTempo = in->pulledFollowedTempo = 0.0;
    in->settlingFrames = 0;
}

// Clamped write-back: replaces only the value the block read, so a newer one survives.
template <typename T>
void writeBack(std::atomic<T>& field, T seen, T value) {
    // Bytes are compared, here and by the exchange, so a NaN can be matched and replaced. Example:
    // 1.7 was read and 1.0 is to be written; if another thread has stored 0.5 meanwhile, the
    // exchange fails and 0.5 stays for the next block.
    if (std::memcmp(&seen, &value, sizeof(T)) != 0) field.compare_exchange_strong(seen, value, std::memory_order_relaxed);
}

constexpr double largestBpm = 300.0;
constexpr double smallestBpm = 20.0;
constexpr int32_t largestCents = 2400;
constexpr double smallestRateTarget = 0.05;

}  // namespace

// Ignores case and whatever follows the prefix; null gives false. The result decides in open()
// which provider pair reads the source.
bool isRawPcmMemoryPath(const char* path) {
    static constexpr char prefix[] = "memory://raw_pcm_16.";
    // The size without the terminating zero: with it, only a path equal to the bare prefix would
    // match.
    return path != nullptr && strncasecmp(path, prefix, sizeof(prefix) - 1) == 0;
}

// Allocates the objects that blocks work with, then ends in resetBeforeOpen, so a new player and a
// reopened one start from the same state. That reset uses the cache, both lists, the stretcher and
// the ratios, so all of them must exist by then. The shared, status and player pointers are
// borrowed: the destructor does not delete them.
playerProcess::playerProcess(readwriteByPublicMethodsStruct* shared, readonlyByPublicMethodsStruct* status,
                             AdvancedAudioPlayer* player, uint8_t cachePointCount, uint32_t bufferSeconds,
                             float minStretchRate, float maxStretchRate, bool stems)
    : internals(new processorInternals{}) {
    processorInternals* in = internals;
    in->player = player;
    in->shared = shared;
    in->status = status;
    in->minStretchRate = minStretchRate;
    in->maxStretchRate = maxStretchRate;
    const uint32_t samplerate = player->outputSamplerate.load(std::memory_order_relaxed);
    in->stretcher = new TimeStretching(samplerate, minStretchRate);
    // Taken by reference, so that the new objects land in the array itself.
    for (Resampler*& resampler : in->resamplers) resampler = new Resampler();
    // Compressor and limiter are made together or both stay null, which is why later code tests
    // only the compressor before it uses either.
    if (stems) {
        in->stretcher->setStereoPairs(stemCount, true);
        in->stemsCompressor = new Compressor(samplerate);
        in->stemsLimiter = new Limiter(samplerate);
        in->stemsLimiter->enabled = true;
    }
    // Taken from the argument, because the next line turns 0 into 1 and the wish to read without
    // threads would be lost.
    const bool withoutThreads = bufferSeconds == 0;
    in->bufferSeconds = effectiveBufferSeconds(bufferSeconds);
    buildCache(in, cachePointCount);
    in->readList = new AudiopointerList(bytesPerFrame, readListElements);
    in->slipList = new AudiopointerList(bytesPerFrame, slipListElements);
    in->blockFrames = firstBlockFrames;
    in->appliedTimeStretching = player->timeStretching.load(std::memory_order_relaxed);
    const double rate = player->playbackRate.load(std::memory_order_relaxed);
    // A rate of 0.5 gives 2; a rate of 0 would give infinity and falls back to 1.
    in->inverseRate = std::isfinite(1.0 / rate) ? 1.0 / rate : 1.0;
    // Starts at 1 whatever the player asks for, so applySettingsAUTHREADLCK sees another
    // playbackRate as a change and sends it through setTempoAUTHREAD.
    in->appliedRate = 1.0;
    in->sourceToOutputRatio = in->outputToSourceRatio = 1.0f;
    setOutputTiming(in, samplerate);
    in->threadedPair = new threadedPcmProviderPair(withoutThreads);
    in->memoryPair = new memoryPcmProviderPair();
    resetBeforeOpen();
}

playerProcess::~playerProcess() {
    processorInternals* in = internals;
    // The provider pairs are retired first and not deleted here, unlike the objects below, which
    // this class owns outright.
    in->threadedPair->retire();
    in->memoryPair->retire();
    for (uint32_t i = 0; i < in->cacheSlotCount; i++) delete in->cacheLists[i];
    delete[] in->cacheLists;
    delete[] in->cachePointIds;
    delete[] in->cacheLastUse;
    delete[] in->cacheRequests;
    delete in->readList;
    delete in->slipList;
    delete in->stretcher;
    for (Resampler* resampler : in->resamplers) delete resampler;
    delete in->stemsCompressor;
    delete in->stemsLimiter;
    delete in;
}

// Clears what belongs to one source, for the constructor and for open(). The applied rate, bpm and
// output samplerate are left alone and carry over to the next source. Blocks use the same fields,
// so an open may call this only while it holds the open lock.
void playerProcess::resetBeforeOpen() {
    processorInternals* in = internals;
    resetCache(in);
    resetPendingJumps(in);
    resetMotion(in);
    in->stretcher->alignedStart.store(true, std::memory_order_relaxed);
    // Still the ratio of the previous source; completeOpenAUTHREADLCK sets the target again once
    // the new samplerate is known.
    in->resampleRateTarget = double(in->sourceToOutputRatio);
    in->lastShadowPositionAfterFrames = endlessFrame;
    in->lookAheadFrames = initialLookAheadFrames;
    in->minimumReadFrames = initialMinimumReadFrames;
    in->readWindowFrames = initialReadWindowFrames;
    in->lastReadPositionAfterFrames = 0;
    in->stretchRate = in->resampleRate = 1.0;
    in->pendingResampleRate = in->pendingStretchRate = 0.0;
    for (int i = 0; i < stemCount; i++) {
        in->lastLeft[i] = in->lastRight[i] = 0.0f;
        in->volumes[i] = 1.0f;
        in->jumpLastFrame[i][0] = in->jumpLastFrame[i][1] = 0.0f;
    }
    in->silent = true;
    in->fadeOutPending = false;
    // No ordinary volume equals this value, so the next processSTEMSMaster sets its thresholds
    // again even at an unchanged volume. It has to, because the base thresholds below are replaced
    // with each stems source.
    in->lastMasterVolume = noMasterVolume;
    in->stemCompressorThreshold = in->stemLimiterThreshold = in->stemLimiterCeiling = 0.0f;
    in->readList->clear();
    in->slipList->clear();
    in->playPositionFrames = in->appliedFirstBeatMs = 0.0;
    in->loopPassesLeft = 0;
    in->frameClock = 0;
    in->framesUntilSyncStart = 0;
    in->readPositionFrame = in->pacePositionFrame = 0;
    in->stereoPairs = 1;
    in->syncTargetFrame = 0;
    in->playingInternal = in->reverseInternal = in->jumped = false;
    in->syncStartState = 0;
    in->status->jogParameter.store(noJogParameter, std::memory_order_relaxed);
}

// Goes to the threaded pair even while the memory pair is the current one.
void playerProcess::commandQueued() { internals->threadedPair->commandQueued(); }

// Starts an open whose result a later beginBlockAUTHREAD takes up. The mastering flush comes
// before the reset, the old pair is closed before the new one is chosen, and the settings are
// complete before the pair's open() is called. The caller must hold the open lock, since this
// rewrites state that blocks use.
void playerProcess::open(bool previousWasStems, const char* path, int32_t offset, int32_t length,
                         httpRequest* request, bool detectSilenceAtStart, bool detectSilenceAtEnd) {
    processorInternals* in = internals;
    if (previousWasStems && in->stemsCompressor != nullptr) {
        // Run the mastering chain over silence so nothing of the previous source sounds in the next.
        float silence[stemsFlushFrames * 2] = {};
        (void)in->stemsCompressor->process(silence, silence, stemsFlushFrames);
        (void)in->stemsLimiter->process(silence, silence, stemsFlushFrames);
    }
    resetBeforeOpen();
    // Null before the first open. The pair is closed even when the same one is about to be used
    // again.
    if (in->currentPair != nullptr) in->currentPair->close();
    in->currentPair = isRawPcmMemoryPath(path) ? static_cast<pcmProviderPair*>(in->memoryPair)
                                               : static_cast<pcmProviderPair*>(in->threadedPair);
    // A reference, so the lines below fill the pair's own settings.
    readThreadOpenInput& input = in->currentPair->openSettings;
    AdvancedAudioPlayer* player = in->player;
    input.offset = offset;
    input.length = length;
    input.isHLS = in->status->hls.load(std::memory_order_relaxed);
    // Tells whether this player was built for stems, not whether the source has them; that is
    // known only from hasStems in the open's output.
    input.stems = in->stemsCompressor != nullptr;
    input.detectSilenceAtStart = detectSilenceAtStart;
    input.detectSilenceAtEnd = detectSilenceAtEnd;
    input.hlsLiveLatencySeconds = player->hlsLiveLatencySeconds.load(std::memory_order_relaxed);
    input.hlsAutomaticVariantSwitching = player->hlsAutomaticVariantSwitching.load(std::memory_order_relaxed);
    input.hlsMaximumFailedDownloads = player->hlsMaximumFailedDownloads.load(std::memory_order_relaxed);
    input.hlsBufferingSeconds = player->hlsBufferingSeconds.load(std::memory_order_relaxed);
    input.reportFailure = player->reportOpenFailure.load(std::memory_order_relaxed);
    in->currentPair->open(path, request);
}

// ---- block steps --------------------------------------------------------------------------------

bool playerProcess::beginBlockAUTHREAD(uint32_t frames) {
    // True means that the lock is now held and the caller must reach endBlockAUTHREAD on every
    // path. False means that it is not held, so the caller must leave the internals alone.
    processorInternals* in = internals;
    readwriteByPublicMethodsStruct* shared = in->shared;
    // Cleared before the lock is tried, so an old jog value does not outlast a block that gets no
    // lock.
    in->status->jogParameter.store(noJogParameter, std::memory_order_relaxed);
    int32_t lock = shared->openLock.load(std::memory_order_acquire);
    if (lock == openLockState::waitingForAudioThread) {
        // The open is claimed before its pair is polled, so that a newer open cannot take the
        // lock over (2 -> 1) while this thread polls the pair or completes the open.
        if (shared->openLock.compare_exchange_strong(lock, openLockState::inBlock, std::memory_order_acq_rel)) {
            const bool finished = in->currentPair != nullptr && in->currentPair->openFinished();
            if (finished) completeOpenAUTHREADLCK();
            // A failed open counts as finished too: its error has been reported and the lock
            // becomes free. An unfinished one goes back to waiting, and the next block polls it
            // again.
            shared->openLock.exchange(finished ? openLockState::free : openLockState::waitingForAudioThread,
                                      std::memory_order_acq_rel);
        }
        // The block that completes an open renders nothing; sound can start with the next one at
        // the earliest.
        return false;
    }
    if (lock != openLockState::free) return false;
    // An open may have taken the lock since it was loaded above. The exchange then fails and the
    // block is given up, as the audio thread must not wait.
    if (!shared->openLock.compare_exchange_strong(lock, openLockState::inBlock, std::memory_order_acq_rel)) return false;
    // processorInternals is touched only while the lock is held: an open resets it under the lock.
    in->blockFrames = static_cast<int32_t>(frames);
    // Counts only the frames of blocks that got the lock.
    in->frameClock += frames;
    // latestEvent holds a single value, so the download event waits until the opened event has
    // been returned; otherwise it would overwrite it.
    if (shared->lastReturnedEvent.load(std::memory_order_relaxed) == playerEvent::opened &&
        in->status->fullyDownloadedFilePath.load(std::memory_order_relaxed) != nullptr) {
        in->status->latestEvent.store(playerEvent::downloadCompleted, std::memory_order_relaxed);
    }
    return true;
}

void playerProcess::takeResponsesAUTHREAD() {
    // There is no pair before the first open.
    if (internals->currentPair == nullptr) return;
    takeReadResponseAUTHREAD(internals);
    takeShadowResponseAUTHREAD(internals);
}

void playerProcess::drainCommandsAUTHREAD() {
    processorInternals* in = internals;
    // Needs the open lock: an open drains the ring as well, and the ring allows one reader at a
    // time.
    drainCommands(&in->shared->ring, [in](const playerCommand& command) { executeCommandAUTHREADLCK(in, command); });
}

void playerProcess::requestAudioAUTHREAD() {
    processorInternals* in = internals;
    if (in->currentPair != nullptr) {
        makeReadJobAUTHREAD(in);
        makeShadowJobAUTHREAD(in);
    }
    // The distance that the read position moved since the last request: from 48000 to 48512 it is
    // 512, and backwards it is negative. The cast makes the subtraction 64-bit, so distant frames
    // cannot overflow it.
    publishReadingPaceAUTHREAD(in, int64_t(in->readPositionFrame) - in->pacePositionFrame);
    in->pacePositionFrame = in->readPositionFrame;
}

void playerProcess::endBlockAUTHREAD() {
    // Publishes the block's writes to whoever takes the lock next.
    internals->shared->openLock.exchange(openLockState::free, std::memory_order_acq_rel);
}

// Keeps responses, commands and read requests going for a block without output; settings, tempo
// and motion are skipped. It returns false on both paths, which in processAUTHREAD means that no
// audio was written.
bool playerProcess::serviceBlockAUTHREAD(uint32_t frames) {
    markAudioThread();
    if (!beginBlockAUTHREAD(frames)) return false;
    takeResponsesAUTHREAD();
    drainCommandsAUTHREAD();
    requestAudioAUTHREAD();
    endBlockAUTHREAD();
    return false;
}

// Renders one block; false means that this call wrote no audio. Responses are taken before the
// commands, so that these find the audio that has just arrived. Jump, tempo and start steps follow
// the commands because commands can set them up, and new audio is requested after rendering, from
// the position the block ended at.
bool playerProcess::processAUTHREAD(float** outputs, bool mix, uint32_t frames, float* volumes, double syncToBpm,
                                    double syncToMsElapsedSinceLastBeat, bool eightChannels, double syncToPhase,
                                    double syncToQuantum) {
    if (!beginBlockAUTHREAD(frames)) return false;
    processorInternals* in = internals;
    in->followedBpm = syncToBpm;
    in->followedMsElapsedSinceLastBeat = syncToMsElapsedSinceLastBeat;
    in->followedPhase = syncToPhase;
    in->followedQuantum = syncToQuantum;
    // Reads and clears the request in one step, so it counts for one block and a request made
    // right after is kept for the next.
    in->keepOnBeat = in->player->syncKeepOnBeat.exchange(false, std::memory_order_relaxed);
    // Cleared ahead of the settings and commands, so that afterwards they tell of this block
    // alone.
    in->jumpedInBlock = in->motionEndedInBlock = false;
    // Comes before the check below, so settings are taken over even when the call does not fit the
    // source.
    applySettingsAUTHREADLCK();
    if (!callMatchesSourceAUTHREAD(eightChannels, volumes)) {
        // The lock is already held, so this early return has to free it too, or no later block
        // could run.
        endBlockAUTHREAD();
        return false;
    }
    takeResponsesAUTHREAD();
    drainCommandsAUTHREAD();
    pendingJumpAUTHREADLCK(in);
    followTempoAUTHREAD(in);
    synchronisedStartAUTHREADLCK(in);
    startAtPositionAUTHREADLCK(in);
    motionAndRatesAUTHREADLCK();
    advanceSlipAUTHREAD(in);
    const bool wrote = renderBlockAUTHREADLCK(in, outputs, mix, frames, volumes);
    requestAudioAUTHREAD();
    endBlockAUTHREAD();
    return wrote;
}

// Takes the lock itself, so it must be called after processAUTHREAD has returned and not from
// within a block. When the lock is busy, or the open source has no stems, it leaves the output
// untouched.
void playerProcess::processSTEMSMaster(float* input, float* output, uint32_t frames, float volume) {
    processorInternals* in = internals;
    std::atomic<int32_t>& lock = in->shared->openLock;
    int32_t expected = openLockState::free;
    if (!lock.compare_exchange_strong(expected, openLockState::inBlock, std::memory_order_acq_rel)) return;
    if (in->stemsCompressor != nullptr && in->stereoPairs == stemCount) {
        if (volume != in->lastMasterVolume && std::isfinite(volume)) {
            in->lastMasterVolume = volume;
            // The thresholds move with the volume, so the mastering acts at the same point of the
            // music at a lower level. Volume 0.5 is about -6 dB, which turns a threshold of -12
            // into about -18.
            const float gain = 20.0f * std::log10(volume);
            in->stemsCompressor->thresholdDb = in->stemCompressorThreshold + gain;
            in->stemsLimiter->thresholdDb = in->stemLimiterThreshold + gain;
            in->stemsLimiter->ceilingDb = in->stemLimiterCeiling + gain;
        }
        (void)in->stemsCompressor->process(input, input, frames);
        // The compressor has already changed input in place. When the limiter returns false, the
        // copy therefore hands on the compressed signal; if both buffers are the same, it is there
        // already.
        if (!in->stemsLimiter->process(input, output, frames) && output != input)
            std::memcpy(output, input, sizeof(float) * 2 * size_t(frames));
    }
    lock.exchange(openLockState::free, std::memory_order_acq_rel);
}

// ---- settings ------------------------------------------------------------------------------------

bool playerProcess::callMatchesSourceAUTHREAD(bool eightChannels, const float* volumes) const {
    const int32_t pairs = internals->stereoPairs;
    // Eight channels must be asked for exactly when the source has stems. The loop below then
    // checks as many volumes as there are pairs, so a stereo source needs only the first one.
    if (eightChannels != (pairs == stemCount)) return false;
    for (int32_t p = 0; p < pairs; p++)
        if (!std::isfinite(volumes[p])) return false;
    return true;
}

// Moves the player to a new output rate between two blocks' renders. Before the first source its
// samplerate is still 0, so the ratios wait for completeOpenAUTHREADLCK.
void playerProcess::applyOutputSamplerateAUTHREADLCK(uint32_t samplerate) {
    processorInternals* in = internals;
    setOutputTiming(in, samplerate);
    if (in->sourceSamplerate > 0) setSourceRatios(in, samplerate);
    // The rate itself does not change. Marking it as pending makes motionAndRatesAUTHREADLCK work
    // out the resampler target again with the new ratio.
    in->pendingResampleRate = in->resampleRate;
    in->stretcher->samplerate.store(samplerate, std::memory_order_relaxed);
    if (in->stemsCompressor != nullptr) {
        in->stemsCompressor->samplerate = samplerate;
        in->stemsLimiter->samplerate = samplerate;
    }
}

// Both values are compared with the ones applied last, and the beat phase is set once after both,
// so a first beat and a tempo that change together count as one change.
void playerProcess::applyBeatGridAUTHREADLCK() {
    processorInternals* in = internals;
    AdvancedAudioPlayer* player = in->player;
    const double first = player->firstBeatMs.load(std::memory_order_relaxed);
    const double bpm = player->originalBPM.load(std::memory_order_relaxed);
    bool changed = false;
    if (std::memcmp(&first, &in->appliedFirstBeatMs, sizeof(double)) != 0) {
        const double duration = in->status->durationMs.load(std::memory_order_relaxed);
        const bool live = in->status->live.load(std::memory_order_relaxed);
        double applied = first;
        // A first beat in the last millisecond or beyond the end becomes 0: with 180000 ms,
        // 179999.5 is replaced and 179999 stays. Live sources and unknown durations have no end to
        // check against.
        if (!std::isfinite(first) || (!live && duration > 0.0 && first > duration - 1.0)) applied = 0.0;
        writeBack(player->firstBeatMs, first, applied);
        in->appliedFirstBeatMs = applied;
        changed = true;
    }
    if (std::memcmp(&bpm, &in->appliedBpm, sizeof(double)) != 0) {
        double applied = bpm;
        // A value that is not finite keeps the tempo applied last. Otherwise 350 becomes 300, but
        // 15 becomes 0 and is not raised to 20.
        if (!std::isfinite(bpm)) applied = in->appliedBpm;
        else if (bpm > largestBpm) applied = largestBpm;
        else if (bpm < smallestBpm) applied = 0.0;
        writeBack(player->originalBPM, bpm, applied);
        in->appliedBpm = applied;
        changed = true;
    }
    if (changed) setBeatPhaseAUTHREAD(in);
}

// Takes over, once per block, what other threads have set in the player, and writes corrected
// values back to it. The output rate and the beat grid come first, so they are up to date when
// setTempoAUTHREAD runs.
void playerProcess::applySettingsAUTHREADLCK() {
    processorInternals* in = internals;
    AdvancedAudioPlayer* player = in->player;
    const float formant = player->formantCorrection.load(std::memory_order_relaxed);
    // Tested before the clamp, because std::clamp would let a NaN through.
    const float clampedFormant = std::isfinite(formant) ? std::clamp(formant, 0.0f, 1.0f) : 0.0f;
    writeBack(player->formantCorrection, formant, clampedFormant);
    if (clampedFormant != in->stretcher->formantCorrection.load(std::memory_order_relaxed))
        in->stretcher->formantCorrection.store(clampedFormant, std::memory_order_relaxed);

    const uint32_t samplerate = player->outputSamplerate.load(std::memory_order_relaxed);
    if (samplerate != static_cast<uint32_t>(in->outputSamplerate)) applyOutputSamplerateAUTHREADLCK(samplerate);

    applyBeatGridAUTHREADLCK();

    const double rate = player->playbackRate.load(std::memory_order_relaxed);
    in->seenPlaybackRate = rate;
    in->rateSetInBlock = !(rate == in->appliedRate);
    // A change of timeStretching alone sets the same rate again; rateSetInBlock stays false then.
    if (in->rateSetInBlock || player->timeStretching.load(std::memory_order_relaxed) != in->appliedTimeStretching)
        setTempoAUTHREAD(in, rate, false, in->followedMsElapsedSinceLastBeat, in->followedQuantum, in->followedPhase);

    const int32_t cents = player->pitchShiftCents.load(std::memory_order_relaxed);
    // At most two octaves either way: 3000 is applied, and written back, as 2400.
    const int32_t clampedCents = std::clamp(cents, -largestCents, largestCents);
    writeBack(player->pitchShiftCents, cents, clampedCents);
    in->appliedCents = clampedCents;
}

// Runs the jog, scratch and bend timers and the beat pull first, since they can change the rates,
// then makes one resampler target from the rate, the source ratio and the nudge.
void playerProcess::motionAndRatesAUTHREADLCK() {
    processorInternals* in = internals;
    jogAndScratchTimersAUTHREADLCK(in);
    bendTimerAUTHREAD(in);
    // This is a ratio: a bent rate of 1.5 with an inverse rate of 0.8 gives 1.2.
    in->status->pitchBendPercent.store(static_cast<float>(in->bentRate * in->inverseRate), std::memory_order_relaxed);
    keepOnTheBeatAUTHREAD(in);
    nudgeStretchRateAUTHREAD(in);
    const bool pending = in->pendingResampleRate != 0.0;
    // A scratch drives the resamplers itself; the nudge of a beat pull waits until it ends.
    const bool nudgeMoved = !in->scratchingInternal && in->pitchNudge != in->appliedPitchNudge;
    if (!pending && !nudgeMoved) return;
    const double nudge = in->scratchingInternal ? 0.0 : in->pitchNudge;
    // Example: rate 1 with a source ratio of 0.91875 and a nudge of 0.01 gives about 0.928.
    const double target = (pending ? in->pendingResampleRate : in->resampleRate) * double(in->sourceToOutputRatio) * (1.0 + nudge);
    // Leaves before the nudge is noted as applied, so the last target stays in force and the next
    // block tries again.
    if (!std::isfinite(target)) return;
    // Zero and negative targets end up at 0.05 too, so the resamplers do not stand still or run
    // backwards through their rate.
    in->resampleRateTarget = std::max(target, smallestRateTarget);
    in->appliedPitchNudge = nudge;
    // Glide while scratching, and into a changed nudge (a rate step would be heard).
    in->gradualRateChange = in->scratchingInternal || !pending;
    // In a glide only the target changes here; the resamplers' own rates are left as they are.
    if (in->gradualRateChange) return;
    for (int32_t p = 0; p < in->stereoPairs; p++)
        in->resamplers[p]->rate.store(static_cast<float>(in->resampleRateTarget), std::memory_order_relaxed);
}

// ---- open completion ------------------------------------------------------------------------------

void playerProcess::applyStemsMasteringAUTHREADLCK(const readThreadOpenOutput& output) {
    processorInternals* in = internals;
    readonlyByPublicMethodsStruct* status = in->status;
    in->stereoPairs = stemCount;
    std::memcpy(status->stemNames, output.stemNames, sizeof(status->stemNames));
    std::memcpy(status->stemColors, output.stemColors, sizeof(status->stemColors));
    Compressor* compressor = in->stemsCompressor;
    // Set in both cases, so that the compressor of an earlier stems source does not stay on.
    compressor->enabled = output.compressorEnabled;
    if (output.compressorEnabled) {
        // Kept in the internals and not in the compressor, because processSTEMSMaster adds the
        // gain of the volume before it hands the threshold on.
        in->stemCompressorThreshold = output.compressorThreshold;
        compressor->inputGainDb = output.compressorInputGain;
        compressor->outputGainDb = output.compressorOutputGain;
        // From percent to a fraction: 40 becomes 0.4.
        compressor->wet = output.compressorDryWet * 0.01f;
        compressor->ratio = output.compressorRatio;
        compressor->attackSec = output.compressorAttack;
        compressor->releaseSec = output.compressorRelease;
        compressor->hpCutOffHz = output.compressorHpCutoff;
    }
    // Unlike the compressor, the limiter is not switched off here: it stays enabled from the
    // constructor, with the thresholds of 0 that the reset left.
    if (output.limiterEnabled) {
        in->stemsLimiter->releaseSec = output.limiterRelease;
        in->stemLimiterThreshold = output.limiterThreshold;
        in->stemLimiterCeiling = output.limiterCeiling;
    }
}

// Turns the pair's open output into player state, in the block that found the open finished and
// holds the lock. The stem count and the samplerate come first, because the ratios, the stretcher
// and the resamplers are set up from them. The opened event is posted as the last step.
void playerProcess::completeOpenAUTHREADLCK() {
    processorInternals* in = internals;
    readonlyByPublicMethodsStruct* status = in->status;
    const readThreadOpenOutput& output = in->currentPair->openOutput;
    // A failed open sets only the error code and the event; everything below keeps its values.
    if (output.errorCode != 0) {
        status->openErrorCode.store(output.errorCode, std::memory_order_relaxed);
        status->latestEvent.store(playerEvent::openFailed, std::memory_order_relaxed);
        return;
    }
    // Stems count only in a player that was built for them; otherwise the source is handled as one
    // stereo pair.
    if (output.hasStems && in->stemsCompressor != nullptr) applyStemsMasteringAUTHREADLCK(output);
    else in->stereoPairs = 1;
    status->audioStartMs.store(output.audioStartMs, std::memory_order_relaxed);
    status->audioEndMs.store(output.audioEndMs, std::memory_order_relaxed);
    status->live.store(output.isLive, std::memory_order_relaxed);
    status->stems.store(in->stereoPairs == stemCount, std::memory_order_relaxed);
    in->providerChunkFrames = output.framesPerChunk;
    in->sourceSamplerate = static_cast<int32_t>(output.samplerate);
    status->bufferedStartPercent.store(output.bufferedStartPercent, std::memory_order_relaxed);
    status->bufferedEndPercent.store(output.bufferedEndPercent, std::memory_order_relaxed);
    status->currentHlsBps.store(static_cast<uint32_t>(output.currentBps), std::memory_order_relaxed);
    handleNewDurationAUTHREAD(in, output.durationFrames, output.durationSeconds * 1000.0);

    const double framesPerMs = in->sourceSamplerate * 0.001;
    status->framesPerMs.store(framesPerMs, std::memory_order_relaxed);
    status->msPerFrame.store(framesPerMs > 0 ? 1.0 / framesPerMs : 0.0, std::memory_order_relaxed);
    setSourceRatios(in, in->outputSamplerate);
    const double negativeSeconds = status->negativeSeconds.load(std::memory_order_relaxed);
    // The loop start lies before frame 0 by the negative time: 2 seconds at 44100 Hz give -88200.
    status->loopStartFrame.store(static_cast<int32_t>(-(in->sourceSamplerate * negativeSeconds)),
                                 std::memory_order_relaxed);

    // The inverse of the frames in 100 ms: at 44100 Hz that is 1 / 4410. An unknown rate gives 0.
    in->jogScale = framesPerMs > 0 ? 1.0 / (framesPerMs * 100.0) : 0.0;

    in->stretcher->reset();
    in->stretcher->setStereoPairs(static_cast<unsigned>(in->stereoPairs), true);
    // Every resampler is reset, also those this source does not use, so none keeps state of the
    // previous one; only the used ones get a rate.
    for (int i = 0; i < stemCount; i++) {
        in->resamplers[i]->reset();
        if (i < in->stereoPairs) in->resamplers[i]->rate.store(in->sourceToOutputRatio, std::memory_order_relaxed);
    }
    in->resampleRateTarget = double(in->sourceToOutputRatio);
    in->bendRemainingFrames = -1;
    // The player's rate carries over from the previous source and is set again for this one, with
    // no beat to follow.
    setTempoAUTHREAD(in, in->appliedRate, false, -1.0, -1.0, -1.0);
    // The rates of this source start from scratch: the stretcher may hold the previous one's.
    in->pendingStretchRate = in->stretchRate;
    in->pendingResampleRate = in->resampleRate;
    setBeatPhaseAUTHREAD(in);
    status->waitingForBuffering.store(true, std::memory_order_relaxed);
    status->latestEvent.store(playerEvent::opened, std::memory_order_relaxed);
}

}  // namespace Fulgor
