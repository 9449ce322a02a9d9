// see net/hls/hlsReader.h: construction, open, the getters, and the helpers both threads share.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <new>

#include "foundation/InternalThread.h"
#include "bytesource/DecoderStatus.h"
#include "net/crypto/secureZero.h"
#include "net/hls/hlsReaderInternals.h"
#include "net/hls/hlsReader.h"
#include "net/http/httpResponse.h"

namespace Fulgor {

namespace {

// Opens a stream and keeps the books that the decoding thread and the downloader share. open
// fetches and parses the playlists, picks the current one, settles the duration and start segment,
// and only then starts the downloader with its own share of the record. opened turns true last,
// and decodeAudio, seek and switchToAlternative do nothing useful before it. Helpers ending in
// LOCK take no lock themselves, so the caller must hold playlistLock, as open does; numbers that
// are polled across threads are relaxed atomics.
constexpr int64_t kLargestWeightedDownload = 10 * 1024 * 1024;  // larger downloads set the estimate alone
constexpr double kLiveDurationSeconds = 44739.0;                // 2147483647 frames at 48000 Hz

// A fetched playlist, parsed: null with the HTTP status, or with 2001 for a body that is not a
// playlist.
std::unique_ptr<M3U8> loadPlaylist(hlsreaderInternals* in, const std::string& url, int* status) {
    std::string body;
    int64_t milliseconds = 0;
    *status = hlsFetch(in, url, kHlsLargestPlaylistBytes, &body, &milliseconds);
    if (*status != httpStatus::OK) return nullptr;
    // Playlists count towards the bandwidth too, so an estimate exists before the first segment is
    // downloaded.
    if (!body.empty()) hlsUpdateBandwidth(in, static_cast<int64_t>(body.size()), milliseconds);
    if (!M3U8::isPlaylistText(body.data(), body.size())) {
        *status = hlsreader::kInvalidStream;
        return nullptr;
    }
    return std::make_unique<M3U8>(url.c_str(), body.data(), body.size());
}

// A variant plays only as a media playlist with segments: a master (one that lists itself, or
// a ring of masters) or an empty playlist counts as not loaded.
bool isPlayableVariant(const M3U8& variant) { return variant.variantCount() == 0 && variant.segmentCount() > 0; }

// Loads every variant playlist of the master, in master order. 0, 2001 or 2002.
int loadVariants(hlsreaderInternals* in) {
    const M3U8& master = *in->master;
    for (int32_t i = 0; i < master.variantCount(); i++) {
        int status = 0;
        std::unique_ptr<M3U8> variant = loadPlaylist(in, master.variants[size_t(i)].uri, &status);
        if (variant == nullptr || !isPlayableVariant(*variant)) continue;
        // Every loaded variant is compared with the first one; a single mismatch fails the whole
        // open, not just that variant.
        if (!in->variantPlaylists.empty() && variant->isLive() != in->variantPlaylists.front()->isLive())
            return hlsreader::kInvalidStream;
        in->variantPlaylists.push_back(std::move(variant));
        // Runs parallel to variantPlaylists. If the second of three variants fails to load, this
        // holds 0 and 2, so a default of 2 selects loaded variant 1, while a default of 1 matches
        // nothing and leaves 0.
        in->variantMasterIndex.push_back(i);
    }
    if (in->variantPlaylists.empty()) return hlsreader::kEmptyStream;
    in->currentVariant = 0;
    for (size_t i = 0; i < in->variantMasterIndex.size(); i++) {
        if (in->variantMasterIndex[i] == master.defaultVariant) in->currentVariant = static_cast<int32_t>(i);
    }
    M3U8* chosen = in->variantPlaylists[size_t(in->currentVariant)].get();
    in->master->playlistType = chosen->playlistType;
    // Release order: a thread that loads the pointer with acquire sees the finished playlist
    // behind it.
    in->current.store(chosen, std::memory_order_release);
    return 0;
}

}  // namespace

hlsreaderInternals::hlsreaderInternals()
    : pcm(new short[size_t(kHlsLargestCodecFrame) * 2]),
      resampleScratch(new float[size_t(kHlsLargestOutputFrames) * 2]),
      frameBuffer(new unsigned char[kHlsProbeBytes]) {}

hlsreaderInternals::~hlsreaderInternals() {
    // Wipes the decryption keys before their memory is returned. This runs on whichever thread
    // drops the last share of the record.
    for (auto& entry : keys) secureZero(entry.second.data(), entry.second.size());
}

// ---- helpers of both threads ------------------------------------------------------------------

void hlsWake(hlsreaderInternals* in, bool always) {
    // kick changes under the same lock as the waiting flag and stays set after the notification,
    // so a wake-up leaves a trace even when nobody is asleep yet.
    std::lock_guard<std::mutex> lock(in->stopLock);
    if (!always && !in->waiting) return;
    in->kick = true;
    in->wakeUp.notify_all();
}

// Picks the last segment that starts at or before the point liveLatency seconds from the
// playlist's end. With five 10-second segments and a latency of 15, that point is 50 - 15 = 35, so
// index 3 (starting at 30) is chosen. A negative latency, fewer than two segments or a playlist no
// longer than the latency gives 0.
int32_t hlsLatencyIndexLOCK(const hlsreaderInternals* in, const M3U8& playlist) {
    if (playlist.segmentCount() < 2 || in->liveLatency < 0 || !(playlist.totalDurationSeconds > in->liveLatency))
        return 0;
    const double start = playlist.totalDurationSeconds - in->liveLatency;
    int32_t index = 0;
    for (int32_t i = 0; i < playlist.segmentCount(); i++) {
        if (playlist.segments[size_t(i)].startSeconds <= start) index = i;
    }
    return index;
}

// Unlike the index lookup, this changes the playlist: everything before the start is marked
// dropped, so an index of 3 marks segments 0, 1 and 2.
int32_t hlsLatencyStartLOCK(hlsreaderInternals* in, M3U8& playlist) {
    const int32_t index = hlsLatencyIndexLOCK(in, playlist);
    for (int32_t i = 0; i < index; i++) playlist.segments[size_t(i)].dropped = true;
    return index;
}

void hlsRequestRefresh(hlsreaderInternals* in, M3U8* playlist) {
    {
        // The target is stored before the wake-up, and the inner scope ends first so that
        // playlistLock and stopLock are not held together here.
        std::lock_guard<std::mutex> lock(in->playlistLock);
        in->refreshTarget = playlist;
    }
    hlsWake(in, true);
}

double hlsWindowEndLOCK(const hlsreaderInternals* in) {
    const int32_t buffering = in->bufferSeconds.load(std::memory_order_relaxed);
    if (in->live || buffering == kHlsDownloadRemaining || buffering == kHlsDownloadEverything)
        return std::numeric_limits<double>::infinity();
    // Whole seconds only: frame 6010000 is second 125, and with 30 buffering seconds the window
    // ends at 155. Settings below 1 count as 1.
    const int32_t position = in->positionFrames.load(std::memory_order_relaxed) / hlsreader::kSamplerate;
    return double(position) + (buffering < 1 ? 1 : buffering);
}

bool hlsKeepsEverything(const hlsreaderInternals* in) {
    // A live stream is excluded, so its played segments are released even under the setting that
    // keeps everything.
    return !in->live && in->bufferSeconds.load(std::memory_order_relaxed) == kHlsDownloadEverything;
}

// Moves the files into the caller's list instead of destroying them here, so they can be let go
// after the lock is released. A segment starting exactly at the window's end keeps its file; with
// an infinite end, only segments before playSegment lose theirs.
void hlsReleaseOutsideWindowLOCK(hlsreaderInternals* in, M3U8& playlist, hlsReleasedFiles* released) {
    if (hlsKeepsEverything(in)) return;
    const double end = hlsWindowEndLOCK(in);
    for (int32_t i = 0; i < playlist.segmentCount(); i++) {
        M3U8Segment& segment = playlist.segments[size_t(i)];
        if (segment.file != nullptr && (i < in->playSegment || segment.startSeconds > end))
            released->push_back(std::move(segment.file));
    }
}

// Ignores the window, the play position and the keep-everything setting, unlike
// hlsReleaseOutsideWindowLOCK.
void hlsReleaseAllLOCK(M3U8& playlist, hlsReleasedFiles* released) {
    for (M3U8Segment& segment : playlist.segments) {
        if (segment.file != nullptr) released->push_back(std::move(segment.file));
    }
}

void hlsUpdateBufferedLOCK(hlsreaderInternals* in, const M3U8& playlist) {
    // From the segment being played: those behind it have let their files go.
    const int32_t from = std::max(in->downloadFrom.load(std::memory_order_relaxed), in->playSegment);
    const double duration = playlist.totalDurationSeconds;
    // Without a fixed, positive duration or a valid starting segment there is nothing to take a
    // fraction of, so both ends report 0.
    if (in->live || from < 0 || from >= playlist.segmentCount() || !(duration > 0)) {
        in->bufferedStart.store(0, std::memory_order_relaxed);
        in->bufferedEnd.store(0, std::memory_order_relaxed);
        return;
    }
    const double start = std::min(playlist.segments[size_t(from)].startSeconds, duration);
    double end = start;
    // The first missing file ends the range. With ten 10-second segments, starting at 2 and files
    // present for 2, 3 and 5, the result is 0.2 to 0.4; segment 5 is not counted. Clamping to the
    // duration keeps both fractions at 1 or below.
    for (size_t i = size_t(from); i < playlist.segments.size() && playlist.segments[i].file != nullptr; i++)
        end = std::min(playlist.segments[i].endSeconds, duration);
    in->bufferedStart.store(static_cast<float>(start / duration), std::memory_order_relaxed);
    in->bufferedEnd.store(static_cast<float>(end / duration), std::memory_order_relaxed);
}

// Blends each download into the estimate, weighted by size against the previous download.
// lastDownloadBytes is read and written here without a lock, so calls must not overlap; open makes
// its own before the downloader starts.
void hlsUpdateBandwidth(hlsreaderInternals* in, int64_t bytes, int64_t milliseconds) {
    if (bytes < 1) return;
    // Loopback transfers may take less than a millisecond.
    const double rate = double(bytes) * 8000.0 / double(milliseconds > 0 ? milliseconds : 1);
    double estimate = rate;
    if (bytes <= kLargestWeightedDownload && in->lastDownloadBytes > 0) {
        // After 1000000 bytes at an estimate of 8000000, a download of 3000000 bytes in 2000 ms
        // has a rate of 12000000. The old estimate weighs 0.25, giving 2000000 + 9000000 =
        // 11000000 bits per second.
        const double weight = double(in->lastDownloadBytes) / double(bytes + in->lastDownloadBytes);
        estimate = in->bitsPerSecond.load(std::memory_order_relaxed) * weight + rate * (1.0 - weight);
    }
    // Clamped before the cast, because converting a double beyond the int32_t range is undefined.
    in->bitsPerSecond.store(static_cast<int32_t>(std::min(estimate, double(INT32_MAX))), std::memory_order_relaxed);
    in->lastDownloadBytes = bytes;
}

// Blocks until the transfer ends. body is written only for status 200 with data, so a caller can
// get OK and an untouched body; milliseconds is left alone when no request could be made.
int hlsFetch(const hlsreaderInternals* in, const std::string& url, int32_t maximumBytes, std::string* body,
             int64_t* milliseconds) {
    std::unique_ptr<httpRequest> request(detail::requestFromTemplate(in->requestTemplate.get(), url.c_str()));
    if (request == nullptr) return httpStatus::OutOfMemory;
    // A smaller positive limit from the template stays in force; an unset or larger one is lowered
    // to the caller's maximum.
    if (request->maximumBytesToReceive <= 0 || request->maximumBytesToReceive > maximumBytes)
        request->maximumBytesToReceive = maximumBytes;
    // The steady clock keeps a change of the system time from producing a negative duration.
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<httpResponse> response(request->sendBlocking(nullptr, nullptr, nullptr, false, nullptr));
    *milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (response == nullptr) return httpStatus::OutOfMemory;
    if (response->statusCode == httpStatus::OK && response->data != nullptr)
        body->assign(response->data, static_cast<size_t>(response->dataSizeBytes));
    return response->statusCode;
}

// ---- hlsreader --------------------------------------------------------------------------------

hlsreader::hlsreader(bool* automaticSwitchingSetting, int32_t* maximumFailuresSetting, int32_t* bufferingSecondsSetting,
                     httpRequest* request)
    : internals(std::make_shared<hlsreaderInternals>()),
      automaticSwitching(automaticSwitchingSetting),
      maximumFailures(maximumFailuresSetting),
      bufferingSeconds(bufferingSecondsSetting) {
    // Works on a copy, so the caller's request need not outlive the constructor.
    if (request != nullptr) internals->requestTemplate.reset(request->copy());
    takeSettings();
}

hlsreader::~hlsreader() {
    // Without a successful open no downloader is running, so there is nobody to stop.
    if (!opened) return;
    {
        std::lock_guard<std::mutex> lock(internals->stopLock);
        internals->stop = true;
        internals->kick = true;
        // Set beside the plain stop flag so that a stop can also be noticed without taking
        // stopLock.
        internals->stopRequested.store(true, std::memory_order_release);
        internals->wakeUp.notify_all();
    }
    // Lets go of the internals: the downloader, if it still runs, frees them when it ends.
}

// A null settings pointer leaves the record's present value in place. Relaxed order is enough
// because each setting stands on its own.
void hlsreader::takeSettings() {
    if (automaticSwitching != nullptr) internals->autoSwitch.store(*automaticSwitching, std::memory_order_relaxed);
    if (maximumFailures != nullptr) internals->maxFailures.store(*maximumFailures, std::memory_order_relaxed);
    if (bufferingSeconds != nullptr) internals->bufferSeconds.store(*bufferingSeconds, std::memory_order_relaxed);
}

int hlsreader::open(const char* url, char liveLatencySeconds, bool, int, int) {
    hlsreaderInternals* in = internals.get();
    if (url == nullptr) return DecoderStatus::PathIsNull;
    // A reader opens once. An open that failed after its first playlist was parsed is refused here
    // too, since master stays set; one whose first download failed may be repeated.
    if (opened || in->master != nullptr) return DecoderStatus::OpenErrorNoPreload;
    takeSettings();
    in->liveLatency = static_cast<int8_t>(liveLatencySeconds);
    int status = 0;
    in->master = loadPlaylist(in, url, &status);
    if (in->master == nullptr) return status;
    // Variants take precedence: a playlist with both variants and segments is treated as a master.
    if (in->master->variantCount() > 0) {
        status = loadVariants(in);
        if (status != 0) return status;
    } else if (in->master->segmentCount() > 0) {
        in->current.store(in->master.get(), std::memory_order_release);
    } else {
        return kEmptyStream;
    }
    M3U8* current = in->current.load(std::memory_order_relaxed);
    in->live = current->isLive();
    if (in->live) {
        in->durationFrames = kNoPosition;
        in->durationSeconds = kLiveDurationSeconds;
        std::lock_guard<std::mutex> lock(in->playlistLock);
        in->playSegment = hlsLatencyStartLOCK(in, *current);
    } else {
        in->durationSeconds = current->totalDurationSeconds;
        const double frames = std::round(current->totalDurationSeconds * kSamplerate);
        // A very long finished stream is capped one below kNoPosition, the value that marks a live
        // stream. 180.5 seconds become 8664000 frames; 50000 seconds would be 2400000000 and give
        // 2147483646.
        in->durationFrames = frames < double(kNoPosition) ? static_cast<int32_t>(frames) : kNoPosition - 1;
    }
    // The downloader's own share of the internals, which it lets go of when it ends.
    auto* share = new (std::nothrow) std::shared_ptr<hlsreaderInternals>(internals);
    // Once the thread is created the share belongs to it; on failure it is still ours to delete,
    // and deleting null does nothing.
    if (share == nullptr || !createInternalThread(hlsDownloaderThread, share)) {
        delete share;
        return DecoderStatus::OutOfMemory;
    }
    opened = true;
    return 0;
}

int hlsreader::decodeAudio(short* output, unsigned int frames) {
    if (!opened) return kDecodeFailures;
    takeSettings();
    return hlsDecode(internals.get(), output, frames);
}

int hlsreader::seek(int frame, bool exact) {
    if (!opened || internals->live) return kNoPosition;
    takeSettings();
    // Asking for the current position succeeds without calling hlsSeek, whatever exact says.
    if (frame == internals->positionFrames.load(std::memory_order_relaxed)) return frame;
    return hlsSeek(internals.get(), frame, exact);
}

void hlsreader::switchToAlternative(int index) {
    if (!opened) return;
    takeSettings();
    hlsSwitch(internals.get(), index);
}

int hlsreader::getDurationFrames() const { return internals->durationFrames; }
double hlsreader::getDurationSeconds() const { return internals->durationSeconds; }
int hlsreader::getFramesPerChunk() const { return internals->framesPerChunk; }
int hlsreader::getPositionFrames() const { return internals->positionFrames.load(std::memory_order_relaxed); }
float hlsreader::getBufferedStartPercent() const { return internals->bufferedStart.load(std::memory_order_relaxed); }
float hlsreader::getBufferedEndPercent() const { return internals->bufferedEnd.load(std::memory_order_relaxed); }
int hlsreader::getCurrentBps() const { return internals->bitsPerSecond.load(std::memory_order_relaxed); }
// Counts loaded variants only, so it can be lower than the count from getAlternatives. Indexes for
// switchToAlternative run over this number.
int hlsreader::getLoadedAlternatives() const { return static_cast<int>(internals->variantPlaylists.size()); }
int hlsreader::getCurrentAlternative() const { return internals->currentVariant; }

// The returned array belongs to the master playlist inside the shared record, so the caller must
// not free it or keep it beyond the reader. A plain media playlist gives a count of 0 and null.
const M3U8Variant* hlsreader::getAlternatives(int* count) const {
    const M3U8* master = internals->master.get();
    if (count != nullptr) *count = master != nullptr ? master->variantCount() : 0;
    return master != nullptr && master->variantCount() > 0 ? master->variants.data() : nullptr;
}

}  // namespace Fulgor
