// Every effect engine per 512-frame stereo block, switched on and past its start block. The
// filter is measured beside a plain direct-form-I biquad loop over the same block (the
// baseline its four-frame block form has to beat), with a coefficient change every block
// (the crossfade path), and near 0 Hz, where it runs the recurrence in double precision (beside
// the same plain loop in double). The report closes with the plain loops' times over the
// filter's (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "PeerRatio.h"
#include "effects/Bitcrusher.h"
#include "effects/Compressor.h"
#include "effects/Compressor2.h"
#include "effects/Filter.h"
#include "effects/Flanger.h"
#include "effects/Gate.h"
#include "effects/GuitarDistortion.h"
#include "effects/Limiter.h"
#include "effects/Roll.h"
#include "effects/ThreeBandEQ.h"
#include "effects/Whoosh.h"

namespace {

// Pushes the same stereo block through an effect once per iteration and reports frames per second.
// Most benchmarks only construct an effect, set its parameters and hand it to runEffect, which
// switches it on, processes one untimed block and then runs the timed loop. The changing filter
// and the plain biquad have loops of their own, because one alters a parameter between blocks and
// the other has no effect object. Effect state carries over between iterations while the input
// stays the same.
constexpr unsigned int Frames = 512;

// Interleaved stereo with a different sine in each channel, about 218 Hz at level 0.5 on the left
// and 119 Hz at 0.4 on the right when played at 44100 Hz. The channels differ, so neither can
// stand for both.
std::vector<float> signal() {
    std::vector<float> block(Frames * 2);
    for (unsigned int i = 0; i < Frames; ++i) {
        block[2 * i] = 0.5f * std::sin(0.031f * float(i));
        block[2 * i + 1] = 0.4f * std::sin(0.017f * float(i));
    }
    return block;
}

// Works with any type that has an enabled flag and a process call taking input, output and a frame
// count. The output is a separate buffer, so the input is not overwritten by results from one
// iteration to the next.
template <typename Effect>
void runEffect(benchmark::State& state, Effect& effect) {
    const auto input = signal();
    std::vector<float> output(input.size());
    effect.enabled = true;
    // This untimed call takes the block in which the effect switches on, so that the loop measures
    // steady running only.
    effect.process(const_cast<float*>(input.data()), output.data(), Frames);
    for (auto _ : state) {
        effect.process(const_cast<float*>(input.data()), output.data(), Frames);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

void BM_Filter(benchmark::State& state) {
    Fulgor::Filter filter(Fulgor::Filter::Parametric, 44100);
    runEffect(state, filter);
}

void BM_FilterNearZeroHz(benchmark::State& state) {
    Fulgor::Filter filter(Fulgor::Filter::Resonant_Highpass, 44100);
    filter.frequency = 5.0f;
    runEffect(state, filter);
}

void BM_FilterWithChangeEveryBlock(benchmark::State& state) {
    Fulgor::Filter filter(Fulgor::Filter::Resonant_Lowpass, 44100);
    const auto input = signal();
    std::vector<float> output(input.size());
    filter.enabled = true;
    float frequency = 1000;
    for (auto _ : state) {
        // Moves up 1 Hz per block from 1001 to 5001, then returns to 1000. Consecutive blocks
        // therefore never share a frequency, and each call sees a change.
        frequency = frequency > 5000 ? 1000 : frequency + 1;
        filter.frequency = frequency;
        filter.process(const_cast<float*>(input.data()), output.data(), Frames);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

// The baselines: the plain recurrence, frame by frame, with the same coefficients' shape, in
// float (for the block form) and in double (for the double-precision path).
template <typename Sample>
void BM_PlainBiquadLoop(benchmark::State& state) {
    const auto input = signal();
    std::vector<float> output(input.size());
    // The feedback terms are added below, so a1 and a2 have the opposite sign to the common form
    // that subtracts them. With 1.9 and -0.95 the poles have magnitude sqrt(0.95), about 0.975;
    // below 1, the recurrence stays stable however many iterations run.
    const Sample b0 = Sample(1.1), b1 = Sample(-1.9), b2 = Sample(0.85), a1 = Sample(1.9), a2 = Sample(-0.95);
    Sample h[2][4] = {};
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) {
            // The two past inputs and outputs of the channel are copied to locals for the inner
            // loop and stored back after it, so the next block continues where this one ended.
            Sample x1 = h[c][0], x2 = h[c][1], y1 = h[c][2], y2 = h[c][3];
            for (unsigned int i = 0; i < Frames; ++i) {
                const auto x = static_cast<Sample>(input[2 * i + c]);
                const Sample y = b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
                output[2 * i + c] = static_cast<float>(y);
                // The older value has to move first; assigning x1 before x2 would lose the
                // previous input. The same holds for y2 and y1.
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
            }
            h[c][0] = x1; h[c][1] = x2; h[c][2] = y1; h[c][3] = y2;
        }
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * Frames);
}

void BM_ThreeBandEQ(benchmark::State& state) {
    Fulgor::ThreeBandEQ eq(44100);
    eq.low = 1.5f;
    eq.mid = 0.7f;
    eq.high = 2.0f;
    runEffect(state, eq);
}

void BM_Compressor(benchmark::State& state) {
    Fulgor::Compressor c(44100);
    // -20 dB is an amplitude of 0.1, well under the signal's peaks of 0.5 and 0.4, so the input
    // goes over the threshold.
    c.thresholdDb = -20.0f;
    runEffect(state, c);
}

void BM_Compressor2(benchmark::State& state) {
    Fulgor::Compressor2 c(44100);
    runEffect(state, c);
}

void BM_Limiter(benchmark::State& state) {
    Fulgor::Limiter l(44100);
    l.thresholdDb = -6.0f;
    runEffect(state, l);
}

void BM_Flanger(benchmark::State& state) {
    Fulgor::Flanger f(44100);
    f.stereo = true;
    runEffect(state, f);
}

void BM_Gate(benchmark::State& state) {
    Fulgor::Gate g(44100);
    g.bpm = 128.0f;
    runEffect(state, g);
}

void BM_Roll(benchmark::State& state) {
    Fulgor::Roll r(44100, 48000);
    r.bpm = 128.0f;
    runEffect(state, r);
}

void BM_Whoosh(benchmark::State& state) {
    Fulgor::Whoosh w(44100);
    runEffect(state, w);
}

void BM_Bitcrusher(benchmark::State& state) {
    Fulgor::Bitcrusher b(44100);
    runEffect(state, b);
}

void BM_GuitarDistortion(benchmark::State& state) {
    Fulgor::GuitarDistortion g(44100);
    g.distortion0 = true;
    g.distortion1 = true;
    g.marshall = true;
    g.drive = 0.4f;
    runEffect(state, g);
}

} // namespace

BENCHMARK(BM_Filter)->Name("ours/filter");
BENCHMARK(BM_FilterWithChangeEveryBlock)->Name("ours/filter-changing");
// The text after the slash is the same as for our filter, and likewise for the double variant near
// 0 Hz. The other effects have no peer entry.
BENCHMARK(BM_PlainBiquadLoop<float>)->Name("peer[plain biquad loop]/filter");
BENCHMARK(BM_FilterNearZeroHz)->Name("ours/filter-near-0-hz");
BENCHMARK(BM_PlainBiquadLoop<double>)->Name("peer[plain biquad loop, double]/filter-near-0-hz");
BENCHMARK(BM_ThreeBandEQ)->Name("ours/three-band-eq");
BENCHMARK(BM_Compressor)->Name("ours/compressor");
BENCHMARK(BM_Compressor2)->Name("ours/compressor2");
BENCHMARK(BM_Limiter)->Name("ours/limiter");
BENCHMARK(BM_Flanger)->Name("ours/flanger");
BENCHMARK(BM_Gate)->Name("ours/gate");
BENCHMARK(BM_Roll)->Name("ours/roll");
BENCHMARK(BM_Whoosh)->Name("ours/whoosh");
BENCHMARK(BM_Bitcrusher)->Name("ours/bitcrusher");
BENCHMARK(BM_GuitarDistortion)->Name("ours/guitar-distortion");

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
