#pragma once
// Byte reader over a local file (or a byte range of one).
//
// IMPLEMENTATION NOTES
// Three modes, chosen at open and on failure:
//   whole   with preload and at most 25 MiB: the range is mapped once, reads return pointers
//           into the mapping;
//   window  otherwise a window (1 MiB, doubled as a request needs) is mapped and moved with
//           the reads; reading backwards puts the request at the window's end;
//   buffered when mapping fails: a 256 KiB buffer with 32 KiB look-behind, moved in steps of at
//           least 8 KiB. Once buffered, the reader stays buffered until closed.
// Offsets are 32-bit as the reader interface has them; files longer than INT32_MAX bytes are
// refused at open (FileLengthError).
#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include "io/audioDataProvider.h"

namespace Fulgor {

// mlock, then madvise(sequential). Failures are ignored: locking is an optimisation.
void lockAndAdvise(void* address, size_t length);

class localAudioFileReader : public audioDataProvider {
public:
    static constexpr int WholeMappingLimit = 26214400;   // 25 MiB
    static constexpr int InitialWindow = 1 << 20;        // 1 MiB
    static constexpr int BufferSize = 256 * 1024;
    static constexpr int LookBehind = 32 * 1024;
    static constexpr int MinimumMove = 8 * 1024;
    static constexpr int ShortestFile = 16;              // 15 bytes or fewer: FileTooShort

    localAudioFileReader();
    ~localAudioFileReader() override;

    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

    // For tests and diagnostics: which mode serves reads now.
    enum class Mode { Closed, Whole, Window, Buffered };
    [[nodiscard]] Mode mode() const;

protected:
    // mmap(read-only, shared); returns null on failure. Tests override it to force the fallbacks.
    virtual void* mapRange(int fd, size_t length, off_t fileOffset);

private:
    bool mapWindow(int64_t start, int64_t end);
    void unmapWindow();
    int readBuffered(unsigned char** data, int offset, int bytes, int* error);
    bool fillBuffer(int64_t rangeStart, int64_t bytes, unsigned char* destination);

    int fd = -1;
    void* file = nullptr;                  // FILE*
    int64_t dataStart = 0;                 // file offset of byte 0 of the range
    int64_t pageSize = 4096;
    unsigned char* whole = nullptr;        // mapping base (page-rounded)
    size_t wholeLength = 0;
    int64_t wholeDelta = 0;                // dataStart - page-rounded start
    unsigned char* window = nullptr;       // mapping base
    size_t windowMapLength = 0;
    int64_t windowStart = 0, windowEnd = 0;  // range offsets served by the window
    int64_t windowDelta = 0;
    int64_t windowSize = InitialWindow;
    bool windowMode = false;
    unsigned char* buffer = nullptr;       // buffered mode
    int64_t bufferStart = 0, bufferEnd = 0;  // range offsets held by the buffer
};

}  // namespace Fulgor
