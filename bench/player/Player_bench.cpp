// CPU time per second of playback: the engine player rendering 44.1 kHz stereo from memory in
// 512-frame blocks (read list, resamplers, time stretcher, volume and output), next to
// rubberband's library stretching the same audio in its real-time mode in the same run. At rate 1
// the player passes the audio through; at 1.25 and +300 cents it stretches, which is the share
// rubberband stands for.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "../support/ProgramMaterial.h"
#include "PeerRatio.h"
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

BENCHMARK_CAPTURE(player, ours/rate_1, 1.0, 0)->Name("ours/rate_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/rate_1, 1.0, 0)->Name("peer[rubberband]/rate_1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player, ours/rate_1_25, 1.25, 0)->Name("ours/rate_1_25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/rate_1_25, 1.25, 0)->Name("peer[rubberband]/rate_1_25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(player, ours/pitch_plus_300, 1.0, 300)->Name("ours/pitch_plus_300")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, peer/pitch_plus_300, 1.0, 300)->Name("peer[rubberband]/pitch_plus_300")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv); }
