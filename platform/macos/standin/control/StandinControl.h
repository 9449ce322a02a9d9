#pragma once
// Test controls of the stand-in platform layer (the Linux test double under the macOS build):
// what the media library serves, faults to inject, and what the stand-in recorded. Tests of the
// macOS variant call these; the macOS code itself never does. Any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace standin::control {

// ---- media library ---------------------------------------------------------------------------
// Serves the local file at `path` as the asset of `url` (an "ipod-library://" URL).
void addLibraryItem(const std::string& url, const std::string& path);
void clearLibrary();
// The next `count` asset readers come up failed: as nil with an error (`asNil`), or in the
// failed status.
void failAssetReaders(int count, bool asNil);
// Asset readers made and sample buffers handed out since the process started.
long assetReadersMade();
long sampleBuffersDelivered();

// ---- audio files and queues ------------------------------------------------------------------
// The next audio file opened through callbacks answers its album artwork with these bytes.
void setArtworkForNextFile(const std::string& bytes);
// Offline renders that start at or after this sample time fail (-1: none fail).
void failRendersFrom(int64_t sampleTime);

// ---- threads ---------------------------------------------------------------------------------
struct ThreadRecord {
    std::string name;       // empty while the thread has not named itself
    int policy = -1;        // -1 while the thread has not set its scheduling
    int priority = 0;
    bool namedFirst = false;  // the name came before the scheduling
};
// What each thread that called the stand-in's scheduling or naming asked for, in order of
// first call.
std::vector<ThreadRecord> threadRecords();
void clearThreadRecords();
// The processor count "hw.ncpu" reports (0: the machine's).
void setProcessorCount(int count);
// The priority range the stand-in reports for every policy, as the platform's.
int priorityMinimum();
int priorityMaximum();

// ---- socket streams --------------------------------------------------------------------------
enum class StreamFault {
    None,
    ShortNativeHandle,    // the read stream hands out its descriptor in 2 bytes instead of 4
    KeepSocketRefused,    // the write stream refuses to leave the descriptor open when closed
    WriteStreamWontOpen,  // the write stream fails to open
};
// The next stream pair made has this fault.
void injectStreamFault(StreamFault fault);

// ---- objects ---------------------------------------------------------------------------------
// Stand-in objects alive now (classes included): a test compares before and after.
long liveObjects();

}  // namespace standin::control
