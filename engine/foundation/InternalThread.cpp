// see InternalThread.h
#include "foundation/InternalThread.h"

#include <pthread.h>

// On false no thread was started, so function never runs and argument stays with the caller.
bool createInternalThread(void* (*function)(void*), void* argument) {
    pthread_t thread;
    // The handle is dropped: the thread detaches itself in destroyInternalThread.
    return pthread_create(&thread, nullptr, function, argument) == 0;
}

// Must run on the thread that is ending, and does not return. Detaching lets the system reclaim
// the thread without a join.
void destroyInternalThread() {
    pthread_detach(pthread_self());
    pthread_exit(nullptr);
}

namespace Fulgor {

// Callers must handle nullptr, which HttpRequest gives.
const char* threadRoleName(ThreadRole role) {
    switch (role) {
        case ThreadRole::BlockHandler: return "Block Handler";
        case ThreadRole::MallocFree: return "Malloc Free";
        case ThreadRole::AudioPlayerRead: return "AudioPlayer Read";
        case ThreadRole::AudioPlayerShadow: return "AudioPlayer Shadow";
        case ThreadRole::ProgressiveDownload: return "Progressive Download";
        case ThreadRole::HlsDownloader: return "HLS downloader";
        case ThreadRole::HttpRequest: return nullptr;
        case ThreadRole::LiveAnalyzer: return "liveAnalyzer";
    }
    // Reached only by a value that matches no case above.
    return nullptr;
}

}  // namespace Fulgor
