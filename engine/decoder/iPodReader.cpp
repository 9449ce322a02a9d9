// see iPodReader.h. Linux form: there is no system media library.
#include "decoder/iPodReader.h"

#include "bytesource/DecoderStatus.h"

namespace Fulgor {

// Answers every open with UnknownFileFormat and every read with ReadFailed; it acquires nothing,
// so close has nothing to release.
iPodReader::iPodReader() {
    size = 0;
    fast = true;
}

iPodReader::~iPodReader() = default;

int iPodReader::open(const char*, bool, audioFormatHelp*, int, int, httpRequest*) {
    return DecoderStatus::UnknownFileFormat;
}

void iPodReader::close() {}

int iPodReader::readAudioBytesUnaligned(unsigned char**, int, int*, int*) { return ReadFailed; }

AudioStreamPacketDescription* iPodReader::getPacketDescriptions(int, int* count) {
    // Zeroed so that a caller looping over the descriptions does not use an old count.
    if (count != nullptr) *count = 0;
    return nullptr;
}

}  // namespace Fulgor
