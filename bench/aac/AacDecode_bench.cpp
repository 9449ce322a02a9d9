// Decoding a 3-minute 128 kbit/s stereo AAC-LC ADTS stream from memory: aacDecoder against
// libfaad in the same run. The stream is encoded by ffmpeg when the benchmark starts.
#include <benchmark/benchmark.h>
#include <neaacdec.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "../support/AacDecodeLoop.h"

namespace {

const std::vector<unsigned char>& stream() {
    static std::vector<unsigned char> bytes = [] {
        const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        const std::string path = dir + "/fulgor_bench_aac_180s.aac";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=180' -f lavfi -i "
            "'anoisesrc=color=pink:amplitude=0.2:duration=180' -filter_complex amerge=inputs=2 -c:a aac -b:a 128k "
            "-f adts " + path;
        std::vector<unsigned char> data;
        if (std::system(command.c_str()) != 0) return data;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            unsigned char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
            std::fclose(f);
        }
        return data;
    }();
    return bytes;
}

void BM_Fulgor_aacDecoder(benchmark::State& state) {
    auto bytes = stream();
    if (bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    Fulgor::aacDecoder decoder(false);
    std::vector<short> out(2 * 2048);
    int64_t frames = 0;
    for (auto _ : state) {
        frames += fulgorbench::decodeAdtsOnce(decoder, bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

void BM_libfaad(benchmark::State& state) {
    auto bytes = stream();
    if (bytes.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        NeAACDecHandle handle = NeAACDecOpen();
        NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle);
        config->outputFormat = FAAD_FMT_16BIT;
        NeAACDecSetConfiguration(handle, config);
        unsigned long rate = 0;
        unsigned char channels = 0;
        long used = NeAACDecInit(handle, bytes.data(), (unsigned long)bytes.size(), &rate, &channels);
        size_t position = used > 0 ? size_t(used) : 0;
        NeAACDecFrameInfo info;
        while (position < bytes.size()) {
            void* pcm = NeAACDecDecode(handle, &info, bytes.data() + position, (unsigned long)(bytes.size() - position));
            if (info.error != 0 || info.bytesconsumed == 0) break;
            position += info.bytesconsumed;
            frames += long(info.samples / (info.channels ? info.channels : 1));
            benchmark::DoNotOptimize(pcm);
        }
        NeAACDecClose(handle);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Fulgor_aacDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_libfaad)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
