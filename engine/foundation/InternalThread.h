#pragma once
// Start and end of the engine's background threads.
//
// Every engine thread starts through createInternalThread, names itself, sets its own priority,
// is never joined and ends through destroyInternalThread. destroyInternalThread ends the thread
// with pthread_exit, which unwinds the thread's stack: never call it from inside a noexcept
// function (the unwind would stop there with std::terminate); call it from the thread function
// itself.

// Starts function(argument) on a new thread with the default attributes. Keeps no handle.
// Returns whether the thread started: when it could not be created its work is not done, and a
// caller that hands the thread something to free does so itself.
// Thread: any (not the audio thread: it creates a thread). Blocks: no.
bool createInternalThread(void* (*function)(void*), void* argument);

// The last call of every thread started by createInternalThread: detaches the calling thread and
// ends it. Does not return.
[[noreturn]] void destroyInternalThread();

namespace Fulgor {

// The engine's threads. Each thread body starts with setCurrentThreadRole, which names the thread
// and sets its priority the way this build does it:
//   role                 name                   Linux                         macOS
//   BlockHandler         "Block Handler"        nice 18                       default policy, its minimum
//   MallocFree           "Malloc Free"          nice 18                       default policy, its minimum
//   AudioPlayerRead      "AudioPlayer Read"     FIFO max - 1, else nice -16   FIFO max - 1 (no fallback)
//   AudioPlayerShadow    "AudioPlayer Shadow"   FIFO max - 2, else nice -15   FIFO max - 2 (no fallback)
//   ProgressiveDownload  "Progressive Download" nice 18                       default policy, its minimum
//   HlsDownloader        "HLS downloader"       nice 10                       default policy, its maximum
//                                                                             with 3 to 4096 processors,
//                                                                             else its minimum
//   HttpRequest          (unnamed)              nice 18                       default policy, its minimum
//   LiveAnalyzer         "liveAnalyzer"         nice 18                       default policy, its minimum
// The priority is set before the name, except for LiveAnalyzer, which names itself first.
enum class ThreadRole { BlockHandler, MallocFree, AudioPlayerRead, AudioPlayerShadow, ProgressiveDownload,
                        HlsDownloader, HttpRequest, LiveAnalyzer };

// The role's thread name, or null for the unnamed HttpRequest thread. Any thread.
const char* threadRoleName(ThreadRole role);

// Sets the calling thread's priority and name for its role (table above). Thread: the thread
// itself, first thing in its body. Blocks: no. Platform unit: one form per build.
void setCurrentThreadRole(ThreadRole role);

// The Linux build's helpers under setCurrentThreadRole.

// Longest thread name the platform keeps (Linux: 15 characters plus the terminating zero).
inline constexpr int maxThreadNameLength = 15;

// Names the calling thread; a longer name is cut to maxThreadNameLength characters so that the
// thread is still named. Thread: the thread itself. Blocks: no.
void setCurrentThreadName(const char* name);

// Sets the calling thread's nice value (-20 ... 19). Returns false when the system refuses it
// (negative values need privileges). Thread: the thread itself.
bool setCurrentThreadNice(int niceValue);

// Switches the calling thread to first-in-first-out real-time scheduling at the given number of
// steps below the maximum priority. Returns false when the system refuses it; the caller then
// falls back to a nice value. Thread: the thread itself.
bool setCurrentThreadRealtime(int stepsBelowMaximum);

}  // namespace Fulgor
