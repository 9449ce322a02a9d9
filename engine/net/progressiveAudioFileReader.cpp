// see progressiveAudioFileReader.h
#include "net/progressiveAudioFileReader.h"

#include "io/DecoderStatus.h"

namespace Fulgor {

progressiveAudioFileReader::progressiveAudioFileReader(float* start, float* end, localAudioFileReader* local,
                                                       void (*done)(void* user, const char* path), void* userData)
    : bufferedStart(start), bufferedEnd(end), localReader(local), downloaded(done), user(userData) {}

int progressiveAudioFileReader::open(const char*, bool, audioFormatHelp*, int, int, httpRequest*) {
    // Downloads land in the player's temporary folder, which nothing in this build can set yet.
    return DecoderStatus::NoTempFolder;
}

void progressiveAudioFileReader::close() {
    size = 0;
    lastOffset = 0;
}

int progressiveAudioFileReader::readAudioBytesUnaligned(unsigned char**, int, int*, int* error) {
    if (error != nullptr) *error = DecoderStatus::NoTempFolder;
    return ReadFailed;
}

}  // namespace Fulgor
