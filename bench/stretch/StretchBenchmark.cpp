// CPU time per second of 44.1 kHz stereo audio: our stretcher next to rubberband's library in the
// same run, at rates 0.8 and 1.25 and at +300 cents. Rubberband runs its real-time mode with its default
// (R2) engine, the setting closest to ours: a phase vocoder with transient handling, processing
// small blocks as they arrive. The report closes with rubberband's time over ours (PeerRatio.h).
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <vector>

#include "../support/ProgramMaterial.h"
#include "PeerRatio.h"
#include "stretch/TimeStretching.h"

namespace {

// Feeds the same interleaved stereo signal in 512-frame blocks to two time stretchers, each timed
// in its own benchmark function. The signal is built once, before the first timed loop, and shared
// by the cases. Every iteration creates a new stretcher, so setup is part of the time and no state
// carries over; it then alternates between feeding a block and taking out what is ready. Neither
// side flushes at the end, so audio still held inside is dropped with the stretcher.
constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

const std::vector<float>& music() {
    static const std::vector<float> signal = fulgorbench::programMaterial(kRate, kSeconds);
    return signal;
}

void ours(benchmark::State& state, float rate, int cents) {
    const std::vector<float>& input = music();
    std::vector<float> output(2 * 4 * kBlock);
    for (auto _ : state) {
        Fulgor::TimeStretching stretcher(kRate, 0.5f);
        stretcher.rate = rate;
        stretcher.pitchShiftCents = cents;
        // `pos` counts stereo frames, hence the factor 2 into the samples. Only whole blocks are
        // fed: 441000 frames would make 861 blocks and leave out the last 168 frames.
        for (size_t pos = 0; pos + kBlock <= input.size() / 2; pos += kBlock) {
            stretcher.addInput(input.data() + 2 * pos, kBlock);
            // `output` has room for 4 * 512 = 2048 stereo frames; a larger backlog is taken in
            // part and the rest waits for the next block.
            const int ready = std::min(stretcher.getOutputLengthFrames(), 4 * kBlock);
            if (ready > 0) benchmark::DoNotOptimize(stretcher.getOutput(output.data(), ready));
        }
    }
    // Rate and invert together give time divided by audio seconds: 100 iterations stand for 1000
    // s, so 2 s of CPU time shows as 0.002. The seconds are those of the input, whatever the rate.
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void rubberband(benchmark::State& state, float rate, int cents) {
    const std::vector<float>& input = music();
    std::vector<float> left(kBlock), right(kBlock), outLeft(8 * kBlock), outRight(8 * kBlock);
    for (auto _ : state) {
        RubberBand::RubberBandStretcher stretcher(kRate, 2, RubberBand::RubberBandStretcher::OptionProcessRealTime);
        // Rubberband's ratio is output length over input length, the inverse of a playback rate:
        // 0.8 becomes about 1.25.
        stretcher.setTimeRatio(1.0 / static_cast<double>(rate));
        // 300 cents give 2^(300/1200), a frequency factor of about 1.189.
        stretcher.setPitchScale(std::pow(2.0, cents / 1200.0));
        for (size_t pos = 0; pos + kBlock <= input.size() / 2; pos += kBlock) {
            // Rubberband takes one array per channel, so the interleaved block is split first,
            // inside the timed loop.
            for (int i = 0; i < kBlock; ++i) {
                left[static_cast<size_t>(i)] = input[2 * (pos + static_cast<size_t>(i))];
                right[static_cast<size_t>(i)] = input[2 * (pos + static_cast<size_t>(i)) + 1];
            }
            const float* in[2] = {left.data(), right.data()};
            stretcher.process(in, kBlock, false);
            float* out[2] = {outLeft.data(), outRight.data()};
            // Emptied completely after each block, in pieces of at most 4096 frames, the size of
            // the output arrays.
            while (stretcher.available() > 0) {
                const size_t got = stretcher.retrieve(out, std::min<size_t>(static_cast<size_t>(stretcher.available()), outLeft.size()));
                benchmark::DoNotOptimize(got);
            }
        }
    }
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(ours, rate_0_8, 0.8f, 0)->Name("ours/rate-0.8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, rate_0_8, 0.8f, 0)->Name("peer[rubberband]/rate-0.8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rate_1_25, 1.25f, 0)->Name("ours/rate-1.25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, rate_1_25, 1.25f, 0)->Name("peer[rubberband]/rate-1.25")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, pitch_plus_300, 1.0f, 300)->Name("ours/pitch+300")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(rubberband, pitch_plus_300, 1.0f, 300)
    ->Name("peer[rubberband]/pitch+300")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
