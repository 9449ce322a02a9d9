#pragma once
// Fulgor::memoryPcmProvider and Fulgor::memoryPcmProviderPair: the provider pair for raw 16-bit
// stereo PCM that the caller holds in memory ("memory://raw_pcm_16.<address>").
//
// IMPLEMENTATION NOTES
// No threads and no open state: open() has finished when it returns, and each hasResponse()
// performs the pending request on the calling thread (the audio thread), copying the frames
// from the in-memory chain into one pool buffer. A request stays in force until cancelRequest:
// every hasResponse() performs it again.
// The read provider's reader owns the buffer list; the shadow provider's reader is a second
// cursor over that same list, bound to it whenever the read reader opens a source, so cache
// points and slip playback get audio from in-memory sources too. The audio thread uses the two
// one after the other.
#include "player/pcmProvider.h"

namespace Fulgor {

class pcm16;
struct bufferList;

struct memoryPcmProviderInternals {
    pcm16* reader;
    bool requestPending;
};

class memoryPcmProvider : public pcmProvider {
public:
    memoryPcmProviderInternals* internals;

    // A reader over `list` (not owned), or over a new list of its own when null.
    explicit memoryPcmProvider(bufferList* list);
    ~memoryPcmProvider() override;

    [[nodiscard]] bool startRequest() override;
    void cancelRequest() override;
    void sendRequest() override;
    [[nodiscard]] bool hasResponse() override;
    void finishResponse() override;

    bufferList* list();
};

class memoryPcmProviderPair : public pcmProviderPair {
public:
    // Sets the buffer pool up when nothing did before (a control-thread step).
    memoryPcmProviderPair();
    ~memoryPcmProviderPair() override;

    void open(const char* path, httpRequest* request) override;
    void close() override;
    [[nodiscard]] bool openFinished() override;

    memoryPcmProvider* readSide() { return static_cast<memoryPcmProvider*>(readProvider); }
    memoryPcmProvider* shadowSide() { return static_cast<memoryPcmProvider*>(shadowProvider); }

private:
    void measureSilence();
};

}  // namespace Fulgor
