#pragma once
// Byte reader for "http://" and "https://" URLs: downloads into the player's temporary folder
// and serves the bytes as they arrive.
//
// This build has no HTTP client yet: opening follows the reader's checks (no temporary folder,
// null URL, no preload) and otherwise fails, so the decoder reports a clean status for network
// paths. FIXME(dec): replace with the download reader when the networking layer lands.
#include "io/audioDataProvider.h"

namespace Fulgor {

class localAudioFileReader;

class progressiveAudioFileReader : public audioDataProvider {
public:
    int currentBps = 0;  // transfer rate in bytes per second

    progressiveAudioFileReader(float* bufferedStart, float* bufferedEnd, localAudioFileReader* localReader,
                               void (*downloaded)(void* user, const char* path), void* user);
    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

private:
    float* bufferedStart;
    float* bufferedEnd;
    localAudioFileReader* localReader;
    void (*downloaded)(void* user, const char* path);
    void* user;
};

}  // namespace Fulgor
