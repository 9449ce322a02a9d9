// FulgorResampler (float or 16-bit stereo, 44.1 kHz to 48 kHz, linear interpolation through the C
// interface) against libsamplerate's linear converter on the same blocks of 4096 frames.
// The ratio table at the end is our time over libsamplerate's.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cmath>
#include <vector>

#include "PeerRatio.h"
#include "capi/FulgorResampler.h"

namespace {

// Times one conversion call per iteration on the same 4096-frame stereo block. The signal is built
// once before the loop, as float or 16-bit samples, and then goes through either our resampler or
// LinearConverter into a buffer allocated beforehand, so neither setup step is timed. Each
// benchmark keeps one converter object for its whole loop, so whatever state it holds runs on from
// block to block. Both sides count input frames as items, which keeps their rates comparable.
constexpr unsigned kFrames = 4096, kFrom = 44100, kTo = 48000;
// Counted in frames, not samples: 4096 * 48000 / 44100 is 4458 after integer division, and 16
// spare frames make it 4474. The product, 196608000, fits in 32 bits; much larger blocks or rates
// would wrap.
constexpr unsigned kOutputCapacity = kFrames * kTo / kFrom + 16;

std::vector<float> stereoSignal() {
    std::vector<float> v(2 * kFrames);
    for (unsigned i = 0; i < kFrames; ++i) {
        v[2 * i] = 0.5f * std::sin(0.031f * float(i));
        v[2 * i + 1] = 0.4f * std::sin(0.047f * float(i));
    }
    return v;
}

std::vector<short> toShorts(const std::vector<float>& v) {
    std::vector<short> s(v.size());
    // The cast truncates toward zero, so 0.5 becomes 16383.5 and then 16383. Samples must stay
    // within -1 to 1 to fit a short.
    for (size_t i = 0; i < v.size(); ++i) s[i] = short(v[i] * 32767.0f);
    return s;
}

template <typename Sample>
std::vector<Sample> input();
template <>
std::vector<float> input<float>() { return stereoSignal(); }
template <>
std::vector<short> input<short>() { return toShorts(stereoSignal()); }

template <typename Sample>
void ours(benchmark::State& state) {
    auto samples = input<Sample>();
    std::vector<float> output(2 * kOutputCapacity);
    tonweave::extensions::fulgor::FulgorResampler resampler;
    for (auto _ : state) {
        benchmark::DoNotOptimize(resampler.process(samples.data(), output.data(), kFrom, kTo, kFrames, 2));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// libsamplerate's streaming converter, fed like ours one block per call.
struct LinearConverter {
    LinearConverter() {
        int error = 0;
        state = src_new(SRC_LINEAR, 2, &error);
    }
    ~LinearConverter() { src_delete(state); }
    long convert(const float* input, float* output) {
        SRC_DATA data{};
        data.data_in = input;
        data.data_out = output;
        data.input_frames = kFrames;
        data.output_frames = kOutputCapacity;
        // libsamplerate takes the output rate over the input rate, here about 1.088. The zeroed
        // SRC_DATA leaves end_of_input at 0, so the stream stays open between calls.
        data.src_ratio = double(kTo) / double(kFrom);
        src_process(state, &data);
        return data.output_frames_gen;
    }
    SRC_STATE* state;
};

void peerFloat(benchmark::State& state) {
    const auto input = stereoSignal();
    std::vector<float> output(2 * kOutputCapacity);
    LinearConverter converter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(converter.convert(input.data(), output.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The peer converts 16-bit input to float first, as ours does internally.
void peerShort(benchmark::State& state) {
    const auto input = toShorts(stereoSignal());
    std::vector<float> floats(2 * kFrames), output(2 * kOutputCapacity);
    LinearConverter converter;
    for (auto _ : state) {
        // Inside the loop so that the conversion is timed too. The length counts samples of both
        // channels, 8192, not frames.
        src_short_to_float_array(input.data(), floats.data(), int(floats.size()));
        benchmark::DoNotOptimize(converter.convert(floats.data(), output.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

BENCHMARK(ours<float>)->Name("ours/float_stereo_44100_to_48000");
BENCHMARK(peerFloat)->Name("peer[libsamplerate]/float_stereo_44100_to_48000");
BENCHMARK(ours<short>)->Name("ours/int16_stereo_44100_to_48000");
BENCHMARK(peerShort)->Name("peer[libsamplerate]/int16_stereo_44100_to_48000");

}  // namespace

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv); }
