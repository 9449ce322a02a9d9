// HE-AAC decoding from memory: the ISO streams al_sbr_cm_48_2 (v1: stereo SBR, 24 -> 48 kHz) and
// al_sbr_ps_04_new (v2: mono SBR with parametric stereo, 16 -> 32 kHz), rewrapped as ADTS and
// repeated back to back to about 30 s, 3 min and 15 min, against libavcodec's AAC decoder (one
// thread) and libfaad in the same run; the lengths are also the scaling run: audio_s/s (seconds
// of output decoded per second) stays flat when the cost is linear in length.
// "lc-core-24k" and "lc-core-16k-mono" are AAC-LC streams at the core rate and channel count of
// the two (ours only): against them, the cost of SBR and parametric stereo per output second.
// Ours runs with the best kernels of the processor; "ours[baseline]" at 3 min with the SSE2 ones.
// Repetitions run in random interleaving and the report closes with the ratios of the medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "AacStreams.h"
#include "PeerRatio.h"

namespace {

std::string sharedDir() {
    const char* env = std::getenv("FULGOR_SHARED_DIR");
    return env ? env : FULGOR_DEFAULT_SHARED_DIR;
}

struct Source {
    const char* name;  // case prefix
    const char* file;  // in testdata/aac-iso
};

constexpr Source v1 = {"he-aac-v1", "al_sbr_cm_48_2.mp4"};
constexpr Source v2 = {"he-aac-v2", "al_sbr_ps_04_new.mp4"};

// The ISO stream repeated to about `seconds` (at least once).
const std::vector<unsigned char>& stream(const Source& source, int seconds) {
    const std::vector<unsigned char>& once =
        fulgorbench::adtsStream(source.name, "-i '" + sharedDir() + "/testdata/aac-iso/" + source.file + "' -c copy");
    const double length = fulgorbench::adtsSeconds(once);
    const int copies = length > 0 ? std::max(1, static_cast<int>(std::lround(seconds / length))) : 1;
    return fulgorbench::repeatedStream(std::string(source.name) + "x" + std::to_string(copies), once, copies);
}

std::string lengthName(int seconds) {
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + "min" : std::to_string(seconds) + "s";
}

void registerSource(const Source& source, double outputRate) {
    const Source* baseline = &source;
    benchmark::RegisterBenchmark(("ours[baseline]/" + std::string(source.name) + "-3min").c_str(),
                                 [baseline, outputRate](benchmark::State& state) {
                                     fulgorbench::benchmarkFulgor(state, stream(*baseline, 180), outputRate,
                                                                  Fulgor::SimdLevel::Baseline);
                                 })->Unit(benchmark::kMillisecond);
    for (const int seconds : {30, 180, 900}) {
        const std::string name = std::string(source.name) + "-" + lengthName(seconds);
        const Source* s = &source;
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), [s, seconds, outputRate](benchmark::State& state) {
            fulgorbench::benchmarkFulgor(state, stream(*s, seconds), outputRate);
        })->Unit(benchmark::kMillisecond);
        if (fulgorbench::haveLibavcodec())
            benchmark::RegisterBenchmark(("peer[libavcodec]/" + name).c_str(), [s, seconds](benchmark::State& state) {
                fulgorbench::benchmarkLibavcodec(state, stream(*s, seconds));
            })->Unit(benchmark::kMillisecond);
        if (fulgorbench::haveLibfaad())
            benchmark::RegisterBenchmark(("peer[libfaad]/" + name).c_str(), [s, seconds](benchmark::State& state) {
                fulgorbench::benchmarkLibfaad(state, stream(*s, seconds));
            })->Unit(benchmark::kMillisecond);
    }
}

void registerLcCore(const char* name, const char* arguments, double rate) {
    benchmark::RegisterBenchmark((std::string("ours/") + name).c_str(), [name, arguments, rate](benchmark::State& state) {
        fulgorbench::benchmarkFulgor(state, fulgorbench::adtsStream(name, arguments), rate);
    })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    registerSource(v1, 48000.0);
    registerSource(v2, 32000.0);
    registerLcCore("lc-core-24k",
                   "-f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=30' -ac 2 -ar 24000 -c:a aac -b:a 64k", 24000.0);
    registerLcCore("lc-core-16k-mono",
                   "-f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=30' -ac 1 -ar 16000 -c:a aac -b:a 32k", 16000.0);
    return fulgorbench::runWithPeerRatios(argc, argv);
}
