#pragma once
// Fulgor::threadedPcmProvider and Fulgor::threadedPcmProviderPair: providers that decode through
// the decoder front end on the pair's "AudioPlayer Read" and "AudioPlayer Shadow" threads, or
// inline on the polling thread in synchronous mode (a player without read-ahead).
//
// IMPLEMENTATION NOTES
// Request state of a provider (`state`, changed only by compare-and-swap):
//   0 idle -> 1 the audio thread fills `request` (startRequest) -> 2 sent (sendRequest)
//   -> 3 the job serves it -> 4 response ready -> finishResponse -> 0, or 5 when the response
//   gave up (the provider leaves service until the next open, whose job returns it to 0).
//   1 -> 0 by cancelRequest.
// Open state of the pair (`openState`):
//   0 none -> 10 open() takes the records -> 11 posted for the read provider -> 12 read side's
//   open job runs -> 13 posted for the shadow provider -> 14 shadow side's open job runs -> 0.
//   The read side ends the open itself (12 -> 0) when it failed, for HLS, or when the open was
//   abandoned for a newer one.
// Waking the threads: each provider has a mutex and a condition variable; the reading thread
// waits with a predicate (stop, open posted, request sent, a command counted), so no wake-up is
// lost. Control threads notify under the mutex: open and destruction, and commands queued by any
// thread that is not an audio thread (AudioThreadMark.h): one that renders this player or any
// other, or runs a node's audio callbacks, does neither. An audio thread never touches the mutex: the reading threads sleep until the time its published pace
// forecasts its next request, at most maximumSleep, and the shadow thread looks once a block
// while the position moves (readingPace.h).
// Lifetime: the pair is shared by its owner and its running threads through `references`.
// retire() stops the threads and waits a bounded time for them; a thread stuck in a blocking
// read (a FIFO, a stalled network) keeps its reference and frees the pair when it finally ends,
// so the owner never hangs and nothing is freed under a running job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/pcmProvider.h"
#include "player/readingPace.h"

namespace Fulgor {

class Decoder;
class threadedPcmProviderPair;

// The request states.
namespace requestState {
constexpr int32_t idle = 0;
constexpr int32_t filling = 1;
constexpr int32_t sent = 2;
constexpr int32_t serving = 3;
constexpr int32_t answered = 4;
constexpr int32_t gaveUp = 5;
}  // namespace requestState

// The pair's open states.
namespace openStates {
constexpr int32_t none = 0;
constexpr int32_t taking = 10;
constexpr int32_t readPosted = 11;
constexpr int32_t readOpening = 12;
constexpr int32_t shadowPosted = 13;
constexpr int32_t shadowOpening = 14;
}  // namespace openStates

// How long retire() waits for the reading threads before it leaves the pair to them.
inline constexpr std::chrono::milliseconds retireWaitLimit{1500};

struct threadedPcmProviderInternals {
    std::mutex wakeLock;
    std::condition_variable wake;
    threadedPcmProviderPair* pair;   // synchronous mode only
    Decoder** decoders;              // decoderCount entries, or null when nothing is open
    int32_t decoderCount;            // 1, or 4 for stems
    int32_t emptyReads;              // consecutive jobs that delivered nothing
    std::atomic<int32_t> state;
    bool isShadow;
    // The frames of the last answer with audio, 0 without (written and read by the serving thread).
    int32_t answeredFrames;
};

// What a job checks between blocking steps.
struct jobStopFlags {
    const std::atomic<bool>* stop;     // the pair is going away
    const std::atomic<bool>* abandon;  // a newer open replaces this one (open jobs only), or null
    [[nodiscard]] bool raised() const {
        return stop->load(std::memory_order_acquire) ||
               (abandon != nullptr && abandon->load(std::memory_order_acquire));
    }
};

class threadedPcmProvider : public pcmProvider {
public:
    threadedPcmProviderInternals* internals;

    threadedPcmProvider(threadedPcmProviderPair* synchronousPair, bool isShadow);
    ~threadedPcmProvider() override;

    // Audio thread: compare-and-swap only.
    [[nodiscard]] bool startRequest() override;
    void cancelRequest() override;
    void sendRequest() override;
    [[nodiscard]] bool hasResponse() override;
    void finishResponse() override;

    // Control threads: wakes this provider's thread.
    void wakeThread();
    // Destroys the decoders.
    void destroyDecoders();
};

class threadedPcmProviderPair : public pcmProviderPair {
public:
    std::atomic<int32_t> runningThreads{0};
    std::atomic<int32_t> openState{openStates::none};
    std::atomic<bool> stop{false};
    bool synchronous;
    // Set while an open() waits for an earlier open of this pair: that open's jobs give up at
    // their next check instead of finishing.
    std::atomic<bool> abandonOpen{false};
    // The owner and each started thread hold one; the last one to let go deletes the pair.
    std::atomic<int32_t> references{1};
    // What the audio thread publishes after each block for the threads' sleeps.
    readingPace pace;

    // Sets the buffer pool up when nothing did before (a control-thread step).
    explicit threadedPcmProviderPair(bool synchronous);

    void open(const char* path, httpRequest* request) override;
    void close() override;
    [[nodiscard]] bool openFinished() override;
    // Stops the threads and drops the owner's reference (see the notes above). Use instead of
    // delete; the pair must not be used afterwards.
    void retire() override;

    // A command was queued (any thread; never blocks on the audio thread): unless it comes from
    // an audio thread, counts it and wakes both threads, which then look every block until the
    // audio thread has taken it up. An audio thread's commands are found by the threads' next look.
    void commandQueued();

    // One pass of the read / shadow thread's loop body (also the synchronous steps); true when
    // it ran an open job.
    bool readIteration();
    bool shadowIteration();

    threadedPcmProvider* readSide() { return static_cast<threadedPcmProvider*>(readProvider); }
    threadedPcmProvider* shadowSide() { return static_cast<threadedPcmProvider*>(shadowProvider); }

protected:
    ~threadedPcmProviderPair() override;

private:
    void startThreads();
    void replaceOpenCopies(const char* path, httpRequest* request);
    // Tells openInput's report of a failed open (reading threads only).
    void tellFailedOpen();
    void dropReference();
    friend void* readThreadFunc(void* argument);
    friend void* shadowThreadFunc(void* argument);
};

// The jobs (threadedPcmProviderJobs.cpp). `stop` is checked between blocking steps.
void threadedPcmProviderOpen(const jobStopFlags& stop, readThreadOpenInput* input, readThreadOpenOutput* output,
                             threadedPcmProviderInternals* internals, readThreadInput* request,
                             readThreadOutput* response);
void threadedPcmProviderThreadReadFunc(const jobStopFlags& stop, threadedPcmProviderInternals* internals,
                                       readThreadInput* request, readThreadOutput* response);

class json;
// Stores an integer or floating-point member as a float; a missing key or another type leaves
// *value unchanged.
void jsonToFloat(json* object, const char* key, float* value);

// The pair's thread bodies (started by the constructor through createInternalThread).
void* readThreadFunc(void* pair);
void* shadowThreadFunc(void* pair);

}  // namespace Fulgor
