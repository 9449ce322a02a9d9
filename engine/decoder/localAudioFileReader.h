#pragma once
// Byte reader over a local file (or a byte range of one).
//
// IMPLEMENTATION NOTES
// Two modes, chosen at open:
//   whole    with preload and at most 25 MiB: the range is mapped (and locked) once, reads
//            return pointers into the mapping;
//   buffered otherwise, and when mapping fails: plain reads into a 1 MiB buffer. A request the
//            buffer does not hold moves it: forwards to start 32 KiB before the request (the
//            small steps back that codecs take stay in it), backwards to end at the request's
//            end; bytes the old and the new place share are moved, not read again. A request
//            larger than the buffer is served in part.
// Large files are read, not mapped: a sequential pass costs one read per MiB, where touching a
// mapping page by page costs more than the copy (and locking windows of it, more again).
// Offsets are 32-bit as the reader interface has them; files longer than INT32_MAX bytes are
// refused at open (FileLengthError).
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include "bytesource/audioDataProvider.h"

namespace Fulgor {

// mlock, then madvise(sequential). Failures are ignored: locking is an optimisation.
void lockAndAdvise(void* address, size_t length);

class localAudioFileReader : public audioDataProvider {
public:
    static constexpr int WholeMappingLimit = 26214400;   // 25 MiB
    static constexpr int BufferSize = 1 << 20;           // 1 MiB
    static constexpr int LookBehind = 32 * 1024;
    static constexpr int ShortestFile = 16;              // 15 bytes or fewer: FileTooShort
    static_assert(LookBehind < BufferSize / 4, "a forward move keeps most of the buffer for what follows");

    localAudioFileReader();
    ~localAudioFileReader() override;

    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

    // For tests and diagnostics: which mode serves reads now.
    enum class Mode { Closed, Whole, Buffered };
    [[nodiscard]] Mode mode() const;

protected:
    // mmap(read-only, shared); returns null on failure. Tests override it to force the fallbacks.
    virtual void* mapRange(int fd, size_t length, off_t fileOffset);

private:
    bool startBuffered();
    int readBuffered(unsigned char** data, int offset, int bytes, int* error);
    bool moveBuffer(int64_t start, int64_t end);
    bool fillBuffer(int64_t rangeStart, int64_t bytes, unsigned char* destination);

    int fd = -1;
    void* file = nullptr;                  // FILE*
    int64_t dataStart = 0;                 // file offset of byte 0 of the range
    int64_t pageSize = 4096;
    unsigned char* whole = nullptr;        // mapping base (page-rounded)
    size_t wholeLength = 0;
    int64_t wholeDelta = 0;                // dataStart - page-rounded start
    unsigned char* buffer = nullptr;       // buffered mode
    int64_t bufferStart = 0, bufferEnd = 0;  // range offsets held by the buffer
};

}  // namespace Fulgor
