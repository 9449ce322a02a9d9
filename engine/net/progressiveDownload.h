#pragma once
// The downloads behind progressiveAudioFileReader: one per URL, shared by every reader open on
// that URL, each on its own "Progressive Download" thread that writes the body into a new file in
// the player's temporary folder.
//
// IMPLEMENTATION NOTES
// - A process-wide list of records, guarded by one mutex together with each record's reader list.
//   A record lives from the first open of its URL until its thread, after the transfer, finds no
//   reader attached (it waits 0.5 s first, so that a reader opening the URL again soon finds the
//   finished file); the thread then removes the file and frees the record. A download whose
//   readers all left before it finished is abandoned: cancelled, and never joined again.
// - The download side writes only the record's own fields, as atomics; readers take the state
//   from there on their own thread (see progressiveAudioFileReader), so nothing a reader owns is
//   written by another thread. The file's path is published once, before `pathKnown`.
// - Downloads are capped in size (the request template's limit, else kLargestDownload) and
//   counted in 64 bits. Closing the last reader cancels the transfer at its next portion; the HTTP
//   client then removes the partial file.
// Thread: the functions below from a reader's thread; the record's atomics from any thread.
#include <atomic>
#include <cstdint>
#include <string>

namespace Fulgor {

class httpRequest;
struct progressiveReaderInternals;

struct progressiveDownload {
    // Offsets of the readers are 32-bit: nothing beyond fits in a readable file.
    static constexpr int32_t kLargestDownload = 2147483647;

    progressiveDownload* next = nullptr;               // list (mutex)
    progressiveReaderInternals* readers = nullptr;     // attached readers (mutex)
    // The last reader left before the transfer ended: it is cancelled at its next portion, and
    // later opens of the URL start a new download instead of joining it. Set under the mutex.
    std::atomic<bool> abandoned{false};
    httpRequest* requestTemplate = nullptr;            // owned; the thread reads it
    std::string url;

    std::string path;                                  // the file; valid once pathKnown
    std::atomic<bool> pathKnown{false};
    std::atomic<float> fraction{0};                    // received / Content-Length (0 without one)
    std::atomic<int64_t> contentLength{0};             // 0 when none
    std::atomic<int64_t> availableBytes{0};            // in the file
    std::atomic<int32_t> errorStatus{0};               // final status of a failed download
    std::atomic<int32_t> bytesPerSecond{0};
    std::atomic<bool> finished{false};                 // the file is complete

    // The download thread's own.
    int64_t lastSecond = -1;
    int64_t lastReceived = 0;
    bool fileKept = false;                             // the client left a file at `path`

    progressiveDownload() = default;
    ~progressiveDownload();
    progressiveDownload(const progressiveDownload&) = delete;
    progressiveDownload& operator=(const progressiveDownload&) = delete;
};

// Attaches the reader to the download of url, starting it when none runs (with a copy of
// request as the template when given). Returns the record, or null with *status set (1000 when
// the record or its thread cannot be made).
[[nodiscard]] progressiveDownload* attachToDownload(const char* url, progressiveReaderInternals* reader,
                                                    const httpRequest* request, int* status);

// Detaches the reader from its download (the thread ends the download when none is left).
void detachFromDownload(progressiveReaderInternals* reader);

}  // namespace Fulgor
