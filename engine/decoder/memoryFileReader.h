#pragma once
// Byte reader over an encoded file held in an AudioInMemory ("memory://audiofile.<n>").
// Reads inside one chain item return pointers into it; reads that span items are copied into
// a scratch buffer that grows as needed. Publishes the chain's buffered fraction into the float
// given at construction. One thread at a time.
#include "bytesource/audioDataProvider.h"
#include "decoder/bufferList.h"

namespace Fulgor {

class memoryFileReader : public audioDataProvider {
public:
    explicit memoryFileReader(float* bufferedEnd);
    ~memoryFileReader() override;

    [[nodiscard]] int open(const char* path, bool preload, audioFormatHelp* help, int offset, int length,
                           httpRequest* request) override;
    void close() override;
    [[nodiscard]] int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int* error) override;

private:
    void recount();

    float* bufferedEnd;
    bufferList* list;
    unsigned char* scratch = nullptr;
    int scratchSize = 0;
};

}  // namespace Fulgor
