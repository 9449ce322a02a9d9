// CPU time per second of playback: the engine player rendering 44.1 kHz stereo from memory in
// 512-frame blocks (read list, resamplers, time stretcher, volume and output), next to
// rubberband's library stretching the same audio in its real-time mode in the same run. At rate 1
// the player passes the audio through; at 1.25 and +300 cents it stretches, which is the share
// rubberband stands for.
// "mp3-file-3min-rate-1": the player playing a 3-minute 128 kbit/s MP3 file to its end, its
// reading threads decoding ahead as a host's would (read-ahead of 2 s, as the node's), with blocks
// rendered as fast as they come (no pacing to real time; after a block that waited for the
// reading threads the rendering thread sleeps 1 ms, so that waiting costs next to nothing): the
// CPU time of the whole process (rendering and both reading threads) per second of audio played,
// against the decoder decoding the same file in-process.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/ProgramMaterial.h"
#include "PeerRatio.h"
#include "ProgramRun.h"
#include "decoder/Decoder.h"
#include "player/AdvancedAudioPlayer.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

// The benchmarks' program material as 30 s of 16-bit stereo.
const std::vector<int16_t>& music() {
    static const std::vector<int16_t> pcm = [] {
        const std::vector<float> x = fulgorbench::programMaterial(kRate, 30);
        std::vector<int16_t> samples(x.size());
        for (size_t i = 0; i < x.size(); ++i) samples[i] = static_cast<int16_t>(std::lrint(16000.0f * x[i]));
        return samples;
    }();
    return pcm;
}

void reportSecondsPerSecond(benchmark::State& state) {
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void player(benchmark::State& state, double rate, int cents) {
    const std::vector<int16_t>& pcm = music();
    Fulgor::AdvancedAudioPlayer p(kRate, 0, 2, 0, 0.501f, 2.0f, false);
    p.openPCM16AudioInMemory(const_cast<int16_t*>(pcm.data()), kRate, static_cast<uint32_t>(pcm.size() / 2));
    std::vector<float> output(2 * kBlock);
    for (int i = 0; i < 4; i++) (void)p.processStereo(output.data(), false, kBlock, 1.0f);  // the open completes
    p.loopOnEOF = true;
    p.playbackRate = rate;
    p.pitchShiftCents = cents;
    p.play();
    for (int i = 0; i < 20; i++) (void)p.processStereo(output.data(), false, kBlock, 1.0f);
    for (auto _ : state) {
        for (int b = 0; b < kSeconds * kRate / kBlock; b++)
            benchmark::DoNotOptimize(p.processStereo(output.data(), false, kBlock, 1.0f));
    }
    reportSecondsPerSecond(state);
}

void rubberband(benchmark::State& state, double rate, int cents) {
    const std::vector<int16_t>& pcm = music();
    std::vector<float> left(kBlock), right(kBlock), outLeft(8 * kBlock), outRight(8 * kBlock);
    for (auto _ : state) {
        RubberBand::RubberBandStretcher stretcher(kRate, 2, RubberBand::RubberBandStretcher::OptionProcessRealTime);
        stretcher.setTimeRatio(1.0 / rate);
        stretcher.setPitchScale(std::pow(2.0, cents / 1200.0));
        // The source that 10 s of playback at this rate consume.
        const size_t frames = static_cast<size_t>(kSeconds * kRate * rate);
        for (size_t pos = 0; pos + kBlock <= frames; pos += kBlock) {
            for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i) {
                left[i] = pcm[2 * (pos + i)] * (1.0f / 32768.0f);
                right[i] = pcm[2 * (pos + i) + 1] * (1.0f / 32768.0f);
            }
            const float* in[2] = {left.data(), right.data()};
            stretcher.process(in, kBlock, false);
            float* out[2] = {outLeft.data(), outRight.data()};
            while (stretcher.available() > 0) {
                const size_t want = std::min<size_t>(static_cast<size_t>(stretcher.available()), outLeft.size());
                benchmark::DoNotOptimize(stretcher.retrieve(out, want));
            }
        }
    }
    reportSecondsPerSecond(state);
}

// A 3-minute MP3 (pink noise and a sweep, 128 kbit/s), made with sox and lame on first use in
// $TMPDIR and kept there.
std::string mp3File() {
    const std::string base = fulgorbench::temporaryFolder() + "/fulgor-bench-player-180s";
    if (access((base + ".mp3").c_str(), R_OK) != 0) {
        const std::string command = "sox -D -n -r 44100 -c 2 -b 16 '" + base + ".wav' synth 180 pinknoise sine 220-3520 "
                                    "gain -6 2>/dev/null && lame --quiet -b 128 '" + base + ".wav' '" + base + ".mp3'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not make %s.mp3\n", base.c_str());
        std::remove((base + ".wav").c_str());
    }
    return base + ".mp3";
}

// Times the whole process's CPU per second of audio (one iteration: one pass over the file).
template <typename Pass>
void cpuPerAudioSecond(benchmark::State& state, Pass pass) {
    for (auto _ : state) {
        const double before = fulgorbench::processCpuSeconds();
        const double audioSeconds = pass();
        if (!(audioSeconds > 0)) return state.SkipWithError("nothing played");
        state.SetIterationTime((fulgorbench::processCpuSeconds() - before) / audioSeconds);
    }
}

void playFile(benchmark::State& state) {
    const std::string path = mp3File();
    cpuPerAudioSecond(state, [&] {
        Fulgor::AdvancedAudioPlayer p(kRate, 0, 2, 0, 0.501f, 2.0f, false);
        std::vector<float> output(2 * kBlock);
        p.open(path.c_str());
        const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        while (p.getLatestEvent() != 10) {  // opened
            (void)p.processStereo(output.data(), false, kBlock, 1.0f);
            idle();
        }
        const double duration = p.getDurationMs();
        p.play();
        // A block that did not move the position waited for the reading threads.
        for (double position = -1; !p.eofRecently();) {
            benchmark::DoNotOptimize(p.processStereo(output.data(), false, kBlock, 1.0f));
            if (p.getPositionMs() == position) idle();
            position = p.getPositionMs();
        }
        return duration / 1000.0;
    });
}

void decodeFile(benchmark::State& state) {
    const std::string path = mp3File();
    cpuPerAudioSecond(state, [&] {
        Fulgor::Decoder decoder;
        if (decoder.open(path.c_str()) != 0) return 0.0;
        std::vector<short> pcm(2 * (4096 + decoder.getFramesPerChunk()));
        int64_t frames = 0;
        for (int got; (got = decoder.decodeAudio(pcm.data(), 4096)) > 0;) frames += got;
        return double(frames) / decoder.getSamplerate();
    });
}

BENCHMARK(playFile)->Name("ours/mp3-file-3min-rate-1")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeFile)->Name("peer[decoder]/mp3-file-3min-rate-1")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(player, ours/rate_1, 1.0, 0)->Name("ours/rate_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/rate_1, 1.0, 0)->Name("peer[rubberband]/rate_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player, ours/rate_1_25, 1.25, 0)->Name("ours/rate_1_25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/rate_1_25, 1.25, 0)->Name("peer[rubberband]/rate_1_25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player, ours/pitch_plus_300, 1.0, 300)->Name("ours/pitch_plus_300")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/pitch_plus_300, 1.0, 300)->Name("peer[rubberband]/pitch_plus_300")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv); }
