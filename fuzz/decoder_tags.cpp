// Arbitrary bytes as an in-memory file through the decoder: leading and trailing tag checks,
// probing, then every tag frame, its text conversion and the tag getters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "decoder/Decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    void* copy = std::malloc(size ? size : 1);
    if (copy == nullptr) return 0;
    std::memcpy(copy, data, size);
    Fulgor::Decoder decoder;
    if (decoder.openAudioFileInMemory(copy, unsigned(size)) != 0) return 0;
    decoder.startParsingID3Frames(false, 65536);
    for (int i = 0; i < 4096; ++i) {
        const int length = decoder.readNextID3Frame();
        if (length == 0) break;
        if (length != decoder.getID3FrameDataLengthBytes() || decoder.getID3FrameData() == nullptr) __builtin_trap();
        for (int offset : {0, 1, length - 3}) std::free(decoder.getID3FrameAsString(offset));
    }
    std::free(decoder.getArtist(true));
    std::free(decoder.getTitle(true));
    std::free(decoder.getAlbum(true));
    std::free(decoder.getImage(true));
    (void)decoder.getTrackIndex();
    (void)decoder.getBPM();
    return 0;
}
