// Arbitrary bytes through the WAV and AIFF codecs: open, decode to the end, seek and decode
// again, into fixed-size output. The first byte picks the codec and whether the reader behaves
// like a download that has not delivered everything yet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/aiffFile.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/waveFile.h"

namespace {

// Memory reader that can pose as a stalled download: in partial mode only the first half is
// available, and that mark never moves, so the codec has to cope with data that does not come.
class FuzzReader : public Fulgor::audioDataProvider {
public:
    FuzzReader(const uint8_t* data, size_t bytes, bool partial) : bytes_(data, data + bytes) {
        size = int(bytes);
        fast = !partial;
        waiting = partial;
        available = partial ? size / 2 : size;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* count, int*) override {
        if (offset < 0 || *count < 0) return ReadFailed;
        lastOffset = offset;
        // The sum is taken in 64 bits so that a large offset and count cannot overflow. With 100
        // bytes, half of them available, offset 40 and count 20 reach 60 and get ReadNotYet,
        // leaving the count and pointer untouched; count 10 reaches 50 and is served.
        if (waiting && int64_t(offset) + *count > available) return ReadNotYet;
        int result = ReadData;
        // A read ending exactly at the size still returns ReadData, and the next one, at the size
        // itself, returns ReadDataToEnd with a count of zero.
        if (int64_t(offset) + *count > size || offset >= size) {
            *count = offset < size ? size - offset : 0;
            result = ReadDataToEnd;
        }
        *data = bytes_.data() + (offset < size ? offset : size);
        return result;
    }

private:
    std::vector<unsigned char> bytes_;
    int available;
};

template <typename Codec>
void run(FuzzReader& reader) {
    Codec codec;
    int duration = 0;
    unsigned rate = 0, chunk = 0, end = 0;
    bool buffering = false;
    if (!codec.open(&reader, 0, nullptr, &duration, &rate, &chunk, &end, false, &buffering)) return;
    // Static because 160,000 bytes are a lot for the stack; sized for the larger of the two
    // requests below.
    static short out[2 * 40000];
    for (int i = 0; i < 64; ++i) {
        unsigned frames = i % 2 ? 40000 : 1024;
        const Fulgor::Decoder_Return r = codec.decode(out, &frames);
        // decode may lower the frame count but not raise it above the request, as that would claim
        // output beyond what was asked for.
        if (frames > (i % 2 ? 40000u : 1024u)) __builtin_trap();
        if (r != Fulgor::Decoder_Success) break;
    }
    int position = 0;
    // The decode after this runs whether or not the seek was made or succeeded, and also after the
    // loop stopped on an error.
    if (duration > 2) (void)codec.seek(duration / 2, true, &position);
    unsigned frames = 4096;
    (void)codec.decode(out, &frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1 << 20)) return 0;
    const uint8_t mode = data[0];
    // Bit 1 selects the partial reader and bit 0 the codec: 3 is AIFF with half the data, 0 is WAV
    // with all of it.
    FuzzReader reader(data + 1, size - 1, (mode & 2) != 0);
    if (mode & 1) run<Fulgor::aiffFile>(reader);
    else run<Fulgor::waveFile>(reader);
    return 0;
}
