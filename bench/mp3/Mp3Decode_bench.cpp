// Decoding 128 kbit/s stereo MP3 from memory: the codec against libmpg123 in the same run, in
// its default mode (the fastest decoder for this processor) and with its generic C decoder.
// - "mp3-30s", "mp3-3min", "mp3-15min": ours (at the best kernel level this processor runs)
//   against mpg123's default; this is also the scaling run: audio_s_per_s (seconds of audio
//   decoded per second) stays flat when the cost is linear in length.
// - "mp3-3min" also: ours at each lower kernel level (ours[baseline] is SSE2, ours[avx2]), and
//   mpg123's generic decoder.
// The files are made with sox and lame on first use (in $TMPDIR) and kept there. Repetitions run
// in random interleaving and the report closes with the ratios of the medians (PeerRatio.h).
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PeerRatio.h"
#include "bytesource/audioDataProvider.h"
#include "decoder/mp3/mp3File.h"
#include "foundation/CpuFeatures.h"

namespace {

constexpr int SampleRate = 44100;

// The bytes of a `seconds`-long test file (pink noise, a sweep and tremolo, -6 dB).
const std::string& testFile(int seconds) {
    static std::map<int, std::string> files;
    auto known = files.find(seconds);
    if (known != files.end()) return known->second;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/fulgor-bench-" + std::to_string(seconds) + "s-128k.mp3";
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        const std::string cmd = "sox -n -r 44100 -c 2 -t wav - synth " + std::to_string(seconds) +
                                " pinknoise sine 220-3520 tremolo 3 60 gain -6 2>/dev/null | lame --quiet -b 128 - '" +
                                path + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return files[seconds] = out.str();
}

class MemoryReader : public Fulgor::audioDataProvider {
public:
    explicit MemoryReader(const std::string& data) : bytes(data) {
        size = static_cast<int>(bytes.size());
        fast = true;
    }
    int open(const char*, bool, Fulgor::audioFormatHelp*, int, int, Fulgor::httpRequest*) override { return 0; }
    void close() override {}
    int readAudioBytesUnaligned(unsigned char** data, int offset, int* count, int*) override {
        if (offset < 0 || offset > size) return ReadFailed;
        *data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(bytes.data())) + offset;
        *count = std::min(*count, size - offset);
        return offset + *count >= size ? ReadDataToEnd : ReadData;
    }
    const std::string& bytes;
};

void audioRate(benchmark::State& state, long frames) {
    state.counters["audio_s_per_s"] = benchmark::Counter(static_cast<double>(frames) / SampleRate,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

void decodeWithFulgor(benchmark::State& state, int seconds, Fulgor::SimdLevel level) {
    const std::string& file = testFile(seconds);
    Fulgor::limitSimdLevel(level);
    std::vector<short> out(2 * 1152 * 5);
    long frames = 0;
    for (auto _ : state) {
        MemoryReader reader(file);
        Fulgor::mp3File codec;
        int duration = 0, position = 0;
        unsigned rate = 0, perChunk = 0, endOffset = 0;
        bool buffering = false;
        if (!codec.open(&reader, 0, nullptr, &duration, &rate, &perChunk, &endOffset, false, &buffering)) {
            state.SkipWithError("open failed");
            break;
        }
        (void)codec.seek(0, false, &position);
        frames = 0;
        while (true) {
            unsigned n = 4 * 1152;
            const Fulgor::Decoder_Return r = codec.decode(out.data(), &n);
            frames += n;
            if (r != Fulgor::Decoder_Success) break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Fulgor::limitSimdLevel(Fulgor::SimdLevel::Avx512);
    audioRate(state, frames);
}

void decodeWithMpg123(benchmark::State& state, int seconds, const char* decoderName) {
    const std::string& file = testFile(seconds);
    mpg123_init();
    std::vector<unsigned char> out(1 << 16);
    long frames = 0;
    for (auto _ : state) {
        int error = 0;
        mpg123_handle* handle = mpg123_new(decoderName, &error);
        if (handle == nullptr) {
            state.SkipWithError("mpg123_new failed");
            break;
        }
        mpg123_param(handle, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
        mpg123_format_none(handle);
        mpg123_format(handle, SampleRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(handle);
        size_t done = 0;
        frames = 0;
        int result = mpg123_decode(handle, reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                                   out.data(), out.size(), &done);
        frames += static_cast<long>(done / 4);
        while (result != MPG123_NEED_MORE && result != MPG123_ERR) {
            result = mpg123_decode(handle, nullptr, 0, out.data(), out.size(), &done);
            frames += static_cast<long>(done / 4);
        }
        mpg123_delete(handle);
        benchmark::DoNotOptimize(out.data());
    }
    audioRate(state, frames);
}

std::string lengthName(int seconds) {
    return seconds % 60 == 0 ? "mp3-" + std::to_string(seconds / 60) + "min" : "mp3-" + std::to_string(seconds) + "s";
}

void registerBenchmarks() {
    const Fulgor::SimdLevel best = Fulgor::simdLevel();
    const char* levelNames[] = {"baseline", "avx2", "avx512"};
    for (int level = 0; level < static_cast<int>(best); ++level) {
        const auto simd = static_cast<Fulgor::SimdLevel>(level);
        benchmark::RegisterBenchmark((std::string("ours[") + levelNames[level] + "]/mp3-3min").c_str(),
                                     [simd](benchmark::State& s) { decodeWithFulgor(s, 180, simd); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("peer[mpg123 generic]/mp3-3min",
                                 [](benchmark::State& s) { decodeWithMpg123(s, 180, "generic"); })
        ->Unit(benchmark::kMillisecond);
    for (const int seconds : {30, 180, 900}) {
        const std::string name = lengthName(seconds);
        benchmark::RegisterBenchmark(("ours/" + name).c_str(),
                                     [seconds, best](benchmark::State& s) { decodeWithFulgor(s, seconds, best); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("peer[mpg123]/" + name).c_str(),
                                     [seconds](benchmark::State& s) { decodeWithMpg123(s, seconds, nullptr); })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    return fulgorbench::runWithPeerRatios(argc, argv);
}
