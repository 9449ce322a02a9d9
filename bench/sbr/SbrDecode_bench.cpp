// HE-AAC decoding from memory: the ISO streams al_sbr_cm_48_2 (v1, stereo SBR) and
// al_sbr_ps_04_new (v2, mono SBR with parametric stereo) against an AAC-LC stream at the same
// core rate and channel count (the LC core alone), and libfaad on the same HE-AAC streams.
// Counter "audio_s/s": seconds of output decoded per second; the SBR cost is the ratio of the
// HE-AAC and LC rates (per second of output: both run at the core frame rate).
#include <benchmark/benchmark.h>
#ifdef FULGOR_BENCH_FAAD
#include <neaacdec.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "decoder/aac/aacDecoder.h"
#include "../support/AacDecodeLoop.h"

namespace {

std::string sharedDir() {
    const char* env = std::getenv("FULGOR_SHARED_DIR");
    return env ? env : FULGOR_DEFAULT_SHARED_DIR;
}

std::vector<unsigned char> slurp(const std::string& path) {
    std::vector<unsigned char> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return data;
}

// name: "v1", "v2", "lc24" (stereo LC at 24 kHz, the core of v1), "lc16" (mono LC at 16 kHz).
const std::vector<unsigned char>& stream(const std::string& name) {
    static std::map<std::string, std::vector<unsigned char>> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const std::string path = dir + "/fulgor_bench_sbr_" + name + ".aac";
    std::string command;
    if (name == "v1")
        command = "ffmpeg -v error -y -i " + sharedDir() + "/testdata/aac-iso/al_sbr_cm_48_2.mp4 -c copy -f adts " + path;
    else if (name == "v2")
        command = "ffmpeg -v error -y -i " + sharedDir() + "/testdata/aac-iso/al_sbr_ps_04_new.mp4 -c copy -f adts " + path;
    else if (name == "lc24")
        command = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=30' -ac 2 -ar 24000 -c:a aac -b:a 64k -f adts " + path;
    else
        command = "ffmpeg -v error -y -f lavfi -i 'anoisesrc=color=pink:amplitude=0.2:duration=30' -ac 1 -ar 16000 -c:a aac -b:a 32k -f adts " + path;
    std::vector<unsigned char> data;
    if (std::system(command.c_str()) == 0) data = slurp(path);
    return cache[name] = data;
}

void fulgorDecode(benchmark::State& state, const std::string& name, double outputRate) {
    auto bytes = stream(name);
    if (bytes.empty()) {
        state.SkipWithError("stream not available");
        return;
    }
    Fulgor::aacDecoder decoder(false);
    std::vector<short> out(2 * 2048);
    int64_t frames = 0;
    for (auto _ : state) {
        frames += fulgorbench::decodeAdtsOnce(decoder, bytes, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["audio_s/s"] = benchmark::Counter(double(frames) / outputRate, benchmark::Counter::kIsRate);
}

void BM_Fulgor_HEAACv1(benchmark::State& state) { fulgorDecode(state, "v1", 48000.0); }
void BM_Fulgor_LCcore24k(benchmark::State& state) { fulgorDecode(state, "lc24", 24000.0); }
void BM_Fulgor_HEAACv2(benchmark::State& state) { fulgorDecode(state, "v2", 32000.0); }
void BM_Fulgor_LCcore16kMono(benchmark::State& state) { fulgorDecode(state, "lc16", 16000.0); }

#ifdef FULGOR_BENCH_FAAD
void faadDecode(benchmark::State& state, const std::string& name) {
    auto bytes = stream(name);
    if (bytes.empty()) {
        state.SkipWithError("stream not available");
        return;
    }
    int64_t samples = 0;
    double seconds = 0;
    for (auto _ : state) {
        NeAACDecHandle handle = NeAACDecOpen();
        unsigned long rate = 0;
        unsigned char channels = 0;
        long used = NeAACDecInit(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &rate, &channels);
        size_t pos = used > 0 ? static_cast<size_t>(used) : 0;
        NeAACDecFrameInfo info;
        while (pos < bytes.size()) {
            void* pcm = NeAACDecDecode(handle, &info, bytes.data() + pos, static_cast<unsigned long>(bytes.size() - pos));
            if (info.bytesconsumed == 0) break;
            pos += info.bytesconsumed;
            if (pcm && info.channels) {
                samples += static_cast<int64_t>(info.samples / info.channels);
                seconds += double(info.samples / info.channels) / double(info.samplerate);
            }
        }
        NeAACDecClose(handle);
    }
    state.counters["audio_s/s"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(samples);
}
void BM_libfaad_HEAACv1(benchmark::State& state) { faadDecode(state, "v1"); }
void BM_libfaad_HEAACv2(benchmark::State& state) { faadDecode(state, "v2"); }
BENCHMARK(BM_libfaad_HEAACv1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libfaad_HEAACv2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_Fulgor_HEAACv1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fulgor_LCcore24k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fulgor_HEAACv2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fulgor_LCcore16kMono)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
