// see net/hls/hlsReader.h: the "HLS downloader" thread: live playlist refreshes, keys, segment
// downloads and their preparation.
#include <algorithm>
#include <chrono>
#include <climits>

#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/CommonData.h"
#include "foundation/InternalThread.h"
#include "net/crypto/secureZero.h"
#include "net/hls/hlsReaderInternals.h"
#include "net/hls/hlsSegmentPrepare.h"
#include "net/http/httpLocalFile.h"
#include "net/hls/hlsReader.h"
#include "net/http/httpResponse.h"

namespace Fulgor {

namespace {

constexpr int32_t kSegmentRedirects = 60;
constexpr int32_t kLargestKeyBytes = 4096;
constexpr size_t kKeyBytes = 16;
constexpr std::chrono::milliseconds kIdleRecheck{1000};
constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{4000};
constexpr std::chrono::milliseconds kShortestRefreshInterval{500};
constexpr std::chrono::milliseconds kLongestRefreshInterval{5000};

// A segment picked for download, copied out of the playlist under the lock.
struct segmentJob {
    M3U8* playlist = nullptr;
    int64_t sequenceNumber = 0;
    std::string uri;
    std::string keyUri;
    unsigned char iv[16] = {};
    int64_t rangeOffset = 0;
    int64_t rangeLength = 0;
    int32_t index = 0;
};

bool stopped(hlsreaderInternals* in) { return in->stopRequested.load(std::memory_order_acquire); }

// Sleeps until woken, stopped or the time is up. idle: the downloader has nothing to do, so that
// every decode call may wake it; otherwise only the events that always wake it do.
void sleepFor(hlsreaderInternals* in, std::chrono::milliseconds time, bool idle) {
    std::unique_lock<std::mutex> lock(in->stopLock);
    if (in->stop) return;
    in->waiting = idle;
    in->wakeUp.wait_for(lock, time, [in] { return in->stop || in->kick; });
    in->kick = false;
    in->waiting = false;
}

std::chrono::milliseconds backoff(int32_t attempts) {
    std::chrono::milliseconds wait = kFirstBackoff;
    for (int32_t i = 1; i < attempts && wait < kLongestBackoff; i++) wait *= 2;
    return wait < kLongestBackoff ? wait : kLongestBackoff;
}

void countFailure(hlsreaderInternals* in) {
    const int32_t failures = in->failures.fetch_add(1, std::memory_order_relaxed) + 1;
    sleepFor(in, backoff(failures), false);
}

// ---- live refresh ---------------------------------------------------------------------------

void mergeRefresh(hlsreaderInternals* in, M3U8* target, M3U8& fresh) {
    std::lock_guard<std::mutex> lock(in->playlistLock);
    const bool playing = target == in->current.load(std::memory_order_relaxed);
    // The sequence number playback stands at; past the last segment, the one it waits for.
    int64_t noted = std::numeric_limits<int64_t>::min();
    const int32_t count = target->segmentCount();
    if (playing && in->playSegment >= 0 && in->playSegment < count)
        noted = target->segments[size_t(in->playSegment)].sequenceNumber;
    else if (playing && in->playSegment >= count && count > 0)
        noted = target->segments.back().sequenceNumber + 1 + (in->playSegment - count);
    const int removed = target->mergeLOCK(fresh);
    if (in->refreshTarget == target) in->refreshTarget = nullptr;
    if (!playing) return;
    in->playSegment -= removed;
    int32_t index = target->segmentCount();
    for (int32_t i = 0; i < target->segmentCount(); i++) {
        const M3U8Segment& segment = target->segments[size_t(i)];
        if (!segment.dropped && segment.sequenceNumber >= noted) {
            index = i;
            break;
        }
    }
    in->playSegment = index;
}

// How soon a playlist is fetched again after the last fetch: half its last segment (RFC 8216,
// section 6.3.4), within bounds, so that a reader at the live edge does not hammer the server.
std::chrono::milliseconds refreshIntervalLOCK(const M3U8& playlist) {
    const double half = playlist.segments.empty() ? 0.0 : playlist.segments.back().durationSeconds * 500.0;
    return std::clamp(std::chrono::milliseconds(static_cast<int64_t>(half)), kShortestRefreshInterval,
                      kLongestRefreshInterval);
}

// Fetches the playlist to refresh, when one is asked for and due. False when there is none (or
// it is not due yet: *wakeAt is then moved up to when it is).
bool refreshPlaylist(hlsreaderInternals* in, std::chrono::steady_clock::time_point* wakeAt) {
    M3U8* target;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(in->playlistLock);
        target = in->refreshTarget;
        if (target == nullptr) return false;
        const auto due = in->lastRefresh + refreshIntervalLOCK(*target);
        if (std::chrono::steady_clock::now() < due) {
            *wakeAt = std::min(*wakeAt, due);
            return false;
        }
        url = target->url;
    }
    std::string body;
    int64_t milliseconds = 0;
    const int status = hlsFetch(in, url, kHlsLargestPlaylistBytes, &body, &milliseconds);
    in->lastRefresh = std::chrono::steady_clock::now();
    if (status != httpStatus::OK || !M3U8::isPlaylistText(body.data(), body.size())) {
        // The refresh stays asked for; decoding waits (-1) until one succeeds.
        in->refreshFailed.store(true, std::memory_order_relaxed);
        sleepFor(in, backoff(++in->refreshBackoff), false);
        return true;
    }
    in->refreshBackoff = 0;
    in->refreshFailed.store(false, std::memory_order_relaxed);
    if (!body.empty()) hlsUpdateBandwidth(in, static_cast<int64_t>(body.size()), milliseconds);
    M3U8 fresh(url.c_str(), body.data(), body.size());
    mergeRefresh(in, target, fresh);
    return true;
}

// ---- picking a segment ------------------------------------------------------------------------

void copyJob(M3U8* playlist, int32_t index, segmentJob* job) {
    const M3U8Segment& segment = playlist->segments[size_t(index)];
    job->playlist = playlist;
    job->index = index;
    job->sequenceNumber = segment.sequenceNumber;
    job->uri = segment.uri;
    job->keyUri = segment.keyUri;
    if (segment.hasIV) std::memcpy(job->iv, segment.iv, sizeof job->iv);
    else hlsSequenceIV(segment.sequenceNumber, job->iv);
    job->rangeOffset = segment.byteRangeOffset;
    job->rangeLength = segment.byteRangeLength;
}

// The first segment of the window not downloaded yet, from the one being played on (those
// behind it are played or skipped); with 86401, else any segment not downloaded yet.
bool pickSegment(hlsreaderInternals* in, segmentJob* job) {
    std::lock_guard<std::mutex> lock(in->playlistLock);
    M3U8* playlist = in->current.load(std::memory_order_relaxed);
    const double limit = hlsWindowEndLOCK(in);
    const int32_t from = std::max({in->downloadFrom.load(std::memory_order_relaxed), in->playSegment, 0});
    for (int32_t i = from; i < playlist->segmentCount(); i++) {
        const M3U8Segment& segment = playlist->segments[size_t(i)];
        if (segment.startSeconds > limit) break;
        if (segment.file == nullptr && !segment.dropped) {
            copyJob(playlist, i, job);
            return true;
        }
    }
    if (!hlsKeepsEverything(in)) return false;
    for (int32_t i = 0; i < playlist->segmentCount(); i++) {
        const M3U8Segment& segment = playlist->segments[size_t(i)];
        if (segment.file == nullptr && !segment.dropped) {
            copyJob(playlist, i, job);
            return true;
        }
    }
    return false;
}

// ---- keys and segments ------------------------------------------------------------------------

// The segment's key (from the store, else fetched). False when it cannot be had.
bool findKey(hlsreaderInternals* in, const std::string& uri, unsigned char key[kKeyBytes]) {
    const auto known = in->keys.find(uri);
    if (known != in->keys.end()) {
        std::memcpy(key, known->second.data(), kKeyBytes);
        return true;
    }
    std::string body;
    int64_t milliseconds = 0;
    const int status = hlsFetch(in, uri, kLargestKeyBytes, &body, &milliseconds);
    const bool fetched = status == httpStatus::OK && body.size() >= kKeyBytes;
    if (fetched) {
        std::array<unsigned char, kKeyBytes> stored{};
        std::memcpy(stored.data(), body.data(), kKeyBytes);
        in->keys[uri] = stored;
        std::memcpy(key, stored.data(), kKeyBytes);
        secureZero(stored.data(), stored.size());
    }
    secureZero(body.data(), body.size());
    return fetched;
}

struct cancelWatch {
    hlsreaderInternals* in;
    M3U8* playlist;
    int32_t downloadFrom;
};

// Progress of a segment download: cancelled as soon as the reader plays another playlist, seeks
// elsewhere or stops.
bool downloadCallback(void* clientData, httpRequest*, httpResponse* response) {
    const auto* watch = static_cast<const cancelWatch*>(clientData);
    if (response->statusCode != httpStatus::Buffering) return true;
    return !stopped(watch->in) && watch->in->current.load(std::memory_order_relaxed) == watch->playlist &&
           watch->in->downloadFrom.load(std::memory_order_relaxed) == watch->downloadFrom;
}

// Downloads the segment into the temporary folder. 200 with the file, or another status.
int downloadSegment(hlsreaderInternals* in, const segmentJob& job, const char* folder, hlsDownloadedFile* file,
                    int64_t* bytes, int64_t* milliseconds) {
    std::unique_ptr<httpRequest> request(detail::requestFromTemplate(in->requestTemplate.get(), job.uri.c_str()));
    if (request == nullptr) return httpStatus::OutOfMemory;
    request->maximumRedirects = kSegmentRedirects;
    if (job.rangeLength > 0) {
        char range[64];
        std::snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(job.rangeOffset),
                      static_cast<long long>(job.rangeOffset + job.rangeLength - 1));
        if (request->addHeader(const_cast<char*>("Range"), httpDataModeCopy, range, httpDataModeCopy) == nullptr)
            return httpStatus::OutOfMemory;
    }
    cancelWatch watch{in, job.playlist, in->downloadFrom.load(std::memory_order_relaxed)};
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<httpResponse> response(request->sendBlocking(downloadCallback, &watch, folder, false, nullptr));
    *milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (response == nullptr) return httpStatus::OutOfMemory;
    // A "file://" segment is served in place: the path is the caller's own file.
    const bool local = detail::isFileUrl(job.uri.c_str());
    if (response->filePath != nullptr) {
        file->path = response->filePath;
        file->ownsFile = !local;
    }
    *bytes = response->receivedBytes;
    if (response->statusCode == httpStatus::OK && file->path.empty()) return httpStatus::FileError;
    return response->statusCode;
}

// Stores a prepared segment in its record, found again by its sequence number (a refresh may have
// moved it, or removed it). A segment that left the window while it downloaded (played past,
// skipped by a seek, or of a variant no longer played) is not kept: its file goes with `prepared`,
// after the lock.
void storeSegment(hlsreaderInternals* in, const segmentJob& job, std::shared_ptr<M3U8SegmentFile>& prepared) {
    std::lock_guard<std::mutex> lock(in->playlistLock);
    if (job.playlist != in->current.load(std::memory_order_relaxed)) return;
    const bool keepsEverything = hlsKeepsEverything(in);
    const double end = hlsWindowEndLOCK(in);
    for (int32_t i = 0; i < job.playlist->segmentCount(); i++) {
        M3U8Segment& segment = job.playlist->segments[size_t(i)];
        if (segment.sequenceNumber != job.sequenceNumber) continue;
        const bool inWindow = keepsEverything || (i >= in->playSegment && segment.startSeconds <= end);
        if (segment.file == nullptr && inWindow) segment.file = std::move(prepared);
        break;
    }
    hlsUpdateBufferedLOCK(in, *job.playlist);
}

void fetchSegment(hlsreaderInternals* in, const segmentJob& job) {
    unsigned char key[kKeyBytes];
    WipeOnExit wipeKey(key, sizeof key);
    const bool encrypted = !job.keyUri.empty();
    if (encrypted && !findKey(in, job.keyUri, key)) {
        countFailure(in);
        return;
    }
    const char* folder = tempFolderPath();
    hlsDownloadedFile file;
    int64_t bytes = 0;
    int64_t milliseconds = 0;
    const int status = folder != nullptr ? downloadSegment(in, job, folder, &file, &bytes, &milliseconds)
                                         : httpStatus::FileError;
    if (status == httpStatus::Canceled) return;
    if (status != httpStatus::OK) {
        if (file.ownsFile) (void)std::remove(file.path.c_str());  // a body kept under another status
        countFailure(in);
        return;
    }
    hlsUpdateBandwidth(in, bytes, milliseconds);
    std::shared_ptr<M3U8SegmentFile> prepared =
        hlsPrepareSegment(file, encrypted ? key : nullptr, job.iv, folder, in->aacProbe, in->frameBuffer.get());
    if (prepared == nullptr) {
        countFailure(in);
        return;
    }
    in->failures.store(0, std::memory_order_relaxed);
    storeSegment(in, job, prepared);
}

void runDownloader(hlsreaderInternals* in) {
    in->failures.store(0, std::memory_order_relaxed);
    while (!stopped(in)) {
        auto wakeAt = std::chrono::steady_clock::now() + kIdleRecheck;
        if (refreshPlaylist(in, &wakeAt)) continue;
        segmentJob job;
        if (in->failures.load(std::memory_order_relaxed) >= in->maxFailures.load(std::memory_order_relaxed) ||
            !pickSegment(in, &job)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - std::chrono::steady_clock::now());
            sleepFor(in, std::max(left, std::chrono::milliseconds(1)), true);
            continue;
        }
        fetchSegment(in, job);
    }
}

}  // namespace

void* hlsDownloaderThread(void* argument) {
    setCurrentThreadRole(ThreadRole::HlsDownloader);
    auto* share = static_cast<std::shared_ptr<hlsreaderInternals>*>(argument);
    runDownloader(share->get());
    // The last owner frees the internals; their playlists remove the segment files.
    delete share;
    destroyInternalThread();
}

}  // namespace Fulgor
