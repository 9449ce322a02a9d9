/*
 * Makes repeatable test audio and decodes files with outside programs for comparison. Samples go
 * from testSignal through encodePcm into makeCaf, which only writes the layout into the header and
 * does not check it, so both need the same bits, isFloat and littleEndian. The two decode
 * functions write a raw file beside the input, read it back as 16-bit samples and return an empty
 * vector when the command fails.
 */
#include "MacTestSupport.h"

#include <cmath>
#include <cstring>

#include "DecoderTestUtil.h"
#include "support/PcmCompare.h"
#include "support/TestData.h"

namespace mactest {

namespace {

// Most significant byte first, as CAF headers need whatever the byte order of the samples.
void putBig(std::string& s, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; i--) s.push_back(char((value >> (8 * i)) & 0xFF));
}

void putSample(std::string& s, uint64_t value, int bytes, bool littleEndian) {
    for (int i = 0; i < bytes; i++) s.push_back(char((value >> (8 * (littleEndian ? i : bytes - 1 - i))) & 0xFF));
}

std::string buildDir() {
    const char* build = std::getenv("FULGOR_BUILD_DIR");
    return build != nullptr ? build : ".";
}

}  // namespace

std::vector<double> testSignal(unsigned frames, unsigned channels, unsigned samplerate) {
    std::vector<double> out(size_t(frames) * channels);
    uint32_t noise = 12345;
    for (unsigned f = 0; f < frames; f++) {
        for (unsigned c = 0; c < channels; c++) {
            // Unsigned overflow wraps by definition, so the fixed seed gives the same noise on
            // each call.
            noise = noise * 1664525u + 1013904223u;
            const double t = double(f) / samplerate;
            const double tone = 0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * t) + 0.3 * std::sin(2 * M_PI * 3001.0 * t);
            // The peaks add up to at most 0.5 + 0.3 + 0.05 = 0.85, so no encoding clips.
            out[size_t(f) * channels + c] = tone + 0.1 * (double(noise >> 8) / double(1 << 24) - 0.5);
        }
    }
    return out;
}

std::string encodePcm(const std::vector<double>& signal, unsigned bits, bool isFloat, bool littleEndian) {
    std::string s;
    for (double v : signal) {
        if (isFloat && bits == 32) {
            const auto f = float(v);
            uint32_t raw;
            std::memcpy(&raw, &f, 4);
            putSample(s, raw, 4, littleEndian);
        } else if (isFloat) {
            uint64_t raw;
            std::memcpy(&raw, &v, 8);
            putSample(s, raw, 8, littleEndian);
        } else if (bits == 8) {
            // 8-bit samples are unsigned around 128: 0.0 becomes 128 and 0.85 becomes 236.
            s.push_back(char(uint8_t(std::lround(v * 127.0) + 128)));
        } else {
            // At 16 bits, 0.5 * 32767 = 16383.5 rounds to 16384.
            const int64_t scaled = std::llround(v * double((int64_t(1) << (bits - 1)) - 1));
            putSample(s, uint64_t(scaled), int(bits / 8), littleEndian);
        }
    }
    return s;
}

std::string makeCaf(const std::string& pcm, double samplerate, unsigned channels, unsigned bits, bool isFloat,
                    bool littleEndian, const TextItems& info) {
    std::string s = "caff";
    putBig(s, 1, 2);
    putBig(s, 0, 2);
    s += "desc";
    putBig(s, 32, 8);
    uint64_t rateBits;
    std::memcpy(&rateBits, &samplerate, 8);
    putBig(s, rateBits, 8);
    s += "lpcm";
    putBig(s, (isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u), 4);
    // Bytes per packet, with one frame in each: 24-bit stereo gives 6.
    putBig(s, channels * bits / 8, 4);
    putBig(s, 1, 4);
    putBig(s, channels, 4);
    putBig(s, bits, 4);
    if (!info.empty()) {
        std::string items;
        putBig(items, info.size(), 4);
        for (const auto& item : info) items += item.first + '\0' + item.second + '\0';
        s += "info";
        putBig(s, items.size(), 8);
        s += items;
    }
    s += "data";
    // The size includes the 4-byte edit count written before the samples.
    putBig(s, pcm.size() + 4, 8);
    putBig(s, 0, 4);
    return s + pcm;
}

std::vector<int16_t> soxDecode(const std::string& path) {
    const std::string out = path + ".sox.raw";
    // -D turns dithering off, without which an exact comparison could fail.
    if (fulgortest::runCommand("sox -D '" + path + "' -t raw -e signed-integer -b 16 -c 2 '" + out + "' 2>/dev/null") != 0)
        return {};
    return fulgortest::readPcm16(out);
}

std::vector<int16_t> fulgorDecode(const std::string& path) {
    const std::string out = path + ".fulgor.raw";
    if (fulgortest::runCommand(buildDir() + "/tools/fulgor-decode/fulgor-decode '" + path + "' '" + out + "' >/dev/null 2>&1") != 0)
        return {};
    return fulgortest::readPcm16(out);
}

// Returns a sample index, not a frame. -1 also comes back when one vector is the beginning of the
// other, so callers compare sizes themselves.
long firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) return long(i);
    }
    return -1;
}

}  // namespace mactest
