// Analysing a 5-minute track (a 128 BPM drum loop with noise and reverb, 44100 Hz stereo):
//   ours/analyze_5min                the offline analyzer over the samples in memory, then every
//                                    result
//   peer[aubio tempo]/analyze_5min   `aubio tempo` (aubio-tools) on the same WAV file, a whole
//                                    process run
// and the filter bank alone over the same samples (no peer). Times are wall-clock, since the
// peer runs in a child process; the peer's time over ours closes the report (PeerRatio.h). The
// track is made on first use in $TMPDIR.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "analysis/Analyzer.h"
#include "analysis/BandpassFilterbank.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr int kSeconds = 300;

std::string tempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

const std::string& trackPath() {
    static const std::string path = [] {
        const std::string wav = tempDir() + "/fulgor-bench-analysis-300s.wav";
        if (!std::ifstream(wav)) {
            const std::string command = "/usr/bin/python3 " FULGOR_SOURCE_DIR "/tests/analysis/make_corpus.py loop 128 " +
                                        std::to_string(kSeconds) + " 250 four dirty '" + wav + "' 2>/dev/null";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", wav.c_str());
        }
        return wav;
    }();
    return path;
}

const std::vector<float>& samples() {
    static const std::vector<float> data = [] {
        const std::string raw = trackPath() + ".f32";
        if (std::system(("sox '" + trackPath() + "' -t f32 -c 2 '" + raw + "' 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "could not read %s\n", trackPath().c_str());
        std::ifstream in(raw, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        std::vector<float> out(text.size() / sizeof(float));
        std::copy_n(text.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
        return out;
    }();
    return data;
}

void BM_OursAnalyze(benchmark::State& state) {
    const std::vector<float>& input = samples();
    const std::size_t frames = input.size() / 2;
    if (frames == 0) {
        state.SkipWithError("no track");
        return;
    }
    float bpm = 0.0f;
    for (auto _ : state) {
        Fulgor::Analyzer analyzer(kRate, kSeconds);
        for (std::size_t at = 0; at < frames; at += 4096)
            analyzer.process(input.data() + 2 * at, unsigned(std::min<std::size_t>(4096, frames - at)));
        analyzer.makeResults(60, 200, 0, 0, true, 0, true, true, true);
        bpm = analyzer.bpm;  // the results are kept: the work cannot be optimised away
    }
    state.counters["bpm"] = bpm;
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void BM_PeerAnalyze(benchmark::State& state) {
    if (std::system("command -v aubio >/dev/null 2>&1") != 0) {
        state.SkipWithError("aubio (aubio-tools) not installed");
        return;
    }
    const std::string command = "aubio tempo -i '" + trackPath() + "' > '" + tempDir() + "/fulgor-bench-aubio.txt'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("aubio failed");
    std::ifstream result(tempDir() + "/fulgor-bench-aubio.txt");
    double bpm = 0.0;
    result >> bpm;
    state.counters["bpm"] = bpm;
}

void BM_FilterBank(benchmark::State& state) {
    const std::vector<float>& input = samples();
    const std::size_t frames = input.size() / 2;
    std::vector<float> frequencies(56), widths(56, 1.0f / 36.0f);
    for (int k = 0; k < 56; ++k) frequencies[std::size_t(k)] = float(110.0 * std::pow(2.0, k / 12.0));
    for (auto _ : state) {
        Fulgor::BandpassFilterbank bank(56, frequencies.data(), widths.data(), kRate, 1);
        for (std::size_t at = 0; at < frames; at += 294)
            bank.process(input.data() + 2 * at, unsigned(std::min<std::size_t>(294, frames - at)), 0);
        benchmark::DoNotOptimize(bank.getBands());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}

BENCHMARK(BM_OursAnalyze)->Name("ours/analyze_5min")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerAnalyze)->Name("peer[aubio tempo]/analyze_5min")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterBank)->Name("ours/filterbank_56_bands_5min")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 3); }
