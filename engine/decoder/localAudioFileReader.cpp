// see localAudioFileReader.h
#include "decoder/localAudioFileReader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/DecoderStatus.h"
#include "decoder/audioFormatHelp.h"

namespace Fulgor {

void lockAndAdvise(void* address, size_t length) {
    if (address == nullptr || length == 0) return;
    (void)mlock(address, length);
    (void)madvise(address, length, MADV_SEQUENTIAL);
}

namespace {

int32_t hintFromExtension(const char* path) {
    const size_t length = std::strlen(path);
    if (length < 6) return FormatHintNone;
    char tail[6];
    for (int i = 0; i < 5; ++i) {
        const char c = path[length - 5 + size_t(i)];
        tail[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    tail[5] = 0;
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
    return p == MAP_FAILED ? nullptr : p;
}

localAudioFileReader::Mode localAudioFileReader::mode() const {
    if (whole != nullptr) return Mode::Whole;
    if (buffer != nullptr) return Mode::Buffered;
    if (windowMode) return Mode::Window;
    return Mode::Closed;
}

void localAudioFileReader::unmapWindow() {
    if (window != nullptr) munmap(window, windowMapLength);
    window = nullptr;
    windowMapLength = 0;
    windowStart = windowEnd = 0;
}

void localAudioFileReader::close() {
    if (whole != nullptr) munmap(whole, wholeLength);
    whole = nullptr;
    wholeLength = 0;
    unmapWindow();
    windowMode = false;
    if (file != nullptr) std::fclose(static_cast<FILE*>(file));
    file = nullptr;
    fd = -1;
    std::free(buffer);
    buffer = nullptr;
    bufferStart = bufferEnd = 0;
    windowSize = InitialWindow;
    size = 0;
    lastOffset = 0;
}

bool localAudioFileReader::mapWindow(int64_t start, int64_t end) {
    const int64_t fileStart = dataStart + start;
    const int64_t mapStart = fileStart - fileStart % pageSize;
    const size_t length = size_t(end - start + (fileStart - mapStart));
    void* p = mapRange(fd, length, off_t(mapStart));
    if (p == nullptr) return false;
    window = static_cast<unsigned char*>(p);
    windowMapLength = length;
    windowDelta = fileStart - mapStart;
    windowStart = start;
    windowEnd = end;
    lockAndAdvise(window, windowMapLength);
    return true;
}

int localAudioFileReader::open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                               httpRequest* /*request*/) {
    if (path == nullptr) return DecoderStatus::PathIsNull;
    close();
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
        if (hint != FormatHintNone) help->formatHint = hint;
    }
    file = f;
    fd = fileno(f);
    size = static_cast<int>(bytes);

    if (preload && size <= WholeMappingLimit) {
        const int64_t mapStart = dataStart - dataStart % pageSize;
        const size_t mapLength = size_t(size + (dataStart - mapStart));
        void* p = mapRange(fd, mapLength, off_t(mapStart));
        if (p != nullptr) {
            whole = static_cast<unsigned char*>(p);
            wholeLength = mapLength;
            wholeDelta = dataStart - mapStart;
            lockAndAdvise(whole, wholeLength);
            return DecoderStatus::OK;
        }
    }
    if (mapWindow(0, size < windowSize ? size : windowSize)) {
        windowMode = true;
        return DecoderStatus::OK;
    }
    buffer = static_cast<unsigned char*>(std::aligned_alloc(16, BufferSize));
    if (buffer == nullptr) return DecoderStatus::OutOfMemory;
    return DecoderStatus::OK;
}

bool localAudioFileReader::fillBuffer(int64_t rangeStart, int64_t bytes, unsigned char* destination) {
    return readAt(fd, destination, bytes, dataStart + rangeStart);
}

int localAudioFileReader::readBuffered(unsigned char** data, int offset, int bytes, int* error) {
    const int64_t requestEnd = int64_t(offset) + bytes;
    if (offset < bufferStart || requestEnd > bufferEnd) {
        const int64_t start = offset < LookBehind ? 0 : int64_t(offset) - LookBehind;
        const int64_t end = start + BufferSize < size ? start + BufferSize : size;
        if (!fillBuffer(start, end - start, buffer)) {
            bufferStart = bufferEnd = 0;
            *error = DecoderStatus::OpenErrorBuffer;
            return ReadFailed;
        }
        bufferStart = start;
        bufferEnd = end;
    } else if (offset < lastOffset) {
        // Moving backwards: keep 32 KiB of look-behind in front of the request.
        const int64_t newStart = (offset > LookBehind ? offset : LookBehind) - LookBehind;
        const int64_t missing = bufferStart - newStart;
        if (missing > MinimumMove) {
            const int64_t newEnd = newStart + BufferSize < bufferEnd ? newStart + BufferSize : bufferEnd;
            std::memmove(buffer + missing, buffer, size_t(newEnd - bufferStart));
            if (!fillBuffer(newStart, missing, buffer)) {
                bufferStart = bufferEnd = 0;
                *error = DecoderStatus::OpenErrorBuffer;
                return ReadFailed;
            }
            bufferStart = newStart;
            bufferEnd = newEnd;
        }
    } else if (bytes <= BufferSize - LookBehind && bufferEnd < size && requestEnd > bufferEnd - LookBehind) {
        // Moving forwards near the top: slide the range up.
        const int64_t shift = requestEnd + LookBehind - bufferEnd;
        if (shift > MinimumMove) {
            const int64_t newStart = bufferStart + shift;
            const int64_t newEnd = newStart + BufferSize < size ? newStart + BufferSize : size;
            std::memmove(buffer, buffer + shift, size_t(bufferEnd - newStart));
            if (!fillBuffer(bufferEnd, newEnd - bufferEnd, buffer + (bufferEnd - newStart))) {
                bufferStart = bufferEnd = 0;
                *error = DecoderStatus::OpenErrorBuffer;
                return ReadFailed;
            }
            bufferStart = newStart;
            bufferEnd = newEnd;
        }
    }
    lastOffset = offset;
    if (offset < bufferStart || offset >= bufferEnd) {
        *error = DecoderStatus::OpenErrorBuffer;
        return ReadFailed;
    }
    *data = buffer + (offset - bufferStart);
    return ReadData;
}

int localAudioFileReader::readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) {
    if (mode() == Mode::Closed || offset < 0 || *bytes < 0) {
        *error = DecoderStatus::OpenErrorBuffer;
        return ReadFailed;
    }
    int result = ReadData;
    if (offset >= size) {
        *bytes = 0;
        lastOffset = size;
        *data = nullptr;
        return ReadDataToEnd;
    }
    if (int64_t(offset) + *bytes > size) {
        *bytes = size - offset;
        result = ReadDataToEnd;
    }
    if (whole != nullptr) {
        *data = whole + wholeDelta + offset;
        lastOffset = offset;
        return result;
    }
    if (windowMode) {
        const int64_t requestEnd = int64_t(offset) + *bytes;
        if (offset < windowStart || requestEnd > windowEnd) {
            const bool backwards = offset < lastOffset;
            unmapWindow();
            while (windowSize < *bytes) windowSize *= 2;
            int64_t end = backwards ? requestEnd : int64_t(offset) + windowSize;
            if (end > size) end = size;
            int64_t start = offset < end - windowSize ? offset : end - windowSize;
            if (start < 0) start = 0;
            end = start + windowSize < size ? start + windowSize : size;
            if (!mapWindow(start, end)) {
                // Mapping is impossible now: buffered reads for good.
                windowMode = false;
                buffer = static_cast<unsigned char*>(std::aligned_alloc(16, BufferSize));
                if (buffer == nullptr) {
                    *error = DecoderStatus::OutOfMemory;
                    return ReadFailed;
                }
                bufferStart = bufferEnd = 0;
            } else if (offset < windowStart || requestEnd > windowEnd) {
                *error = DecoderStatus::OpenErrorWindow;
                return ReadFailed;
            }
        }
        if (windowMode) {
            lastOffset = offset;
            *data = window + windowDelta + (offset - windowStart);
            return result;
        }
    }
    const int answer = readBuffered(data, offset, *bytes, error);
    if (answer == ReadFailed) return answer;
    if (int64_t(offset) + *bytes > bufferEnd) {
        // A request larger than the buffer is served in part; callers read on from there.
        *bytes = static_cast<int>(bufferEnd - offset);
        return ReadData;
    }
    return result;
}

}  // namespace Fulgor
