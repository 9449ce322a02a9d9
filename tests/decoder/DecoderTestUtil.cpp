/*
 * Drains a decoder into one sample vector and builds the files and byte blocks that decoder tests
 * feed it. makeWav16 writes a 44-byte header ahead of the samples with put32 and put16, and the
 * resulting string can go to disk through writeBytes or into a heap block through mallocCopy.
 * writeBytes and run report failure by returning false, and run also records a failure in the
 * current test.
 */
#include "DecoderTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/TestData.h"
#include "decoder/Decoder.h"

namespace dectest {

std::vector<int16_t> decodeRest(Fulgor::Decoder& decoder, unsigned framesPerCall, int* lastResult) {
    std::vector<int16_t> all;
    // A call may deliver a whole chunk where fewer frames were asked for, so the buffer holds the
    // request plus one chunk, two samples per frame.
    std::vector<int16_t> buffer((size_t(framesPerCall) + decoder.getFramesPerChunk() + 8) * 2);
    int result = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        result = decoder.decodeAudio(buffer.data(), framesPerCall);
        if (result <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + 2 * result);
    }
    if (lastResult != nullptr) *lastResult = result;
    return all;
}

std::string scratchDir(const std::string& tag) { return fulgortest::makeTempDir(tag); }

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

void* mallocCopy(const std::string& bytes) {
    // malloc(0) may return null, so an empty string still asks for one byte.
    void* p = std::malloc(bytes.size() ? bytes.size() : 1);
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

namespace {
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
}  // namespace

std::string makeWav16(const std::vector<int16_t>& interleaved, unsigned samplerate) {
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
    // for the data header make 36.
    put32(s, uint32_t(36 + interleaved.size() * 2));
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, 1);
    put16(s, 2);
    put32(s, samplerate);
    put32(s, samplerate * 4);
    put16(s, 4);
    put16(s, 16);
    s += "data";
    put32(s, uint32_t(interleaved.size() * 2));
    for (int16_t v : interleaved) put16(s, uint16_t(v));
    return s;
}

bool run(const std::string& command) {
    const int status = fulgortest::runCommand(command + " >/dev/null 2>&1");
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

}  // namespace dectest
