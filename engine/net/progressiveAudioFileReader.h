#pragma once
// Byte reader for "http://" and "https://" URLs: the codecs read a remote file while it
// downloads into the player's temporary folder.
//
// IMPLEMENTATION NOTES
// - One download per URL, shared by every reader open on it (progressiveDownload.h). A reader
//   serves byte ranges out of the growing file through a window (256 KiB, larger when a read asks
//   for more) kept at least 32 KiB behind the download front; once the download is complete it
//   switches to the decoder's local-file reader over the finished file and reports the file's
//   path through its downloaded callback.
// - The reader takes the download's state (size, size-unknown, rate, buffered fraction, the
//   completion) on its own thread, at each open, read and refreshProgress: the download thread
//   never writes into a reader or its owner.
// - Reads never wait for the network: data that has not arrived gives ReadNotYet.
// Thread: one thread at a time per reader (the decoder's). Not for the audio thread.
#include <memory>

#include "bytesource/audioDataProvider.h"

namespace Fulgor {

class localAudioFileReader;
struct progressiveReaderInternals;

class progressiveAudioFileReader : public audioDataProvider {
public:
    static constexpr int kWindowBytes = 262144;        // 256 KiB
    static constexpr int kLargestWindowBytes = 1 << 25; // 32 MiB: the most one read may ask for
    static constexpr int kMarginBytes = 32768;          // kept between reads and the download front

    // bufferedStart and bufferedEnd (fractions 0 ... 1) are the owner's, as is the local reader;
    // downloaded(user, path) is called once the file is complete (may be null).
    progressiveAudioFileReader(float* bufferedStart, float* bufferedEnd, localAudioFileReader* localReader,
                               void (*downloaded)(void* user, const char* path), void* user);
    ~progressiveAudioFileReader() override;

    // 1015 while no temporary folder is set, 1001 for a null URL, 1012 without preload, 1006 for
    // a URL that is not http or https; 0 when already open on that URL; else the download's
    // error status, or 0 (data comes later). help, offset and length are not used.
    [[nodiscard]] int open(const char* url, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    // 1 bytes given, 2 bytes given up to the end (or the offset is at or past it: 0 bytes), 0 not
    // downloaded yet, -1 failure with the code in *error (the download's status, or 1006 when the
    // file cannot be read).
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

    // Takes the download's progress into the reader's fields and the owner's fractions.
    void refreshProgress();

private:
    [[nodiscard]] bool switchToLocalFile();
    [[nodiscard]] int readFromWindow(unsigned char** data, int offset, int* bytes, int* error);
    [[nodiscard]] bool prepareWindow(int bytes);

    std::unique_ptr<progressiveReaderInternals> internals;
};

}  // namespace Fulgor
