#pragma once
// The response body: where it lands (memory, a temporary file, or a reused streaming buffer) and
// the transfer that reads it by its framing (a length, chunks, or to the end of the connection).
//
// IMPLEMENTATION NOTES
// - Sizes from the server are 64-bit and checked against the limit (maximumBytesToReceive)
//   before anything is allocated for them: a Content-Length or a chunk that would pass it refuses
//   the body; a body without a length that goes on past it is refused when the first byte beyond
//   it arrives.
// - Every read names the room left: in memory mode the room of `data` after the bytes received
//   (the buffer is sized to a Content-Length at once and grows geometrically otherwise, always
//   keeping one byte for the terminating zero); in file and streaming modes 1 MiB.
// - A sized or chunked body that ends before its end (the connection closes, a read fails or
//   times out) is an error; only a body without a length ends well at the end of the connection.
// - Chunk lines are hex digits, optionally followed by blanks and ";" extensions, then CR LF (a
//   bare LF is taken). The data of each chunk is followed by CR LF; the zero chunk by trailer lines
//   up to an empty line (a connection that closes in the trailer has delivered the whole body).
// - A body must keep moving: a transfer that brings fewer than kStallBytes within one timeout
//   (each window of timeoutSeconds starts when the previous one has brought them) ends with the
//   network error, however the server frames or paces it. A slow but steady body goes on for as
//   long as it lasts.
// - After every portion the progress callback sees status 7; false from it cancels.
// Thread: the transferring thread. Blocks on the connection; allocates.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "net/http/httpConnection.h"
#include "net/http/httpRequest.h"

namespace Fulgor::detail {

constexpr int kMaxChunkLineBytes = 63;
constexpr int kPortionBytes = 1 << 20;  // 1 MiB: file and streaming portions
constexpr int64_t kStallBytes = 1024;    // the least a body brings within one timeout

// A chunk-size line without its line feed (a carriage return before it already dropped): the
// size, false for anything but hex digits with optional blanks and extensions after them, or a
// size beyond 64 bits.
[[nodiscard]] bool parseChunkSize(const char* line, size_t length, uint64_t* size);

enum class BodyFraming { None, Sized, Chunked, UntilClose };

struct BodyPlan {
    BodyFraming framing = BodyFraming::None;
    int64_t length = 0;  // Sized: the Content-Length
};

enum class BodyMode { Memory, File, Stream };

// The destination of the body, writing into response->data (memory, stream) or a file.
class httpBodySink {
public:
    httpBodySink(httpResponse* response, BodyMode mode, int64_t limit, bool flushEachWrite)
        : response_(response), mode_(mode), limit_(limit), flush_(flushEachWrite) {}
    ~httpBodySink();
    httpBodySink(const httpBodySink&) = delete;
    httpBodySink& operator=(const httpBodySink&) = delete;

    // Allocates the buffers (memory mode: for expectedBytes when known, else a first step) and, in
    // file mode, creates the temporary file in folder. 0, or httpStatus::OutOfMemory / FileError.
    [[nodiscard]] int open(const char* folder, int64_t expectedBytes);
    // Where the next read goes and how much room it has there (at most want bytes, never past the
    // limit); null when memory runs out. room 0: the limit is reached.
    [[nodiscard]] unsigned char* area(int64_t want, int* room);
    // Takes count bytes just read into area(): 0, or httpStatus::FileError for a short write.
    [[nodiscard]] int commit(int count);
    // Ends the transfer: closes the file (removed unless succeeded), terminates `data` in memory
    // mode, frees the streaming buffer. 0, or httpStatus::OutOfMemory.
    [[nodiscard]] int finish(bool succeeded);
    [[nodiscard]] int64_t received() const { return received_; }
    [[nodiscard]] int64_t limit() const { return limit_; }

private:
    [[nodiscard]] bool reserve(int64_t total);

    httpResponse* response_;
    BodyMode mode_;
    int64_t limit_;
    bool flush_;
    int64_t received_ = 0;
    int64_t capacity_ = 0;  // memory mode: bytes of data
    FILE* file_ = nullptr;
    unsigned char* scratch_ = nullptr;  // file mode
};

// Watches that the body keeps moving (see the notes above).
class httpStallWatch {
public:
    explicit httpStallWatch(int timeoutSeconds);
    // Whole seconds the next receive may wait (rounded up), 0 once the window has run out.
    [[nodiscard]] int secondsLeft() const;
    // Takes the body's total so far: a window that has brought kStallBytes gives way to a new one.
    void received(int64_t total);

private:
    std::chrono::seconds span_;
    httpInput::Clock::time_point windowEnd_;
    int64_t windowStartBytes_ = 0;
};

// Reads the body by its plan into the sink, reporting progress.
class httpBodyReceiver {
public:
    httpBodyReceiver(httpInput& input, httpBodySink& sink, httpRequest* request, httpResponse* response,
                     httpCallback callback, void* clientData, int timeoutSeconds)
        : input_(input), sink_(sink), request_(request), response_(response), callback_(callback),
          clientData_(clientData), timeoutSeconds_(timeoutSeconds), stall_(timeoutSeconds) {}

    // 0 when the whole body arrived, else the status: NetworkError (cut short, failed, too large),
    // InvalidResponse (bad chunk framing), OutOfMemory, FileError or Canceled.
    [[nodiscard]] int receive(const BodyPlan& plan);

private:
    [[nodiscard]] int receiveSpan(int64_t length);
    [[nodiscard]] int receiveChunks();
    [[nodiscard]] int readChunkSize(uint64_t* size);
    [[nodiscard]] int readChunkEnd();
    [[nodiscard]] int readTrailer();
    [[nodiscard]] int endAtLimit();
    [[nodiscard]] int reportPortion();

    httpInput& input_;
    httpBodySink& sink_;
    httpRequest* request_;
    httpResponse* response_;
    httpCallback callback_;
    void* clientData_;
    int timeoutSeconds_;
    httpStallWatch stall_;
};

}  // namespace Fulgor::detail
