#pragma once
// The media-library reader: the byte source of "ipod-library://" URLs. The macOS build reads one
// track of the system media library's asset in its own format and serves its compressed packets
// (offsets are packet numbers) or PCM frames (offsets are bytes) as a virtual stream, with a
// complete description of the stream in the format help, so that the codecs decode it without
// parsing a container (platform/macos/iPodReader*.cpp). Linux builds have no system media
// library: every open fails with UnknownFileFormat.
#include "bytesource/audioDataProvider.h"

struct AudioStreamPacketDescription;  // the platform's packet description (offset, frames, bytes)

namespace Fulgor {

struct iPodReaderInternals;

class iPodReader : public audioDataProvider {
public:
    iPodReader();
    ~iPodReader() override;
    // 0, OutOfMemory, AppleFileOpenError, AppleFileNoTracks or AppleFileParseError; only `path`
    // and `help` are used (help's stems index picks the track of a stems asset).
    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

    // The description of `packet` in the window the last read loaded and, in *count, the
    // descriptions from there to the window's end (owned by the reader, valid until the next
    // read or close); null when the packet is not in the window. Linux: null.
    [[nodiscard]] AudioStreamPacketDescription* getPacketDescriptions(int packet, int* count);

private:
    iPodReaderInternals* internals = nullptr;  // null in the Linux build
};

}  // namespace Fulgor
