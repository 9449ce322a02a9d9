// see threadedPcmProvider.h
#include "player/threadedPcmProvider.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "decoder/Decoder.h"
#include "foundation/AudioThreadMark.h"
#include "foundation/InternalThread.h"
#include "net/http/httpRequest.h"
#include "player/AudiobufferPool.h"

namespace Fulgor {

namespace {

constexpr std::chrono::milliseconds openRetryInterval{10};
constexpr std::chrono::milliseconds retireSignalInterval{10};

// Waits until the thread has something to do (stop, its open step posted, a request sent, a
// command counted) or the time the pace forecasts for its next request; the audio thread does not
// notify, so the forecast and maximumSleep bound how late its requests are taken up.
void waitForWork(threadedPcmProviderPair* pair, threadedPcmProvider* provider, int32_t postedOpenState,
                 const std::atomic<uint64_t>& due, paceFollower& follower) {
    threadedPcmProviderInternals* in = provider->internals;
    // A provider that gave up takes no more requests until the next open, which notifies.
    const int32_t state = in->state.load(std::memory_order_acquire);
    const int64_t answered = state == requestState::answered ? in->answeredFrames : paceFollower::noAnswer;
    const auto sleep = state == requestState::gaveUp ? paceFollower::clock::duration(maximumSleep)
                                                     : follower.nextSleep(pair->pace, due, paceFollower::clock::now(), answered);
    {
        std::unique_lock<std::mutex> lock(in->wakeLock);
        in->wake.wait_for(lock, sleep, [&] {
            return pair->stop.load(std::memory_order_acquire) ||
                   pair->openState.load(std::memory_order_acquire) == postedOpenState ||
                   in->state.load(std::memory_order_acquire) == requestState::sent ||
                   pair->pace.commands.load(std::memory_order_acquire) != follower.seenCommands;
        });
    }
    const uint32_t commands = pair->pace.commands.load(std::memory_order_acquire);
    if (commands != follower.seenCommands) {
        follower.seenCommands = commands;
        follower.beEager(pair->pace, paceFollower::clock::now());
    }
}

}  // namespace

// ---- provider -------------------------------------------------------------------------------

threadedPcmProvider::threadedPcmProvider(threadedPcmProviderPair* synchronousPair, bool isShadow)
    : internals(new threadedPcmProviderInternals) {
    internals->pair = synchronousPair;
    internals->decoders = nullptr;
    internals->decoderCount = 1;
    internals->emptyReads = 0;
    internals->state.store(requestState::idle, std::memory_order_relaxed);
    internals->isShadow = isShadow;
    internals->answeredFrames = 0;
}

threadedPcmProvider::~threadedPcmProvider() {
    destroyDecoders();
    if (internals->state.load(std::memory_order_acquire) == requestState::answered) releaseResponseBuffers(&response);
    delete internals;
}

void threadedPcmProvider::destroyDecoders() {
    if (internals->decoders == nullptr) return;
    for (int i = 0; i < internals->decoderCount; i++) delete internals->decoders[i];
    std::free(static_cast<void*>(internals->decoders));
    internals->decoders = nullptr;
}

bool threadedPcmProvider::startRequest() {
    int32_t expected = requestState::idle;
    return internals->state.compare_exchange_strong(expected, requestState::filling, std::memory_order_acq_rel);
}

void threadedPcmProvider::cancelRequest() {
    int32_t expected = requestState::filling;
    internals->state.compare_exchange_strong(expected, requestState::idle, std::memory_order_acq_rel);
}

void threadedPcmProvider::sendRequest() {
    // The release publishes `request` to the job, which acquires the state before reading it.
    int32_t expected = requestState::filling;
    internals->state.compare_exchange_strong(expected, requestState::sent, std::memory_order_acq_rel);
}

bool threadedPcmProvider::hasResponse() {
    if (internals->pair != nullptr) {
        if (internals->isShadow) internals->pair->shadowIteration();
        else internals->pair->readIteration();
    }
    return internals->state.load(std::memory_order_acquire) == requestState::answered;
}

void threadedPcmProvider::finishResponse() {
    releaseResponseBuffers(&response);
    int32_t expected = requestState::answered;
    internals->state.compare_exchange_strong(expected, response.gaveUp ? requestState::gaveUp : requestState::idle,
                                             std::memory_order_acq_rel);
}

void threadedPcmProvider::wakeThread() {
    { std::lock_guard<std::mutex> guard(internals->wakeLock); }
    internals->wake.notify_one();
}

// ---- pair -----------------------------------------------------------------------------------

threadedPcmProviderPair::threadedPcmProviderPair(bool synchronousMode) : synchronous(synchronousMode) {
    AudiobufferPool::initialize();  // the reading threads fill pool buffers; setting it up is ours
    readProvider = new threadedPcmProvider(synchronous ? this : nullptr, false);
    shadowProvider = new threadedPcmProvider(synchronous ? this : nullptr, true);
    if (!synchronous) startThreads();
}

threadedPcmProviderPair::~threadedPcmProviderPair() {
    delete readProvider;
    delete shadowProvider;
    std::free(openInput.path);
    delete openInput.request;
}

void threadedPcmProviderPair::startThreads() {
    // Each thread's reference is taken before it can run, so retire() never frees it away.
    references.fetch_add(2, std::memory_order_relaxed);
    createInternalThread(readThreadFunc, this);
    createInternalThread(shadowThreadFunc, this);
}

void threadedPcmProviderPair::dropReference() {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void threadedPcmProviderPair::retire() {
    stop.store(true, std::memory_order_release);
    const auto deadline = std::chrono::steady_clock::now() + retireWaitLimit;
    while (runningThreads.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline) {
        readSide()->wakeThread();
        shadowSide()->wakeThread();
        std::this_thread::sleep_for(retireSignalInterval);
    }
    dropReference();
}

void threadedPcmProviderPair::replaceOpenCopies(const char* path, httpRequest* request) {
    std::free(openInput.path);
    delete openInput.request;
    openInput = openSettings;
    openInput.path = path != nullptr ? strdup(path) : nullptr;
    openInput.request = request != nullptr ? request->copy(nullptr) : nullptr;
    if (openInput.request != nullptr && openInput.path != nullptr) openInput.request->setURL(openInput.path);
}

void threadedPcmProviderPair::commandQueued() {
    // An audio thread neither locks nor signals: the threads find its commands at their next look.
    if (synchronous || onAudioThread()) return;
    pace.commands.fetch_add(1, std::memory_order_acq_rel);
    readSide()->wakeThread();
    shadowSide()->wakeThread();
}

void threadedPcmProviderPair::open(const char* path, httpRequest* request) {
    int32_t expected = openStates::none;
    while (!openState.compare_exchange_strong(expected, openStates::taking, std::memory_order_acq_rel)) {
        expected = openStates::none;
        if (synchronous) {
            readIteration();
            shadowIteration();
            continue;
        }
        // An earlier open still runs: ask it to give up at its next check.
        abandonOpen.store(true, std::memory_order_release);
        readSide()->wakeThread();
        shadowSide()->wakeThread();
        std::this_thread::sleep_for(openRetryInterval);
    }
    abandonOpen.store(false, std::memory_order_release);
    replaceOpenCopies(path, request);
    openState.fetch_add(1, std::memory_order_acq_rel);  // readPosted
    if (!synchronous) readSide()->wakeThread();
}

void threadedPcmProviderPair::close() { open(nullptr, nullptr); }

bool threadedPcmProviderPair::openFinished() {
    if (synchronous) {
        readIteration();
        shadowIteration();
    }
    return openState.load(std::memory_order_acquire) == openStates::none;
}

bool threadedPcmProviderPair::readIteration() {
    int32_t expected = openStates::readPosted;
    if (!openState.compare_exchange_strong(expected, openStates::readOpening, std::memory_order_acq_rel)) {
        threadedPcmProviderThreadReadFunc({&stop, nullptr}, readSide()->internals, &readProvider->request,
                                          &readProvider->response);
        return false;
    }
    threadedPcmProviderOpen({&stop, &abandonOpen}, &openInput, &openOutput, readSide()->internals,
                            &readProvider->request, &readProvider->response);
    // Failed, HLS (no shadow side) or abandoned: the open ends here.
    if (openInput.isHLS || openOutput.errorCode != 0 || abandonOpen.load(std::memory_order_acquire)) {
        tellFailedOpen();
        openState.exchange(openStates::none, std::memory_order_acq_rel);
        return true;
    }
    openState.fetch_add(1, std::memory_order_acq_rel);  // shadowPosted
    if (!synchronous) shadowSide()->wakeThread();
    return true;
}

bool threadedPcmProviderPair::shadowIteration() {
    int32_t expected = openStates::shadowPosted;
    if (!openState.compare_exchange_strong(expected, openStates::shadowOpening, std::memory_order_acq_rel)) {
        threadedPcmProviderThreadReadFunc({&stop, nullptr}, shadowSide()->internals, &shadowProvider->request,
                                          &shadowProvider->response);
        return false;
    }
    readThreadOpenInput input = openInput;
    input.detectSilenceAtStart = input.detectSilenceAtEnd = false;
    readThreadOpenOutput scratch;
    threadedPcmProviderOpen({&stop, &abandonOpen}, &input, &scratch, shadowSide()->internals,
                            &shadowProvider->request, &shadowProvider->response);
    if (scratch.errorCode != 0) openOutput.errorCode = scratch.errorCode;
    tellFailedOpen();
    openState.exchange(openStates::none, std::memory_order_acq_rel);
    return true;
}

// Before the open ends: the records are still this open's, and no newer open can replace them.
// A synchronous pair runs these steps on the audio thread, and an abandoned open was replaced by
// the caller: neither tells.
void threadedPcmProviderPair::tellFailedOpen() {
    const openFailureReport report = openInput.reportFailure;
    if (report == nullptr || synchronous || openOutput.errorCode == 0 || abandonOpen.load(std::memory_order_acquire))
        return;
    report(openInput.path, openOutput.errorCode);
}

// ---- threads --------------------------------------------------------------------------------

namespace {

void runReadingThread(threadedPcmProviderPair* pair, bool shadow) {
    setCurrentThreadRole(shadow ? ThreadRole::AudioPlayerShadow : ThreadRole::AudioPlayerRead);
    pair->runningThreads.fetch_add(1, std::memory_order_acq_rel);
    threadedPcmProvider* provider = shadow ? pair->shadowSide() : pair->readSide();
    const int32_t postedOpenState = shadow ? openStates::shadowPosted : openStates::readPosted;
    const std::atomic<uint64_t>& due = shadow ? pair->pace.shadowDue : pair->pace.readDue;
    paceFollower follower;
    // The shadow thread fetches jump targets: it watches for the pair while the position moves.
    follower.role = shadow ? paceFollower::watch::watcher : paceFollower::watch::watched;
    follower.seenCommands = pair->pace.commands.load(std::memory_order_acquire);
    while (!pair->stop.load(std::memory_order_acquire)) {
        // After an open the audio thread asks for the new source's first audio at once.
        if (shadow ? pair->shadowIteration() : pair->readIteration())
            follower.beEager(pair->pace, paceFollower::clock::now());
        if (pair->stop.load(std::memory_order_acquire)) break;
        if (shadow && pair->readSide()->internals->state.load(std::memory_order_acquire) == requestState::sent)
            pair->readSide()->wakeThread();
        waitForWork(pair, provider, postedOpenState, due, follower);
    }
    pair->runningThreads.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

void* readThreadFunc(void* argument) {
    auto* pair = static_cast<threadedPcmProviderPair*>(argument);
    runReadingThread(pair, false);
    pair->dropReference();
    destroyInternalThread();
}

void* shadowThreadFunc(void* argument) {
    auto* pair = static_cast<threadedPcmProviderPair*>(argument);
    runReadingThread(pair, true);
    pair->dropReference();
    destroyInternalThread();
}

}  // namespace Fulgor
