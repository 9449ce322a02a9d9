#pragma once
// The media-library reader ("ipod-library://"). Linux builds have no system media library:
// every open fails with UnknownFileFormat.
#include "io/audioDataProvider.h"

namespace Fulgor {

class iPodReader : public audioDataProvider {
public:
    iPodReader();
    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;
};

}  // namespace Fulgor
