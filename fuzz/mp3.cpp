// Fuzzes the MP3 codec (full, quick and growing opens, seeks, decoding) and the frame driver
// with its frame search over arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytesource/audioDataProvider.h"
#include "decoder/mp3/mp3Decoder.h"
#include "decoder/mp3/mp3File.h"

namespace {

// Memory reader whose arrival mark the driver moves during a run. Unlike a reader that refuses any
// request crossing the mark, it hands over the part that has arrived.
class FuzzReader : public Fulgor::audioDataProvider {
public:
    FuzzReader(const uint8_t* data, size_t length, bool isFast, int arrived) : bytes(data, data + length) {
        size = static_cast<int>(length);
        fast = isFast;
        available = std::clamp(arrived, 0, size);
        // A slow reader whose bytes are all there is not waiting, so fast and waiting can both be
        // false.
        waiting = available < size;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* count, int* error) override {
        *error = 0;
        if (offset < 0 || offset > size || *count < 0) return ReadFailed;
        lastOffset = offset;
        // Applies only while bytes are still to come; once all have arrived, an offset equal to
        // the size goes on to a zero-length ReadDataToEnd.
        if (offset >= available && available < size) return ReadNotYet;
        // Cannot go negative after the checks above. With 700 bytes, 300 of them arrived, a
        // request for 100 at offset 250 gets 50 and ReadData.
        const int there = std::min(*count, available - offset);
        *data = bytes.data() + offset;
        *count = there;
        return offset + there >= size ? ReadDataToEnd : ReadData;
    }
    std::vector<unsigned char> bytes;
    int available = 0;
};

void driveCodec(const uint8_t* data, size_t size, bool quick, bool fast, uint8_t control) {
    // The low three bits of control give the share that has arrived, in sevenths: 3 of 700 bytes
    // makes 300, 0 means nothing yet and 7 everything.
    FuzzReader reader(data, size, fast, fast ? static_cast<int>(size) : static_cast<int>(size) * (control & 7) / 7);
    Fulgor::mp3File codec;
    int duration = 0;
    unsigned rate = 0, perChunk = 0, endOffset = 0;
    bool buffering = false;
    const unsigned start = control & 0x40 ? 10 : 0;
    if (!codec.open(&reader, start, nullptr, &duration, &rate, &perChunk, &endOffset, quick, &buffering)) return;
    // Room for five blocks of 1152 stereo frames; the largest request below is four.
    static short out[2 * 1152 * 5];
    int position = 0;
    (void)codec.seek(static_cast<int>(control) * 700, (control & 1) != 0, &position);
    for (int call = 0; call < 40; ++call) {
        unsigned frames = 1152 * ((call & 3) + 1);
        const Fulgor::Decoder_Return r = codec.decode(out, &frames);
        if (call == 20) {  // the download completes
            reader.available = reader.size;
            reader.waiting = false;
        }
        // Other results do not stop the loop, so a codec that ran short of data gets 19 more calls
        // after the rest arrives at call 20.
        if (r == Fulgor::Decoder_EndOfFile) break;
    }
    (void)codec.seek(0, true, &position);
    unsigned frames = 1152;
    (void)codec.decode(out, &frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // The control byte is the last one and stays part of the input, so the data still starts at
    // its first byte.
    const uint8_t control = size > 0 ? data[size - 1] : 0;
    driveCodec(data, size, false, true, control);
    driveCodec(data, size, true, true, control);
    driveCodec(data, size, false, false, control);

    // The frame driver straight over the bytes, with its frame search.
    std::vector<unsigned char> bytes(data, data + size);
    Fulgor::mp3Decoder decoder;
    static short out[2 * 1152];
    unsigned char* cursor = bytes.data();
    unsigned char* end = cursor + bytes.size();
    // Both limits bound the work: at most 2000 steps, and none with fewer than 6 bytes left.
    for (int frames = 0; frames < 2000 && end - cursor >= 6; ++frames) {
        int skipped = 0;
        unsigned char* before = cursor;
        // Even passes give no output buffer and odd ones do, so both ways of calling run on the
        // same decoder state.
        const int r = decoder.decodeFrame(&skipped, &cursor, static_cast<int>(end - cursor), (frames & 1) ? out : nullptr);
        if (r == Fulgor::musicFlowDecoder::FrameNeedMore) break;
        // Without this step, a call that consumed nothing would be repeated at the same position
        // until the pass limit.
        if (cursor == before) ++cursor;
    }
    return 0;
}
