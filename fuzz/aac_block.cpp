// libFuzzer target: the raw data block decoder (element parsing, Huffman decoding, spectral tools
// and filter bank). The first byte picks the sampling rate index and ADTS search; the rest is
// decoded block after block with the same decoder, so that state carries between blocks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/aac/aacDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static Fulgor::aacDecoder* decoder = new Fulgor::aacDecoder(false);
    decoder->needsReset = true;
    decoder->reset();
    decoder->context.sampleRateIndex = data[0] % 13;
    const bool adts = (data[0] & 0x80) != 0;
    std::vector<unsigned char> bytes(data + 1, data + size);
    std::vector<short> out(2 * 2048);
    unsigned char* cursor = bytes.data();
    unsigned char* end = bytes.data() + bytes.size();
    for (int blocks = 0; blocks < 16 && cursor < end; blocks++) {
        int skipped = 0;
        unsigned char* before = cursor;
        const int result = decoder->decodeFrame(adts ? &skipped : nullptr, &cursor, int(end - cursor), out.data());
        if (result == Fulgor::aacDecoder::FrameNeedMore) break;
        if (cursor <= before || cursor > end) break;
    }
    return 0;
}
