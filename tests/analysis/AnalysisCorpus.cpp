#include "AnalysisCorpus.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include "support/FloatSignals.h"
#include "support/TestData.h"

namespace analysistest {

namespace {

const std::string& folder() {
    static const std::string path = fulgortest::makeTempDir("analysis-corpus");
    return path;
}

std::string script(const std::string& name) { return fulgortest::sourceDir() + "/tests/analysis/" + name; }

// Runs the maker once per output name.
std::string make(const std::string& name, const std::string& command) {
    static std::mutex mutex;
    static std::map<std::string, bool> made;
    std::lock_guard<std::mutex> lock(mutex);
    const std::string path = corpusPath(name);
    auto found = made.find(name);
    if (found == made.end())
        found = made.emplace(name, fulgortest::runCommand(command + " '" + path + "' 2>/dev/null") == 0).first;
    return found->second ? path : std::string();
}

}  // namespace

bool haveCorpusTools() { return fulgortest::haveTool("sox") && fulgortest::haveTool("python3"); }

std::string corpusPath(const std::string& name) { return folder() + "/" + name; }

std::string drumLoop(int bpm, int seconds, int offsetMs, const std::string& style, const std::string& variant) {
    const std::string name = "loop-" + std::to_string(bpm) + "-" + std::to_string(seconds) + "-" +
                             std::to_string(offsetMs) + "-" + style + "-" + variant + ".wav";
    return make(name, "bash '" + script("make_drum_loop.sh") + "' " + std::to_string(bpm) + " " +
                          std::to_string(seconds) + " " + std::to_string(offsetMs) + " " + style + " " + variant);
}

std::string chordProgression(int tonic, const std::string& mode) {
    const std::string name = "chords-" + std::to_string(tonic) + "-" + mode + ".wav";
    return make(name, "bash '" + script("make_chords.sh") + "' " + std::to_string(tonic) + " " + mode);
}

std::vector<float> readStereo(const std::string& path) {
    if (path.empty()) return {};
    const std::string raw = path + ".f32";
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
    for (std::size_t at = 0; at < frames; at += block) {
        const unsigned n = unsigned(std::min<std::size_t>(block, frames - at));
        analyzer->process(stereo.data() + 2 * at, n);
    }
    return analyzer;
}

}  // namespace analysistest
