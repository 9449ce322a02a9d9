// Decoding 128 kbit/s stereo AAC-LC (ADTS, 44.1 kHz) from memory: aacDecoder against libavcodec's
// AAC decoder (one thread, its float output) and libfaad in the same run.
// Cases "aac-lc-30s", "aac-lc-3min" and "aac-lc-15min" are also the scaling run: audio_s/s
// (seconds of audio decoded per second) stays flat when the cost is linear in length. Ours runs
// with the best kernels of the processor; "ours[baseline]" at 3 min with the SSE2 ones.
// "aac-lc-5.1-3min" decodes a 384 kbit/s 5.1 stream: ours places the six channels and folds them
// to stereo, the peers give their six channels.
// The streams are encoded by ffmpeg on first use (in $TMPDIR) and kept there. Repetitions run in
// random interleaving and the report closes with the ratios of the medians (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AacStreams.h"
#include "PeerRatio.h"

namespace {

const std::vector<unsigned char>& stream(int seconds) {
    const std::string length = std::to_string(seconds);
    return fulgorbench::adtsStream("aac_lc_" + length + "s",
                                   "-f lavfi -i 'sine=frequency=440:duration=" + length +
                                       "' -f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=" + length +
                                       "' -filter_complex amerge=inputs=2 -c:a aac -b:a 128k");
}

const std::vector<unsigned char>& surroundStream() {
    return fulgorbench::adtsStream("aac_lc_51_180s",
                                   "-f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=180' -filter_complex "
                                   "'[0]asplit=6[a][b][c][d][e][f];[b]lowpass=2000[b2];[c]highpass=500[c2];"
                                   "[d]lowpass=120[d2];[e]bandpass=f=3000[e2];[f]highpass=4000[f2];"
                                   "[a][b2][c2][d2][e2][f2]join=inputs=6:channel_layout=5.1' -c:a aac -b:a 384k");
}

std::string caseName(int seconds) {
    return seconds % 60 == 0 ? "aac-lc-" + std::to_string(seconds / 60) + "min" : "aac-lc-" + std::to_string(seconds) + "s";
}

void registerBenchmarks() {
    benchmark::RegisterBenchmark("ours[baseline]/aac-lc-3min", [](benchmark::State& s) {
        fulgorbench::benchmarkFulgor(s, stream(180), 44100.0, Fulgor::SimdLevel::Baseline);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours/aac-lc-5.1-3min", [](benchmark::State& s) {
        fulgorbench::benchmarkFulgor(s, surroundStream(), 48000.0);
    })->Unit(benchmark::kMillisecond);
    if (fulgorbench::haveLibavcodec())
        benchmark::RegisterBenchmark("peer[libavcodec]/aac-lc-5.1-3min", [](benchmark::State& s) {
            fulgorbench::benchmarkLibavcodec(s, surroundStream());
        })->Unit(benchmark::kMillisecond);
    if (fulgorbench::haveLibfaad())
        benchmark::RegisterBenchmark("peer[libfaad]/aac-lc-5.1-3min", [](benchmark::State& s) {
            fulgorbench::benchmarkLibfaad(s, surroundStream());
        })->Unit(benchmark::kMillisecond);
    for (const int seconds : {30, 180, 900}) {
        const std::string name = caseName(seconds);
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), [seconds](benchmark::State& s) {
            fulgorbench::benchmarkFulgor(s, stream(seconds), 44100.0);
        })->Unit(benchmark::kMillisecond);
        if (fulgorbench::haveLibavcodec())
            benchmark::RegisterBenchmark(("peer[libavcodec]/" + name).c_str(), [seconds](benchmark::State& s) {
                fulgorbench::benchmarkLibavcodec(s, stream(seconds));
            })->Unit(benchmark::kMillisecond);
        if (fulgorbench::haveLibfaad())
            benchmark::RegisterBenchmark(("peer[libfaad]/" + name).c_str(), [seconds](benchmark::State& s) {
                fulgorbench::benchmarkLibfaad(s, stream(seconds));
            })->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    return fulgorbench::runWithPeerRatios(argc, argv);
}
