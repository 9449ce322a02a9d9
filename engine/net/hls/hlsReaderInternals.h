#pragma once
// The record that an hlsreader and its downloader thread share (see net/hls/hlsReader.h), and the
// functions of the reader's units over it. Internal to engine/net/hls.
//
// Who touches what:
// - playlistLock guards the playlists and their segment records, refreshTarget and playSegment;
//   it is never held during a transfer, a decryption or a file scan. Segment files leave the
//   records under it (hlsReleasedFiles) and are removed after it.
// - stopLock guards stop, waiting and kick; the downloader sleeps on wakeUp. Lock order: never
//   take playlistLock while holding stopLock.
// - Fields read without a lock by the other thread are atomics (current, downloadFrom,
//   positionFrames, failures, refreshFailed, bitsPerSecond, the buffered fractions, the copied
//   settings, stopRequested).
// - "Decoding thread" fields belong to the thread that calls the reader; "downloader" fields to
//   the downloader thread (open runs before that thread starts).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "decoder/localAudioFileReader.h"
#include "decoder/mp3/mp3Decoder.h"
#include "foundation/Resampler.h"
#include "net/hls/M3U8.h"
#include "net/http/httpRequest.h"

namespace Fulgor {

// One codec frame decodes to at most 2048 stereo frames (AAC with SBR).
constexpr int kHlsLargestCodecFrame = 2048;
// The most output frames one codec frame gives at 48000 Hz: AAC at 8000 Hz (1024 frames, or 2048
// with SBR at 16000 Hz) is six times longer, plus the resampler's one frame and a frame of margin.
constexpr int kHlsLargestOutputFrames = 1024 * 48000 / 8000 + 2;
static_assert(kHlsLargestOutputFrames >= 2048 * 48000 / 16000 + 2, "SBR at the lowest core rate must fit");
constexpr int kHlsProbeBytes = 4096;  // the first AAC frame, read for the SBR probe
constexpr int32_t kHlsLargestPlaylistBytes = 16 * 1024 * 1024;
// The buffering setting's two special values.
constexpr int32_t kHlsDownloadRemaining = 86400;   // every segment ahead of the position
constexpr int32_t kHlsDownloadEverything = 86401;  // every segment

// References to segment files taken out of a playlist under its lock and dropped after it (the
// last reference removes the file: no file work under the lock).
using hlsReleasedFiles = std::vector<std::shared_ptr<const M3U8SegmentFile>>;

struct hlsreaderInternals {
    // Settings, copied from the owner's fields by the decoding thread.
    std::atomic<bool> autoSwitch{true};
    std::atomic<int32_t> maxFailures{100};
    std::atomic<int32_t> bufferSeconds{86400};

    std::mutex stopLock;
    std::condition_variable wakeUp;
    bool stop = false;      // stopLock
    bool waiting = false;   // stopLock: the downloader has nothing to do
    bool kick = false;      // stopLock: something changed; the downloader looks again
    std::atomic<bool> stopRequested{false};

    std::mutex playlistLock;
    std::unique_ptr<M3U8> master;
    std::vector<std::unique_ptr<M3U8>> variantPlaylists;  // the variant playlists that loaded, master order
    std::vector<int32_t> variantMasterIndex;              // each one's index in master->variants
    std::atomic<M3U8*> current{nullptr};
    M3U8* refreshTarget = nullptr;                        // playlistLock
    int32_t playSegment = 0;                              // playlistLock
    std::atomic<int32_t> downloadFrom{0};
    std::atomic<float> bufferedStart{0};
    std::atomic<float> bufferedEnd{0};

    std::unique_ptr<httpRequest> requestTemplate;

    // Constant after open.
    bool live = false;
    int8_t liveLatency = -1;
    double durationSeconds = 0;

    // Decoding thread.
    localAudioFileReader fileReader;
    mp3Decoder mp3;
    aacDecoder aac{false};
    Resampler resampler;
    std::unique_ptr<short[]> pcm;             // one decoded codec frame
    std::unique_ptr<float[]> resampleScratch;  // one codec frame at 48000 Hz
    std::shared_ptr<const M3U8SegmentFile> segmentFile;  // the open segment
    int32_t durationFrames = 0;
    int32_t framesPerChunk = 1024;
    int32_t frameIndex = 0;
    int32_t segmentFrames = 0;                // 0: no segment open
    int32_t framesSinceReset = 0;
    int32_t skipFrames = 0;
    int32_t currentCodec = -1;
    int32_t currentVariant = 0;
    int64_t framesRequested = 0;
    bool resetPending = false;
    bool needSegment = false;
    std::atomic<int32_t> positionFrames{0};

    // Downloader thread.
    aacDecoder aacProbe{true};
    std::unique_ptr<unsigned char[]> frameBuffer;
    std::map<std::string, std::array<unsigned char, 16>> keys;
    int32_t refreshBackoff = 0;
    std::chrono::steady_clock::time_point lastRefresh{};

    // Both (open first, then the downloader).
    int64_t lastDownloadBytes = 0;
    std::atomic<int32_t> bitsPerSecond{0};
    std::atomic<int32_t> failures{0};
    std::atomic<bool> refreshFailed{false};

    hlsreaderInternals();
    ~hlsreaderInternals();
    hlsreaderInternals(const hlsreaderInternals&) = delete;
    hlsreaderInternals& operator=(const hlsreaderInternals&) = delete;
};

// ---- hlsReader.cpp --------------------------------------------------------------------------
// Wakes the downloader: always (stop, seek, switch, refresh), or only when it waits for work.
void hlsWake(hlsreaderInternals* in, bool always);
// The latency rule: the segment to start a live stream at (see hlsLatencyStartLOCK).
[[nodiscard]] int32_t hlsLatencyIndexLOCK(const hlsreaderInternals* in, const M3U8& playlist);
// Applies the latency rule: marks the segments before the start dropped and returns the start.
[[nodiscard]] int32_t hlsLatencyStartLOCK(hlsreaderInternals* in, M3U8& playlist);
// Asks the downloader to fetch the playlist again.
void hlsRequestRefresh(hlsreaderInternals* in, M3U8* playlist);
// The buffered fractions of a finished stream from downloadFrom (0 for live streams).
void hlsUpdateBufferedLOCK(hlsreaderInternals* in, const M3U8& playlist);
// The buffering window: its end in seconds of the playlist (segments that start at or before it
// belong to it; infinite for live streams and the two special settings), and whether the
// setting keeps every segment once downloaded (86401 on a finished stream).
[[nodiscard]] double hlsWindowEndLOCK(const hlsreaderInternals* in);
[[nodiscard]] bool hlsKeepsEverything(const hlsreaderInternals* in);
// Takes the files of the playlist's segments outside the window out of it: those before
// playSegment and those beyond the window's end (nothing while every segment is kept).
void hlsReleaseOutsideWindowLOCK(hlsreaderInternals* in, M3U8& playlist, hlsReleasedFiles* released);
// Takes every file of a playlist that is no longer played out of it.
void hlsReleaseAllLOCK(M3U8& playlist, hlsReleasedFiles* released);
// Takes a download of bytes that took milliseconds into the bandwidth estimate.
void hlsUpdateBandwidth(hlsreaderInternals* in, int64_t bytes, int64_t milliseconds);
// Fetches url into memory (a copy of the template, or a new request, at most maximumBytes).
// Returns the status; *body holds the data on 200, *milliseconds the time taken.
[[nodiscard]] int hlsFetch(const hlsreaderInternals* in, const std::string& url, int32_t maximumBytes,
                           std::string* body, int64_t* milliseconds);

// ---- hlsDownloader.cpp ----------------------------------------------------------------------
// The downloader thread's entry. argument: a new std::shared_ptr<hlsreaderInternals>, the
// thread's share of the internals, which it deletes when stopped.
void* hlsDownloaderThread(void* argument);

// ---- hlsDecode.cpp --------------------------------------------------------------------------
[[nodiscard]] int hlsDecode(hlsreaderInternals* in, short* output, unsigned int frames);
[[nodiscard]] int hlsSeek(hlsreaderInternals* in, int frame, bool exact);
void hlsSwitch(hlsreaderInternals* in, int index);

}  // namespace Fulgor
