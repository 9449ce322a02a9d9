// libFuzzer target: the MP4/M4A atom walk, the ADTS scan and decoding through aacFile, over an
// in-memory byte reader. The first input byte picks quick or full open and the stems index.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/aacFile.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/audioFormatHelp.h"

namespace {

// Serves the whole input from memory, so a read gives data, the end or a failure but never
// ReadNotYet; open() has nothing to do because the constructor fills the buffer.
class FuzzReader : public Fulgor::audioDataProvider {
public:
    FuzzReader(const uint8_t* data, size_t bytes) : data_(data, data + bytes) {
        size = int(bytes);
        fast = true;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* bytes, int*) override {
        // An offset equal to the size passes and yields zero bytes with ReadDataToEnd; only one
        // beyond it fails.
        if (offset < 0 || *bytes < 0 || size_t(offset) > data_.size()) return ReadFailed;
        const size_t left = data_.size() - size_t(offset);
        *data = data_.data() + offset;
        // A read that stops exactly on the last byte already counts as the end: with 100 bytes,
        // offset 60 and a request for 40, left is 40 and the answer is ReadDataToEnd.
        if (size_t(*bytes) >= left) {
            *bytes = int(left);
            return ReadDataToEnd;
        }
        return ReadData;
    }

private:
    std::vector<unsigned char> data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    // Declared before the file that is given its address, so it is destroyed after it.
    FuzzReader reader(data + 1, size - 1);
    // The high four bits give an index from 0 to 15 and bit 0 asks for a quick open: 0x31 means
    // index 3, quick.
    Fulgor::aacFile file(mode >> 4);
    Fulgor::audioFormatHelp help{};
    int duration = 0;
    unsigned rate = 0, framesPerChunk = 0, end = 0;
    bool buffering = false;
    if (!file.open(&reader, 0, &help, &duration, &rate, &framesPerChunk, &end, (mode & 1) != 0, &buffering)) return 0;
    if (framesPerChunk == 0 || framesPerChunk > 2048) return 0;
    std::vector<short> out(2 * 4096);
    int position = 0;
    if (file.seek(0, false, &position) != Fulgor::Decoder_Success) return 0;
    for (int i = 0; i < 64; i++) {
        // Set again on every pass because decode takes it by address; 4096 stereo frames fill the
        // output exactly.
        unsigned frames = 4096;
        if (file.decode(out.data(), &frames) != Fulgor::Decoder_Success) break;
    }
    (void)file.seek(int(mode) * 100, true, &position);
    unsigned frames = 1;
    (void)file.decode(out.data(), &frames);
    return 0;
}
