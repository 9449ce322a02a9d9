// Decoding a 3-minute 128 kbit/s stereo MP3 from memory: the codec against libmpg123 (its
// generic C decoder and its default, the fastest one for this machine) in the same run.
// The file is made with sox and lame on first use (in $TMPDIR).
// The two decoders are close, so one run of each is at the mercy of machine noise: by default
// every benchmark runs 8 times in random interleaving, only the aggregates are shown, and the
// ratio of the medians closes the report. Flags given on the command line override these.
#include <benchmark/benchmark.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "io/audioDataProvider.h"
#include "decoder/mp3/mp3File.h"

namespace {

const std::string& testFile() {
    static const std::string bytes = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fulgor-bench-180s-128k.mp3";
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            const std::string cmd =
                "sox -n -r 44100 -c 2 -t wav - synth 180 pinknoise sine 220-3520 tremolo 3 60 gain -6 2>/dev/null | "
                "lame --quiet -b 128 - '" + path + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
        }
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return bytes;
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

void BM_FulgorMp3(benchmark::State& state) {
    const std::string& file = testFile();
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
            return;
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
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void decodeWithMpg123(benchmark::State& state, const char* decoderName) {
    const std::string& file = testFile();
    mpg123_init();
    std::vector<unsigned char> out(1 << 16);
    long frames = 0;
    for (auto _ : state) {
        int error = 0;
        mpg123_handle* handle = mpg123_new(decoderName, &error);
        if (handle == nullptr) {
            state.SkipWithError("mpg123_new failed");
            return;
        }
        mpg123_param(handle, MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
        mpg123_format_none(handle);
        mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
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
    state.counters["audio_s_per_s"] =
        benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Mpg123Generic(benchmark::State& state) { decodeWithMpg123(state, "generic"); }
void BM_Mpg123Default(benchmark::State& state) { decodeWithMpg123(state, nullptr); }

// The console report, then the median of each benchmark relative to mpg123's generic decoder.
class MedianRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that piped reports stay plain text.
    MedianRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto peer = medians.find("BM_Mpg123Generic");
        if (peer == medians.end()) return;
        for (const auto& [name, time] : medians)
            std::printf("%-20s median time = %.3f x BM_Mpg123Generic's (below 1: faster)\n", name.c_str(),
                        time / peer->second);
    }

private:
    std::map<std::string, double> medians;
};

}  // namespace

BENCHMARK(BM_FulgorMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Generic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Default)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The defaults go first, so that the same flags given by the caller win.
    std::vector<std::string> defaults = {"--benchmark_repetitions=8", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_report_aggregates_only=true"};
    std::vector<char*> args = {argv[0]};
    for (std::string& flag : defaults) args.push_back(flag.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    MedianRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
