// see localAudioFileReader.h
#include "decoder/localAudioFileReader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bytesource/DecoderStatus.h"
#include "decoder/audioFormatHelp.h"

namespace Fulgor {

// Serves byte ranges of a local file, either from one mapping of the whole range or from a sliding
// buffer refilled with pread. open picks the mode, and each read clips the request to the size and
// returns a pointer into the mapping or buffer. Offsets count from dataStart, which is added only
// when the file itself is touched. A pointer into the buffer holds until the next read moves it,
// and close ends both kinds. Locking and advising are best effort, so their results are ignored.
void lockAndAdvise(void* address, size_t length) {
    if (address == nullptr || length == 0) return;
    (void)mlock(address, length);
    (void)madvise(address, length, MADV_SEQUENTIAL);
}

namespace {

int32_t hintFromExtension(const char* path) {
    const size_t length = std::strlen(path);
    // Keeps the five-character copy below inside the path; shorter paths simply get no hint.
    if (length < 6) return FormatHintNone;
    char tail[6];
    for (int i = 0; i < 5; ++i) {
        const char c = path[length - 5 + size_t(i)];
        tail[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    tail[5] = 0;
    // Skips the first of the five characters, so that three-letter extensions compare with their
    // dot.
    const char* last4 = tail + 1;
    if (std::strcmp(last4, ".mp3") == 0) return FormatHintMP3;
    if (std::strcmp(last4, ".m4a") == 0 || std::strcmp(last4, ".aac") == 0) return FormatHintAAC;
    if (std::strcmp(last4, ".wav") == 0) return FormatHintWAV;
    if (std::strcmp(last4, ".aif") == 0 || std::strcmp(tail, ".aiff") == 0 || std::strcmp(tail, ".aifc") == 0)
        return FormatHintAIFF;
    return FormatHintNone;
}

// Reads exactly `bytes` at `fileOffset` unless the file ends; false on an I/O error.
bool readAt(int fd, unsigned char* destination, int64_t bytes, int64_t fileOffset) {
    while (bytes > 0) {
        const ssize_t got = pread(fd, destination, size_t(bytes), off_t(fileOffset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end of the file and fails as well. Requests stay within the size found at
        // open, so this happens when the file has since shrunk.
        if (got <= 0) return false;
        destination += got;
        bytes -= got;
        fileOffset += got;
    }
    return true;
}

}  // namespace

localAudioFileReader::localAudioFileReader() {
    fast = true;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize = page;
}

localAudioFileReader::~localAudioFileReader() { close(); }

void* localAudioFileReader::mapRange(int descriptor, size_t length, off_t fileOffset) {
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, descriptor, fileOffset);
    // mmap reports failure with MAP_FAILED, which is not null, while the caller tests for null.
    return p == MAP_FAILED ? nullptr : p;
}

localAudioFileReader::Mode localAudioFileReader::mode() const {
    if (whole != nullptr) return Mode::Whole;
    if (buffer != nullptr) return Mode::Buffered;
    return Mode::Closed;
}

void localAudioFileReader::close() {
    // Needs wholeLength, so it must run before the fields are cleared. Closing the FILE below also
    // closes fd, which is therefore only forgotten.
    if (whole != nullptr) munmap(whole, wholeLength);
    whole = nullptr;
    wholeLength = 0;
    if (file != nullptr) std::fclose(static_cast<FILE*>(file));
    file = nullptr;
    fd = -1;
    std::free(buffer);
    buffer = nullptr;
    bufferStart = bufferEnd = 0;
    size = 0;
    lastOffset = 0;
}

bool localAudioFileReader::startBuffered() {
    buffer = static_cast<unsigned char*>(std::aligned_alloc(16, BufferSize));
    // An empty window makes the first non-empty read load the buffer.
    bufferStart = bufferEnd = 0;
    return buffer != nullptr;
}

int localAudioFileReader::open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                               httpRequest* /*request*/) {
    if (path == nullptr) return DecoderStatus::PathIsNull;
    close();
    // Both values must be positive: an offset of 500 with a length of 0 opens the whole file from
    // byte 0.
    const bool ranged = offset > 0 && length > 0;
    dataStart = ranged ? offset : 0;

    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return DecoderStatus::FileOpenError;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) {
        std::fclose(f);
        return DecoderStatus::FileLengthError;
    }
    int64_t bytes = 0;
    if (!ranged) {
        if (fseeko(f, 0, SEEK_END) != 0) {
            std::fclose(f);
            return DecoderStatus::FileLengthError;
        }
        bytes = ftello(f);
        if (bytes < ShortestFile) {
            std::fclose(f);
            return bytes < 0 ? DecoderStatus::FileLengthError : DecoderStatus::FileTooShort;
        }
        if (fseeko(f, 0, SEEK_SET) != 0) {
            std::fclose(f);
            return DecoderStatus::FileLengthError;
        }
    } else {
        if (fseeko(f, offset, SEEK_SET) != 0) {
            std::fclose(f);
            return DecoderStatus::FileLengthError;
        }
        // A range is served only where the file has bytes: mapping past the end of a file
        // faults on access instead of failing.
        bytes = length;
        // In a 1000-byte file, offset 900 and length 300 leave 100 bytes; an offset at or past the
        // end leaves none and fails below.
        if (int64_t(st.st_size) - offset < bytes) bytes = int64_t(st.st_size) - offset;
        if (bytes <= 0) {
            std::fclose(f);
            return DecoderStatus::FileTooShort;
        }
    }
    if (bytes > INT_MAX) {  // offsets and sizes of the reader interface are 32-bit
        std::fclose(f);
        return DecoderStatus::FileLengthError;
    }
    if (help != nullptr) {
        const int32_t hint = hintFromExtension(path);
        // Written only for a known extension, so an unknown one keeps the hint already in the
        // record.
        if (hint != FormatHintNone) help->formatHint = hint;
    }
    // Ownership passes to the object only here, which is why each earlier failure closes f itself.
    file = f;
    fd = fileno(f);
    size = static_cast<int>(bytes);

    if (preload && size <= WholeMappingLimit) {
        // mmap needs a page-aligned file offset. With 4096-byte pages and dataStart 10000, the
        // mapping starts at 8192 and wholeDelta becomes 1808, which reads add back.
        const int64_t mapStart = dataStart - dataStart % pageSize;
        const size_t mapLength = size_t(size + (dataStart - mapStart));
        void* p = mapRange(fd, mapLength, off_t(mapStart));
        // A failed mapping is not an error; the buffered mode takes over.
        if (p != nullptr) {
            whole = static_cast<unsigned char*>(p);
            wholeLength = mapLength;
            wholeDelta = dataStart - mapStart;
            lockAndAdvise(whole, wholeLength);
            return DecoderStatus::OK;
        }
    }
    return startBuffered() ? DecoderStatus::OK : DecoderStatus::OutOfMemory;
}

bool localAudioFileReader::fillBuffer(int64_t rangeStart, int64_t bytes, unsigned char* destination) {
    return readAt(fd, destination, bytes, dataStart + rangeStart);
}

// Moves the buffer to hold the range [start, end): what it holds of that range already is moved
// into place, the rest is read (at most two reads, before and after the part kept).
bool localAudioFileReader::moveBuffer(int64_t start, int64_t end) {
    const int64_t keepStart = std::max(start, bufferStart), keepEnd = std::min(end, bufferEnd);
    bool filled = true;
    if (keepStart < keepEnd) {
        // Moving from [100, 200) to [150, 250) shifts 50 bytes to the front, then reads only [200,
        // 250) behind them. The move must come before the reads, which overwrite old positions,
        // and must be memmove because the two areas can overlap.
        std::memmove(buffer + (keepStart - start), buffer + (keepStart - bufferStart), size_t(keepEnd - keepStart));
        filled = fillBuffer(start, keepStart - start, buffer) &&
                 fillBuffer(keepEnd, end - keepEnd, buffer + (keepEnd - start));
    } else {
        filled = fillBuffer(start, end - start, buffer);
    }
    // After a failed read the buffer holds mixed contents, so the window is emptied and later
    // reads load it afresh.
    bufferStart = filled ? start : 0;
    bufferEnd = filled ? end : 0;
    return filled;
}

int localAudioFileReader::readBuffered(unsigned char** data, int offset, int bytes, int* error) {
    // Added in 64 bits, since two large int values could overflow.
    const int64_t requestEnd = int64_t(offset) + bytes;
    if (offset < bufferStart || requestEnd > bufferEnd) {
        // Forwards: some look-behind in front of the request. Backwards: the request at the end,
        // so that the reads that follow it backwards find their bytes.
        int64_t start = offset < lastOffset ? std::max<int64_t>(requestEnd - BufferSize, 0)
                                            : std::max<int64_t>(int64_t(offset) - LookBehind, 0);
        // A backward request longer than BufferSize would otherwise start the window after its own
        // first byte.
        start = std::min<int64_t>(start, offset);
        if (!moveBuffer(start, std::min<int64_t>(start + BufferSize, size))) {
            *error = DecoderStatus::OpenErrorBuffer;
            return ReadFailed;
        }
    }
    // Remembered so that the next miss can tell whether reading runs backwards.
    lastOffset = offset;
    *data = buffer + (offset - bufferStart);
    return ReadData;
}

int localAudioFileReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) {
    if (mode() == Mode::Closed || offset < 0 || *bytes < 0) {
        *error = DecoderStatus::OpenErrorBuffer;
        return ReadFailed;
    }
    int result = ReadData;
    // A read at or past the end is not a failure: it yields no bytes, null data and ReadDataToEnd.
    if (offset >= size) {
        *bytes = 0;
        lastOffset = size;
        *data = nullptr;
        return ReadDataToEnd;
    }
    // With size 1000, a request for 200 bytes at 900 becomes 100 with ReadDataToEnd; one that ends
    // exactly at 1000 stays ReadData.
    if (int64_t(offset) + *bytes > size) {
        *bytes = size - offset;
        result = ReadDataToEnd;
    }
    if (whole != nullptr) {
        *data = whole + wholeDelta + offset;
        lastOffset = offset;
        return result;
    }
    const int answer = readBuffered(data, offset, *bytes, error);
    if (answer == ReadFailed) return answer;
    // Look-behind takes up room in the window, so a forward request somewhat shorter than
    // BufferSize can be cut too. The answer is ReadData even if the request reached the end,
    // because bytes are still to come.
    if (int64_t(offset) + *bytes > bufferEnd) {
        // A request larger than the buffer is served in part; callers read on from there.
        *bytes = static_cast<int>(bufferEnd - offset);
        return ReadData;
    }
    return result;
}

}  // namespace Fulgor
