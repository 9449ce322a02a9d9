// see httpBody.h
#include "net/http/httpBody.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "net/asciiText.h"
#include "net/http/httpResponseHead.h"
#include "net/http/httpResponse.h"
#include "net/temporaryFile.h"

namespace Fulgor::detail {
namespace {

// A response body is moved from the connection to its destination in portions: the receiver asks
// the sink for an area, reads into it and commits the count. The sink is opened first and finished
// last, and keeps the bytes in growing memory, in a temporary file, or only until the next
// portion. Chunked bodies run through the same loop as sized ones, one span for each chunk. The
// sink's limit bounds the total, the stall watch ends transfers that are too slow, and the
// callback can cancel between portions.
constexpr int64_t kFirstMemoryStep = 65536;  // memory mode without a length: the first buffer
constexpr int kMaxRead = 1 << 30;             // reads stay well inside an int


int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

// Line end of a line read by httpInput::readLine: the line feed and one carriage return before
// it.
size_t withoutLineEnd(const char* line, size_t length) {
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    return length;
}

}  // namespace

// Reads the hexadecimal digits and ignores an extension after a semicolon: "1a;x=y" gives 26,
// while "1ag" and a line without a digit are refused.
bool parseChunkSize(const char* line, size_t length, uint64_t* size) {
    size_t i = 0;
    uint64_t value = 0;
    for (; i < length && hexDigit(line[i]) >= 0; ++i) {
        // Tested before the shift, which would otherwise push the top four bits out and turn a
        // huge size into a small one.
        if (value > (UINT64_MAX >> 4)) return false;
        value = (value << 4) | static_cast<uint64_t>(hexDigit(line[i]));
    }
    if (i == 0) return false;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < length && line[i] != ';') return false;
    *size = value;
    return true;
}

httpBodySink::~httpBodySink() {
    // finish clears file_, so a file still open here was abandoned halfway and is removed. The
    // response must outlive the sink for this.
    if (file_ != nullptr) {
        std::fclose(file_);
        if (response_->filePath != nullptr) (void)std::remove(response_->filePath);
    }
    std::free(scratch_);
}

int httpBodySink::open(const char* folder, int64_t expectedBytes) {
    if (mode_ == BodyMode::Stream) {
        response_->data = static_cast<char*>(std::malloc(kPortionBytes));
        return response_->data != nullptr ? 0 : httpStatus::OutOfMemory;
    }
    if (mode_ == BodyMode::Memory) {
        // A known length is reserved in one go, so the buffer need not grow during the transfer. A
        // negative one means unknown.
        const int64_t first = expectedBytes >= 0 ? expectedBytes : smaller(kFirstMemoryStep, limit_);
        return reserve(first) ? 0 : httpStatus::OutOfMemory;
    }
    scratch_ = static_cast<unsigned char*>(std::malloc(kPortionBytes));
    if (scratch_ == nullptr) return httpStatus::OutOfMemory;
    std::string path;
    const int descriptor = createTemporaryFile(folder, &path);
    if (descriptor < 0) return httpStatus::FileError;
    response_->filePath = strdup(path.c_str());
    if (response_->filePath == nullptr) {
        ::close(descriptor);
        (void)std::remove(path.c_str());
        return httpStatus::OutOfMemory;
    }
    file_ = fdopen(descriptor, "wb");
    // After a failed fdopen file_ is null and the destructor would leave the file behind, so it is
    // removed here.
    if (file_ != nullptr) return 0;
    ::close(descriptor);
    (void)std::remove(response_->filePath);
    return httpStatus::FileError;
}

bool httpBodySink::reserve(int64_t total) {
    if (total + 1 <= capacity_) return true;
    // Geometric growth up to the limit, and always room for the terminating zero.
    int64_t grown = smaller(capacity_ * 2, limit_ + 1);
    // Doubling may fall short, as it does from a capacity of 0. Otherwise a capacity of 65537
    // asked for 70000 bytes grows to 131074, if the limit allows it.
    if (grown < total + 1) grown = total + 1;
    auto* data = static_cast<char*>(std::realloc(response_->data, static_cast<size_t>(grown)));
    // A failed realloc leaves the old block valid, and response_->data still points to it.
    if (data == nullptr) return false;
    response_->data = data;
    capacity_ = grown;
    return true;
}

// Needs received_ below limit_, which receiveSpan checks first; otherwise the room would be 0.
// Null means that memory ran out.
unsigned char* httpBodySink::area(int64_t want, int* room) {
    int64_t take = smaller(smaller(want, limit_ - received_), kMaxRead);
    unsigned char* at = nullptr;
    if (mode_ == BodyMode::Memory) {
        if (!reserve(received_ + smaller(take, kPortionBytes))) return nullptr;
        // reserve was asked for one portion at most, but the read may fill all the free space
        // except the byte for the terminating zero.
        take = smaller(take, capacity_ - 1 - received_);
        at = reinterpret_cast<unsigned char*>(response_->data) + received_;
    } else {
        // The file and stream modes reuse one buffer from its start, so a portion is valid only
        // until the next read.
        take = smaller(take, kPortionBytes);
        at = mode_ == BodyMode::File ? scratch_ : reinterpret_cast<unsigned char*>(response_->data);
    }
    *room = static_cast<int>(take);
    return at;
}

int httpBodySink::commit(int count) {
    received_ += count;
    response_->receivedBytes = static_cast<int32_t>(received_);
    // While streaming this is the size of the current portion alone; finish replaces it with the
    // total.
    if (mode_ == BodyMode::Stream) response_->dataSizeBytes = count;
    if (mode_ != BodyMode::File) return 0;
    if (std::fwrite(scratch_, 1, static_cast<size_t>(count), file_) != static_cast<size_t>(count))
        return httpStatus::FileError;
    if (flush_ && std::fflush(file_) != 0) return httpStatus::FileError;
    return 0;
}

int httpBodySink::finish(bool succeeded) {
    std::free(scratch_);
    scratch_ = nullptr;
    if (mode_ == BodyMode::File) {
        // The last buffered bytes are written by fclose, so its failure counts as a failed body
        // even when the transfer succeeded.
        const bool closed = file_ != nullptr && std::fclose(file_) == 0;
        file_ = nullptr;
        if (succeeded && closed) return 0;
        if (response_->filePath != nullptr) (void)std::remove(response_->filePath);
        // After a failed transfer the caller already has its status, so removing the file is not
        // reported as another error.
        return succeeded ? httpStatus::FileError : 0;
    }
    if (mode_ == BodyMode::Stream) {
        std::free(response_->data);
        response_->data = nullptr;
    } else if (response_->data != nullptr) {
        response_->data[received_] = 0;  // reserve() always keeps a byte for it
    }
    response_->dataSizeBytes = static_cast<int32_t>(received_);
    return 0;
}

httpStallWatch::httpStallWatch(int timeoutSeconds)
    : span_(timeoutSeconds > 0 ? timeoutSeconds : 1), windowEnd_(httpInput::Clock::now() + span_) {}

int httpStallWatch::secondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd_ - httpInput::Clock::now()).count();
    // Rounded up, so that 1 millisecond left still gives 1 second and 0 means the window is over.
    return left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
}

void httpStallWatch::received(int64_t total) {
    // The window moves only after kStallBytes have arrived since it began, summed over several
    // reads. A trickle of single bytes does not extend it.
    if (total - windowStartBytes_ < kStallBytes) return;
    windowStartBytes_ = total;
    windowEnd_ = httpInput::Clock::now() + span_;
}

int httpBodyReceiver::receive(const BodyPlan& plan) {
    switch (plan.framing) {
        case BodyFraming::None: return 0;
        case BodyFraming::Sized: return receiveSpan(plan.length);
        case BodyFraming::UntilClose: return receiveSpan(-1);
        case BodyFraming::Chunked: return receiveChunks();
    }
    return 0;
}

// length -1: up to the end of the connection.
int httpBodyReceiver::receiveSpan(int64_t length) {
    // A left of -1 is never counted down, so a span without a length ends only through the returns
    // inside.
    for (int64_t left = length; left != 0;) {
        if (sink_.received() >= sink_.limit()) return length < 0 ? endAtLimit() : httpStatus::NetworkError;
        int room = 0;
        unsigned char* at = sink_.area(left < 0 ? INT64_MAX : left, &room);
        if (at == nullptr) return httpStatus::OutOfMemory;
        const int wait = stall_.secondsLeft();
        if (wait == 0) return httpStatus::NetworkError;  // stalled
        const int got = input_.read(at, room, wait);
        // Without a length the close is the regular end of the body; with one, bytes are missing.
        if (got == kHttpClosed) return length < 0 ? 0 : httpStatus::NetworkError;
        if (got < 0) return httpStatus::NetworkError;
        // The commit comes before the stall watch and the callback: both rely on the new total,
        // and the callback may look at the portion.
        if (const int status = sink_.commit(got)) return status;
        stall_.received(sink_.received());
        if (left > 0) left -= got;
        if (const int status = reportPortion()) return status;
    }
    return 0;
}

// A body without a length has reached the limit: it is whole only when the connection ends here.
int httpBodyReceiver::endAtLimit() {
    unsigned char probe = 0;
    // One more byte instead of a close proves the body longer than the limit.
    return input_.read(&probe, 1, timeoutSeconds_) == kHttpClosed ? 0 : httpStatus::NetworkError;
}

int httpBodyReceiver::reportPortion() {
    // A portion that reaches the limit is not reported, so the callback cannot cancel at that
    // point.
    if (sink_.received() >= sink_.limit()) return 0;
    response_->statusCode = httpStatus::Buffering;
    if (callback_ != nullptr && !callback_(clientData_, request_, response_)) return httpStatus::Canceled;
    return 0;
}

int httpBodyReceiver::receiveChunks() {
    for (;;) {
        uint64_t size = 0;
        if (const int status = readChunkSize(&size)) return status;
        if (size == 0) {
            if (const int status = readTrailer()) return status;
            // A chunked body without any data counts as not received.
            return sink_.received() == 0 ? httpStatus::NetworkError : 0;
        }
        // Compared as unsigned before the cast: a size above INT64_MAX would turn negative and
        // receiveSpan would read up to the close.
        if (size > static_cast<uint64_t>(sink_.limit() - sink_.received())) return httpStatus::NetworkError;
        if (const int status = receiveSpan(static_cast<int64_t>(size))) return status;
        if (const int status = readChunkEnd()) return status;
    }
}

int httpBodyReceiver::readChunkSize(uint64_t* size) {
    char line[kMaxChunkLineBytes + 2];
    const auto deadline = httpInput::Clock::now() + std::chrono::seconds(timeoutSeconds_);
    const int got = input_.readLine(line, sizeof line, deadline);
    if (got == kHttpLineTooLong) return httpStatus::InvalidResponse;
    if (got <= 0) return httpStatus::NetworkError;
    return parseChunkSize(line, withoutLineEnd(line, static_cast<size_t>(got)), size) ? 0 : httpStatus::InvalidResponse;
}

// The line end after a chunk's data.
int httpBodyReceiver::readChunkEnd() {
    // Room for the line end and little more: data that runs past the announced size shows up as a
    // line with text or one that is too long.
    char line[4];
    const auto deadline = httpInput::Clock::now() + std::chrono::seconds(timeoutSeconds_);
    const int got = input_.readLine(line, sizeof line, deadline);
    if (got == kHttpLineTooLong) return httpStatus::InvalidResponse;
    if (got <= 0) return httpStatus::NetworkError;
    return withoutLineEnd(line, static_cast<size_t>(got)) == 0 ? 0 : httpStatus::InvalidResponse;
}

// Trailer lines after the zero chunk, up to the empty line. The body is complete already: a
// connection that ends or fails here loses nothing.
int httpBodyReceiver::readTrailer() {
    char line[kMaxResponseHeadBytes + 1];
    // One deadline and one byte total cover all trailer lines together, so a server cannot prolong
    // the response by sending ever more of them.
    const auto deadline = httpInput::Clock::now() + std::chrono::seconds(timeoutSeconds_);
    for (int total = 0; total <= kMaxResponseHeadBytes;) {
        const int got = input_.readLine(line, sizeof line, deadline);
        if (got == kHttpLineTooLong) return httpStatus::InvalidResponse;
        if (got <= 0 || withoutLineEnd(line, static_cast<size_t>(got)) == 0) return 0;
        total += got;
    }
    return httpStatus::InvalidResponse;
}

}  // namespace Fulgor::detail
