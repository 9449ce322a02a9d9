// see playerReadList.h
#include "player/playerReadList.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "player/AdvancedAudioPlayer.h"
#include "player/AudiopointerList.h"
#include "player/playerLimits.h"
#include "player/playerTempo.h"
#include "player/readingPace.h"
#include "player/threadedPcmProvider.h"

namespace Fulgor {

namespace {

constexpr int32_t smallestWindowRate = 2048;     // below this source rate the window is fixed
constexpr int32_t fixedWindowFrames = 4096;
constexpr int32_t smallestHalfWindowBase = 64;
constexpr uint32_t hlsBufferSeconds = 2;

bool listEmpty(AudiopointerList* list) { return list->getLengthFrames() <= 0; }
int32_t listStart(AudiopointerList* list) { return list->getPositionFrames(); }
int32_t listEnd(AudiopointerList* list) { return list->getNextPositionFrames(); }

int32_t durationOf(processorInternals* in) { return in->status->durationFrames.load(std::memory_order_relaxed); }
bool isHls(processorInternals* in) { return in->status->hls.load(std::memory_order_relaxed); }
bool downloadComplete(processorInternals* in) {
    return in->status->bufferedEndPercent.load(std::memory_order_relaxed) >= 1.0f;
}

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void fillSlot(processorInternals* in, uint32_t slot, uint8_t pointId, AudiopointerList* from,
              AudiopointerlistElement* element) {
    AudiopointerList* target = in->cacheLists[slot];
    in->cachePointIds[slot] = pointId;
    in->cacheLastUse[slot] = in->frameClock;
    if (from == target) return;
    target->clear();
    if (from != nullptr) from->copyAllBuffersTo(target);
    if (element != nullptr) target->append(element);
}

// The slot rule: the slot holding the id (ids other than noCachePoint), else the first empty
// slot, else the least recently used slot filled without id (used before now, when asked), else
// the last slot.
uint32_t chooseCacheSlot(processorInternals* in, uint8_t pointId, bool usedBeforeNow) {
    const uint32_t slots = in->cacheSlotCount;
    if (pointId != noCachePoint) {
        for (uint32_t i = 0; i < slots; i++)
            if (in->cachePointIds[i] == pointId) return i;
    }
    for (uint32_t i = 0; i < slots; i++)
        if (listEmpty(in->cacheLists[i])) return i;
    uint32_t best = slots;
    for (uint32_t i = 0; i < slots; i++) {
        if (in->cachePointIds[i] != noCachePoint) continue;
        if (usedBeforeNow && in->cacheLastUse[i] >= in->frameClock) continue;
        if (best == slots || in->cacheLastUse[i] < in->cacheLastUse[best]) best = i;
    }
    return best < slots ? best : slots - 1;
}

void appendToQueue(processorInternals* in, cachePositionRequest* request) {
    request->next = nullptr;
    request->previous = in->cacheQueueTail;
    if (in->cacheQueueTail != nullptr) in->cacheQueueTail->next = request;
    else in->cacheQueueHead = request;
    in->cacheQueueTail = request;
}

void queuePendingJumpReady(processorInternals* in) {
    (void)tryQueueCommand(&in->shared->ring, playerCommandCode::pendingJumpReady, noArguments{});
}

// Adds the read provider's audio where it touches the read list; an empty list takes it whole
// (and a cache slot keeps a copy).
void addReadAudioAUTHREAD(processorInternals* in, AudiopointerlistElement element) {
    AudiopointerList* list = in->readList;
    const int32_t start = element.positionFrames;
    const int32_t end = start + (element.lastFrame - element.firstFrame);
    if (listEmpty(list)) {
        list->append(&element);
        fillSlot(in, chooseCacheSlot(in, noCachePoint, false), noCachePoint, nullptr, &element);
        return;
    }
    if (in->reverseInternal) {
        const int32_t listBegin = listStart(list);
        if (start >= listBegin || end < listBegin) return;
        element.lastFrame -= end - listBegin;
        list->insert(&element);
        return;
    }
    const int32_t listFinish = listEnd(list);
    if (start > listFinish || end <= listFinish) return;
    element.firstFrame += listFinish - start;
    element.positionFrames = listFinish;
    list->append(&element);
}

void sendEmptyRequest(pcmProvider* provider) {
    provider->request.startFrame = readThreadInput::noSeek;
    provider->request.numberOfFrames = 0;
    provider->sendRequest();
}

// Nothing to read: cancel once everything is local, else keep the reading side reporting.
void idleReadRequest(processorInternals* in, pcmProvider* provider) {
    if (downloadComplete(in)) provider->cancelRequest();
    else sendEmptyRequest(provider);
}

void fillRequestSettings(processorInternals* in, readThreadInput* request, bool* reconnect) {
    AdvancedAudioPlayer* player = in->player;
    request->hlsAutomaticVariantSwitching = player->hlsAutomaticVariantSwitching.load(std::memory_order_relaxed);
    request->hlsMaximumFailedDownloads = player->hlsMaximumFailedDownloads.load(std::memory_order_relaxed);
    request->hlsBufferingSeconds = player->hlsBufferingSeconds.load(std::memory_order_relaxed);
    if (*reconnect) {
        request->reconnect = true;
        *reconnect = false;
    }
}

// Where the shadow starts reading for a jump that waits for `frame`: at the target forward; in
// reverse a chunk before the look-ahead that ends at it (a quick seek may land a chunk early, a
// chunk later the read still reaches the target).
int32_t jumpStartFrame(const processorInternals* in, int32_t frame) {
    if (!in->reverseInternal) return frame;
    return clampToInt32(int64_t(frame) - in->lookAheadFrames - in->providerChunkFrames);
}

// The served cache request: while the download is incomplete, the queued one with the smallest
// start below the downloaded part; else the first queued.
// The frame a cache request must make buffered: a jump's target, else the middle of its window.
int32_t cacheRequestTarget(const processorInternals* in, const cachePositionRequest* request) {
    if (request->jumpFrame != endlessFrame) return request->jumpFrame;
    return clampToInt32(int64_t(request->startFrame) + in->readWindowFrames / 2);
}

// The frames the shadow reads for a cache request. A cache point or a loop gets the read window
// around it, one chunk more (as a seeking read request asks: a quick seek may land up to a chunk
// early, and without it a window of exactly twice the look-ahead would leave the cached target
// one frame short of counting as buffered). A jump that waits gets what makes its target
// buffered, the look-ahead in the playing direction (after the target forward, before it in
// reverse: jumpStartFrame), and two chunks for the seek: it sounds once about a quarter of a
// window is decoded instead of the whole window, and the read thread reads on from there once
// the jump is made.
int32_t cacheRequestFrames(const processorInternals* in, const cachePositionRequest* request) {
    if (request->jumpFrame != endlessFrame) return in->lookAheadFrames + 2 * in->providerChunkFrames;
    return in->readWindowFrames + in->providerChunkFrames;
}

cachePositionRequest* nextCacheRequest(processorInternals* in) {
    cachePositionRequest* head = in->cacheQueueHead;
    if (head == nullptr || downloadComplete(in)) return head;
    const double downloaded =
        double(in->status->bufferedEndPercent.load(std::memory_order_relaxed)) * durationOf(in);
    cachePositionRequest* best = nullptr;
    for (cachePositionRequest* r = head; r != nullptr; r = r->next) {
        if (r->startFrame < downloaded && (best == nullptr || r->startFrame < best->startFrame)) best = r;
    }
    return best != nullptr ? best : head;
}

}  // namespace

void publishPositionAUTHREAD(processorInternals* in) {
    readonlyByPublicMethodsStruct* status = in->status;
    const double ms = in->playPositionFrames * status->msPerFrame.load(std::memory_order_relaxed);
    status->positionMs.store(ms, std::memory_order_relaxed);
    in->shared->displayPositionMs.store(ms, std::memory_order_relaxed);
    const double percent = in->inverseDurationMs * ms;
    if (std::isfinite(percent)) in->shared->displayPositionPercent.store(static_cast<float>(percent), std::memory_order_relaxed);
    if (!in->slipActive) in->shared->slipReturnPositionMs.store(ms, std::memory_order_relaxed);
    setBeatPhaseAUTHREAD(in);
}

void handleNewDurationAUTHREAD(processorInternals* in, int32_t frames, double ms) {
    readonlyByPublicMethodsStruct* status = in->status;
    const int32_t previous = status->durationFrames.load(std::memory_order_relaxed);
    if (status->live.load(std::memory_order_relaxed)) {
        frames = endlessFrame;
        ms = -1.0;
        in->inverseDurationMs = 0.0;
    } else {
        in->inverseDurationMs = ms > 0.0 ? 1.0 / ms : 0.0;
    }
    status->durationFrames.store(frames, std::memory_order_relaxed);
    status->durationMs.store(ms, std::memory_order_relaxed);
    const double percent = in->inverseDurationMs * status->positionMs.load(std::memory_order_relaxed);
    if (std::isfinite(percent)) in->shared->displayPositionPercent.store(static_cast<float>(percent), std::memory_order_relaxed);

    const int64_t rate = in->sourceSamplerate;
    const int64_t seconds = isHls(in) ? hlsBufferSeconds : in->bufferSeconds;
    const int64_t h = std::max<int64_t>(std::max<int64_t>(frames, rate / 8), smallestHalfWindowBase);
    const int64_t q = h / 4;
    const int64_t w = rate < smallestWindowRate ? fixedWindowFrames : rate * seconds;
    in->shadowSlackFrames = clampToInt32(std::min(q, rate / 4));
    in->minimumReadFrames = clampToInt32(std::min({q, rate / 8, w / 4}));
    in->lookAheadFrames = clampToInt32(std::min(q, rate / 2));
    in->readWindowFrames = clampToInt32(std::min(h, w));

    const int32_t loopEnd = status->loopEndFrame.load(std::memory_order_relaxed);
    if (frames < loopEnd || (previous == loopEnd && !in->shared->looping.load(std::memory_order_relaxed)))
        status->loopEndFrame.store(frames, std::memory_order_relaxed);
}

AudiopointerList* positionBufferedAUTHREAD(processorInternals* in, int32_t frame) {
    // Forward the frames from `frame` on play next, in reverse the ones before it.
    const bool reverse = in->reverseInternal;
    const int64_t neededEnd = std::min<int64_t>(int64_t(frame) + in->lookAheadFrames, int64_t(durationOf(in)) - 1);
    const int64_t neededStart = std::max<int64_t>(int64_t(frame) - in->lookAheadFrames, std::min(frame, 0));
    auto covers = [&](AudiopointerList* list) {
        if (listEmpty(list)) return false;
        return reverse ? listStart(list) <= neededStart && listEnd(list) >= frame
                       : listStart(list) <= frame && listEnd(list) > neededEnd;
    };
    if (covers(in->readList)) return in->readList;
    for (uint32_t i = 0; i < in->cacheSlotCount; i++) {
        if (covers(in->cacheLists[i])) {
            in->cacheLastUse[i] = in->frameClock;
            return in->cacheLists[i];
        }
    }
    return nullptr;
}

bool repositionReadListAUTHREADLCK(processorInternals* in, int32_t frame) {
    const int32_t loopStart = in->status->loopStartFrame.load(std::memory_order_relaxed);
    const int32_t loopEnd = in->status->loopEndFrame.load(std::memory_order_relaxed);
    if (frame == loopEnd) frame = in->reverseInternal ? loopEnd - 1 : loopStart;
    else if (frame > loopEnd) frame = loopStart;
    in->readPositionFrame = frame;
    in->playPositionFrames = frame;
    publishPositionAUTHREAD(in);
    AudiopointerList* buffered = positionBufferedAUTHREAD(in, frame);
    if (buffered == in->readList) return true;
    in->readList->clear();
    if (buffered == nullptr) return false;
    buffered->copyAllBuffersTo(in->readList);
    return true;
}

uint32_t getCachePointToWriteAUTHREAD(processorInternals* in, uint8_t pointId) {
    return chooseCacheSlot(in, pointId, false);
}

void cachePositionAUTHREADLCK(processorInternals* in, int32_t frame, uint8_t pointId, bool forJump) {
    if (!forJump) {
        AudiopointerList* buffered = positionBufferedAUTHREAD(in, frame);
        if (buffered != nullptr && buffered != in->readList) return;
        if (buffered == in->readList) {
            fillSlot(in, chooseCacheSlot(in, pointId, true), pointId, in->readList, nullptr);
            return;
        }
    }
    cachePositionRequest* request = nullptr;
    for (int32_t i = 0; i < in->cacheRequestCount && request == nullptr; i++)
        if (!in->cacheRequests[i].inUse) request = &in->cacheRequests[i];
    if (request == nullptr) return;  // every record in use: dropped
    request->inUse = true;
    request->pointId = pointId;
    request->jumpFrame = forJump ? frame : endlessFrame;
    // A jump waits for its target only: the shadow reads its look-ahead (cacheRequestFrames).
    request->startFrame = std::max(0, forJump ? jumpStartFrame(in, frame) : clampToInt32(int64_t(frame) - in->readWindowFrames / 2));
    appendToQueue(in, request);
}

void removeCacheRequestAUTHREAD(cachePositionRequest* request, processorInternals* in) {
    if (request->previous != nullptr) request->previous->next = request->next;
    else if (in->cacheQueueHead == request) in->cacheQueueHead = request->next;
    if (request->next != nullptr) request->next->previous = request->previous;
    else if (in->cacheQueueTail == request) in->cacheQueueTail = request->previous;
    request->next = request->previous = nullptr;
    request->inUse = false;
    if (in->servedCacheRequest == request) in->servedCacheRequest = nullptr;
}

void trimReadListAUTHREAD(processorInternals* in) {
    AudiopointerList* list = in->readList;
    if (listEmpty(list)) return;
    const int32_t half = in->readWindowFrames / 2;
    const int32_t duration = durationOf(in);
    if (!in->reverseInternal) {
        if (listEnd(list) >= duration) return;
        const int64_t cut = int64_t(in->readPositionFrame) - half - listStart(list);
        if (cut > 0) list->removeFromStart(static_cast<int>(std::min<int64_t>(cut, list->getLengthFrames())));
        return;
    }
    const int64_t limit = std::min<int64_t>(duration, int64_t(in->readPositionFrame) + half);
    const int64_t cut = listEnd(list) - limit;
    if (cut > 0) list->removeFromEnd(static_cast<int>(std::min<int64_t>(cut, list->getLengthFrames())));
}

// ---- responses ----------------------------------------------------------------------------------

void takeReadResponseAUTHREAD(processorInternals* in) {
    pcmProvider* provider = in->currentPair->readProvider;
    if (!provider->hasResponse()) return;
    readThreadOutput& response = provider->response;
    readonlyByPublicMethodsStruct* status = in->status;
    status->fullyDownloadedFilePath.store(response.downloadedPath, std::memory_order_relaxed);
    status->bufferedStartPercent.store(response.bufferedStartPercent, std::memory_order_relaxed);
    status->bufferedEndPercent.store(response.bufferedEndPercent, std::memory_order_relaxed);
    status->currentHlsBps.store(static_cast<uint32_t>(response.currentBps), std::memory_order_relaxed);
    status->waitingForBuffering.store(response.waiting, std::memory_order_relaxed);
    if (response.durationChanged) handleNewDurationAUTHREAD(in, response.durationFrames, response.durationMs);
    if (response.readError) status->latestEvent.store(playerEvent::readFailed, std::memory_order_relaxed);
    // Only an answer with audio says for sure where the provider stands; after any other the
    // next request seeks.
    in->lastReadPositionAfterFrames = response.hasAudio ? response.positionAfterFrames : endlessFrame;
    if (response.hasAudio) addReadAudioAUTHREAD(in, response.element);
    if (response.gaveUp) {
        status->latestEvent.store(playerEvent::readFailed, std::memory_order_relaxed);
        in->readList->clear();
    }
    provider->finishResponse();
}

void takeShadowResponseAUTHREAD(processorInternals* in) {
    pcmProvider* provider = in->currentPair->shadowProvider;
    if (!provider->hasResponse()) return;
    readThreadOutput& response = provider->response;
    in->lastShadowPositionAfterFrames = response.hasAudio ? response.positionAfterFrames : endlessFrame;
    if (cachePositionRequest* served = in->servedCacheRequest; served != nullptr) {
        if (response.hasAudio)
            fillSlot(in, chooseCacheSlot(in, served->pointId, false), served->pointId, nullptr, &response.element);
        if (served->jumpFrame != endlessFrame && served->jumpFrame == in->pendingJumpFrame) queuePendingJumpReady(in);
        removeCacheRequestAUTHREAD(served, in);
    } else if (in->slipActive && response.hasAudio) {
        AudiopointerlistElement element = response.element;
        const int32_t start = element.positionFrames;
        const int32_t end = start + (element.lastFrame - element.firstFrame);
        const int32_t slipEnd = listEmpty(in->slipList) ? start : listEnd(in->slipList);
        if (start <= slipEnd && end > slipEnd) {
            element.firstFrame += slipEnd - start;
            element.positionFrames = slipEnd;
            in->slipList->append(&element);
        }
    }
    provider->finishResponse();
}

// ---- requests -----------------------------------------------------------------------------------

void makeReadJobAUTHREAD(processorInternals* in) {
    pcmProvider* provider = in->currentPair->readProvider;
    if (!provider->startRequest()) return;
    AudiopointerList* list = in->readList;
    const int64_t position = in->readPositionFrame;
    const int64_t half = in->readWindowFrames / 2;
    const int64_t duration = durationOf(in);
    int64_t start, end;
    if (listEmpty(list) || position < listStart(list) || position > listEnd(list)) {
        in->status->waitingForBuffering.store(true, std::memory_order_relaxed);
        list->clear();
        start = (isHls(in) && !in->reverseInternal) ? position : position - half;
        end = start + in->readWindowFrames;
    } else if (in->reverseInternal) {
        start = position - half;
        end = listStart(list);
    } else {
        start = std::min<int64_t>(listEnd(list), duration);
        end = std::min(duration, position + half);
    }
    int64_t frames = end - start;
    fillRequestSettings(in, &provider->request, &in->reconnectRead);
    if (frames <= 0) {
        idleReadRequest(in, provider);
        return;
    }
    if (frames < in->minimumReadFrames && !listEmpty(list)) {
        // Wait for a fuller read while enough is buffered ahead and more remains in the source.
        const int64_t ahead = in->reverseInternal ? position - listStart(list) : listEnd(list) - position;
        const int64_t remaining = in->reverseInternal
                                      ? listStart(list) - int64_t(in->status->loopStartFrame.load(std::memory_order_relaxed))
                                      : duration - listEnd(list);
        if (ahead > in->minimumReadFrames && remaining > in->minimumReadFrames) {
            idleReadRequest(in, provider);
            return;
        }
    }
    const int64_t sinceProvider = start - in->lastReadPositionAfterFrames;
    if (sinceProvider < 0 || sinceProvider >= in->providerChunkFrames) {
        provider->request.startFrame = clampToInt32(start);
        frames += in->providerChunkFrames;
    } else {
        provider->request.startFrame = readThreadInput::noSeek;
    }
    provider->request.numberOfFrames = capRequestFrames(clampToInt32(frames), in->providerChunkFrames);
    provider->sendRequest();
}

namespace {

// Source frames the read position still has to move before the read job asks for audio again:
// to the read list's refill mark (its far end less half a read window plus the smallest read);
// 0 when the position is not buffered; -1 when the list reaches the end of the source in the
// playing direction (nothing more to read there: a loop back finds its start cached, or asks
// for it when it gets there).
int64_t readRequestDistanceAUTHREAD(processorInternals* in) {
    AudiopointerList* list = in->readList;
    const int64_t position = in->readPositionFrame;
    if (listEmpty(list) || position < listStart(list) || position > listEnd(list)) return 0;
    const int64_t mark = in->readWindowFrames / 2 - in->minimumReadFrames;
    if (in->reverseInternal) {
        const int64_t start = listStart(list);
        return start > 0 ? std::max<int64_t>(position - (start + mark), 0) : -1;
    }
    const int64_t end = listEnd(list);
    return end < durationOf(in) ? std::max<int64_t>(end - mark - position, 0) : -1;
}

// Output frames until `distance` source frames pass at `speed` source frames per output frame:
// at once when the distance is covered; none foreseen while the position stands still or when
// nothing is to be read.
uint64_t outputFramesFor(int64_t distance, double speed) {
    if (distance == 0) return 0;
    if (distance < 0 || !(speed > 0.0)) return readingPace::noForecast;
    return static_cast<uint64_t>(std::min(std::ceil(double(distance) / speed), double(INT32_MAX)));
}

}  // namespace

void publishReadingPaceAUTHREAD(processorInternals* in, int64_t moved) {
    const int32_t frames = in->blockFrames;
    const double speed = frames > 0 ? double(std::llabs(moved)) / frames : 0.0;
    uint64_t read = readingPace::noForecast, shadow = readingPace::noForecast;
    // The reading threads serve the threaded pair only; an in-memory source needs nothing of them.
    if (in->currentPair == in->threadedPair) {
        read = outputFramesFor(readRequestDistanceAUTHREAD(in), speed);
        // Cache requests and slips are served block by block while they last.
        if (in->cacheQueueHead != nullptr || in->servedCacheRequest != nullptr || in->slipActive) shadow = 0;
    }
    publishPaceAUTHREAD(&in->threadedPair->pace, static_cast<uint32_t>(std::max(frames, 0)),
                        static_cast<uint32_t>(std::max(in->outputSamplerate, 0)), static_cast<float>(speed), read,
                        shadow);
}

void makeShadowJobAUTHREAD(processorInternals* in) {
    if (isHls(in) || in->servedCacheRequest != nullptr) return;
    pcmProvider* provider = in->currentPair->shadowProvider;
    if (!provider->startRequest()) return;
    fillRequestSettings(in, &provider->request, &in->reconnectShadow);
    if (makeSlipJobAUTHREAD(in)) return;
    cachePositionRequest* request = nextCacheRequest(in);
    if (request == nullptr) {
        provider->cancelRequest();
        return;
    }
    AudiopointerList* buffered = positionBufferedAUTHREAD(in, cacheRequestTarget(in, request));
    if (buffered != nullptr) {
        fillSlot(in, chooseCacheSlot(in, request->pointId, false), request->pointId, buffered, nullptr);
        provider->cancelRequest();
        if (request->jumpFrame != endlessFrame) queuePendingJumpReady(in);
        removeCacheRequestAUTHREAD(request, in);
        return;
    }
    provider->request.startFrame = request->startFrame;
    provider->request.numberOfFrames = capRequestFrames(cacheRequestFrames(in, request), in->providerChunkFrames);
    provider->sendRequest();
    in->servedCacheRequest = request;
}

}  // namespace Fulgor
