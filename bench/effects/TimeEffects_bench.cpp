// Delay line, echo and reverb: one 512-frame interleaved stereo block per iteration, in place,
// on steady noise, with each effect on and in its steady state. No peer runs the same
// algorithms, so the report shows our times only.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "PeerRatio.h"
#include "effects/Delay.h"
#include "effects/Echo.h"
#include "effects/Reverb.h"

namespace {

constexpr unsigned int BlockFrames = 512;

std::vector<float> noiseBlock() {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> v(2 * BlockFrames);
    for (auto& x : v) x = u(random);
    return v;
}

template <typename Effect>
void runEffect(benchmark::State& state, Effect& effect) {
    const auto source = noiseBlock();
    std::vector<float> block = source;
    for (int i = 0; i < 200; ++i) effect.process(block.data(), block.data(), BlockFrames); // settle
    for (auto _ : state) {
        block = source;
        effect.process(block.data(), block.data(), BlockFrames);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * BlockFrames);
}

void DelayLine(benchmark::State& state) {
    Fulgor::Delay delay(5000, 48000, 48000, 44100);
    delay.delayMs = 250.0f;
    auto block = noiseBlock();
    for (auto _ : state) benchmark::DoNotOptimize(delay.process(block.data(), int(BlockFrames)));
    state.SetItemsProcessed(state.iterations() * BlockFrames);
}

void EchoBlock(benchmark::State& state) {
    Fulgor::Echo echo(44100, 48000);
    echo.enabled = true;
    runEffect(state, echo);
}

void ReverbBlock(benchmark::State& state) {
    Fulgor::Reverb reverb(44100, 48000);
    reverb.enabled = true;
    reverb.predelayMs = 20.0f;
    reverb.lowCutHz = static_cast<float>(state.range(0));
    runEffect(state, reverb);
}

} // namespace

BENCHMARK(DelayLine)->Name("ours/delay-line");
BENCHMARK(EchoBlock)->Name("ours/echo");
BENCHMARK(ReverbBlock)->Name("ours/reverb")->Arg(0)->Arg(150); // without and with the low cut

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
