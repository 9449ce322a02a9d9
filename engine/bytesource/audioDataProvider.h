#pragma once
// Abstract byte reader under the codecs: a local file, an in-memory file, a download.
//
// readAudioBytesUnaligned returns a pointer into the reader's own memory (valid until the next
// read or close) rather than copying; the strict helpers below turn "fewer bytes than asked"
// into a failure for parsers that need a whole header.
//
// A reader is used by one thread at a time (the decoder's caller). The flags tell the decoder
// how to treat short reads:
//   fast        reads are served from memory or a local file (a short read is the real end);
//   waiting     data is still arriving (a short or missing read means "not yet");
//   sizeUnknown the size was not known when the reader was opened;
//   networkFailure a download failed on the network (the decoder reports -2 rather than -3).
// bytesPerSecond is a download's current rate (0 for local sources).
namespace Fulgor {

class httpRequest;  // networking: the template of the requests a download makes
struct audioFormatHelp;

class audioDataProvider {
public:
    // readAudioBytesUnaligned results.
    static constexpr int ReadFailed = -1;   // *error holds a status where the reader gives one
    static constexpr int ReadNotYet = 0;    // not available yet
    static constexpr int ReadData = 1;
    static constexpr int ReadDataToEnd = 2; // the request went beyond the end (lowered) or started there

    int size = 0;         // bytes; 0 or less while unknown
    int lastOffset = 0;   // offset of the last read
    bool fast = false;
    bool waiting = false;
    bool sizeUnknown = false;
    bool networkFailure = false;
    int bytesPerSecond = 0;

    audioDataProvider() = default;
    audioDataProvider(const audioDataProvider&) = delete;
    audioDataProvider& operator=(const audioDataProvider&) = delete;
    virtual ~audioDataProvider() = default;

    // Returns 0 or a DecoderStatus code. offset/length > 0 select a byte range (local files).
    [[nodiscard]] virtual int open(const char* path, bool preload, audioFormatHelp* help, int offset,
                                   int length, httpRequest* request) = 0;
    virtual void close() = 0;
    // On ReadData/ReadDataToEnd, *data points at the bytes at `offset` and *bytes is lowered to
    // what is there. Offsets are checked: negative or out-of-range offsets never read outside.
    [[nodiscard]] virtual int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes,
                                                      int* error) = 0;

    // True when at least `bytes` bytes arrived; they are copied to `destination`. A ReadNotYet
    // result sets *notYet (which is otherwise left alone).
    [[nodiscard]] bool readStrictCopy(void* destination, int offset, int bytes, bool* notYet, int* error);
    [[nodiscard]] bool readStrictCopy(void* destination, int offset, int bytes, int* error);
    // The pointer under the same condition, else null.
    [[nodiscard]] const unsigned char* readStrictUnaligned(int offset, int bytes, bool* notYet, int* error);
};

}  // namespace Fulgor
