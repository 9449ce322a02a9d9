/*
 * Makes the test audio with the Python generator, reads it back as interleaved stereo floats and
 * runs the analyzer over it. A generator run goes through the file cache, keyed by a name built
 * from the arguments and a recipe that includes a digest of the script. Failures travel as empty
 * values: a file that could not be made gives an empty path, which readStereo turns into an empty
 * sample vector for the caller to check.
 */
#include "AnalysisCorpus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "support/FloatSignals.h"
#include "support/TestData.h"
#include "support/TestDataCache.h"

namespace analysistest {

namespace {

// The folder is created on first use and stays the same for the rest of the process.
const std::string& folder() {
    static const std::string path = fulgortest::makeTempDir("analysis-corpus");
    return path;
}

// The generator of every corpus file; its text is part of each file's recipe, so an edit to it
// makes the files anew.
const std::string& generator() {
    static const std::string path = fulgortest::sourceDir() + "/tests/analysis/make_corpus.py";
    return path;
}

// The cached file made by one run of the generator with these arguments; empty on failure.
std::string generated(const std::string& name, const std::string& arguments) {
    static const std::string generatorText = fulgortest::readFile(generator());
    if (generatorText.empty()) return {};
    const std::string recipe = "make_corpus.py " + arguments + " " + fulgortest::textDigest(generatorText);
    return fulgortest::cachedTestFile(name, recipe, [&](const std::string& path) {
        return fulgortest::runCommand("/usr/bin/python3 '" + generator() + "' " + arguments + " '" + path + "'") == 0;
    });
}

// The top byte is widened to unsigned before the shift, because 128 or more shifted by 24 does not
// fit a signed int.
uint32_t little32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t little16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// The samples of a 16-bit PCM stereo WAV as floats; empty for any other file.
std::vector<float> readStereoPcm16Wav(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return {};
    bool stereo16 = false;
    // The padding step can leave at one past size, so at <= size is tested before the unsigned
    // subtraction, which would otherwise wrap.
    for (size_t at = 12; at <= size && size - at >= 8;) {
        const uint32_t length = little32(data + at + 4);
        const size_t body = at + 8;
        // Compared with the bytes left rather than as body + length, so a huge length cannot
        // overflow the sum.
        if (length > size - body) return {};
        // Accepts format tag 1 (PCM), 2 channels and 16 bits per sample.
        if (std::memcmp(data + at, "fmt ", 4) == 0 && length >= 16)
            stereo16 = little16(data + body) == 1 && little16(data + body + 2) == 2 && little16(data + body + 14) == 16;
        if (std::memcmp(data + at, "data", 4) == 0) {
            // The format chunk has to come before the data chunk, since the samples are decoded on
            // sight.
            if (!stereo16) return {};
            std::vector<float> out(length / 2);
            for (size_t i = 0; i < out.size(); i++)
                out[i] = float(int16_t(little16(data + body + 2 * i))) / 32768.0f;
            return out;
        }
        // Chunks start on even offsets: a 5-byte body at 20 puts the next header at 26, not 25.
        at = body + length + (length & 1);
    }
    return {};
}

}  // namespace

bool haveCorpusTools() {
    static const bool have = fulgortest::runCommand("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") == 0;
    return have;
}

std::string corpusPath(const std::string& name) { return folder() + "/" + name; }

std::string drumLoop(int bpm, int seconds, int offsetMs, const std::string& style, const std::string& variant) {
    const std::string arguments = "loop " + std::to_string(bpm) + " " + std::to_string(seconds) + " " +
                                  std::to_string(offsetMs) + " " + style + " " + variant;
    const std::string name = "loop-" + std::to_string(bpm) + "-" + std::to_string(seconds) + "-" +
                             std::to_string(offsetMs) + "-" + style + "-" + variant + ".wav";
    return generated(name, arguments);
}

std::string chordProgression(int tonic, const std::string& mode) {
    return generated("chords-" + std::to_string(tonic) + "-" + mode + ".wav",
                     "chords " + std::to_string(tonic) + " " + mode);
}

std::vector<float> readStereo(const std::string& path) {
    if (path.empty()) return {};
    std::vector<float> samples = readStereoPcm16Wav(fulgortest::readFile(path));
    if (!samples.empty()) return samples;
    // Any other format: sox converts it.
    const std::string raw = corpusPath("read.f32");
    if (fulgortest::runCommand("sox '" + path + "' -t f32 -c 2 '" + raw + "' 2>/dev/null") != 0) return {};
    return fulgortest::readFloat32(raw);
}

std::vector<float> whiteNoise(std::size_t frames, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> out(2 * frames);
    for (float& v : out) v = uniform(random);
    return out;
}

std::unique_ptr<Fulgor::Analyzer> analyse(const std::vector<float>& stereo, unsigned rate, unsigned block) {
    const std::size_t frames = stereo.size() / 2;
    auto analyzer = std::make_unique<Fulgor::Analyzer>(rate, int(frames / rate));
    // The last block carries the remainder: 10000 frames in blocks of 4096 go in as 4096, 4096 and
    // 1808. A block of 0 would never advance.
    for (std::size_t at = 0; at < frames; at += block) {
        const unsigned n = unsigned(std::min<std::size_t>(block, frames - at));
        analyzer->process(stereo.data() + 2 * at, n);
    }
    return analyzer;
}

}  // namespace analysistest
