// CPU time per 10 ms block (480 frames at 48 kHz, mono) of the echo canceller next to speexdsp's
// canceller with the same filter length and block size, measured in the same run; and of the
// vocal pitch corrector (mono and stereo) and its pitch detector alone. The echo path is a
// short decaying response, so the filters adapt throughout as they would in a call.
#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "PeerRatio.h"
#include "voice/AEC.h"
#include "voice/AutomaticVocalPitchCorrection.h"
#include "voice/PitchDetector.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;
constexpr int kBlocks = 200;  // 2 s of audio, cycled

struct Room {
    std::vector<float> reference, microphone;
    std::vector<spx_int16_t> reference16, microphone16;
};

const Room& room() {
    static const Room r = [] {
        Room made;
        const size_t n = size_t(kBlock) * kBlocks;
        made.reference.resize(n);
        uint32_t seed = 7;
        for (float& v : made.reference) {
            seed = seed * 1664525u + 1013904223u;
            v = (float(seed >> 8) / 8388608.0f - 1.0f) * 0.2f;
        }
        made.microphone.assign(n, 0.0f);
        for (size_t t = 0; t < n; ++t)
            for (size_t k = 0; k < 240 && k <= t; k += 7)
                made.microphone[t] += made.reference[t - k] * 0.3f * std::exp(-float(k) / 60.0f);
        for (size_t t = 0; t < n; ++t) {
            made.reference16.push_back(spx_int16_t(std::lrint(made.reference[t] * 32767.0f)));
            made.microphone16.push_back(spx_int16_t(std::lrint(made.microphone[t] * 32767.0f)));
        }
        return made;
    }();
    return r;
}

int taps(int distance) { return 512 << distance; }  // ours at 48 kHz

void oursAec(benchmark::State& state) {
    const Room& r = room();
    Fulgor::AEC aec;
    aec.distance = int(state.range(0));
    std::vector<float> out(kBlock);
    size_t block = 0;
    for (auto _ : state) {
        const size_t at = (block++ % kBlocks) * kBlock;
        aec.process(r.reference.data() + at, r.microphone.data() + at, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["taps"] = taps(int(state.range(0)));
}

void speexAec(benchmark::State& state) {
    const Room& r = room();
    SpeexEchoState* echo = speex_echo_state_init(kBlock, taps(int(state.range(0))));
    int rate = kRate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    std::vector<spx_int16_t> out(kBlock);
    size_t block = 0;
    for (auto _ : state) {
        const size_t at = (block++ % kBlocks) * kBlock;
        speex_echo_cancellation(echo, r.microphone16.data() + at, r.reference16.data() + at, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    speex_echo_state_destroy(echo);
    state.counters["taps"] = taps(int(state.range(0)));
}

// A voice-like input: a vowel at 452 Hz with some vibrato, so the corrector works all the time.
std::vector<float> voice(int channels) {
    std::vector<float> x(size_t(kBlock) * kBlocks * size_t(channels));
    double phase = 0.0;
    for (size_t i = 0; i < x.size() / size_t(channels); ++i) {
        phase += 452.0 * std::exp2(0.3 * std::sin(double(i) * 2e-4) / 12.0) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2.0 * M_PI * h * phase) / h;
        for (int c = 0; c < channels; ++c) x[i * size_t(channels) + size_t(c)] = float(0.2 * v);
    }
    return x;
}

void oursCorrector(benchmark::State& state) {
    const int channels = int(state.range(0));
    const std::vector<float> x = voice(channels);
    std::vector<float> out(size_t(kBlock) * size_t(channels));
    Fulgor::AutomaticVocalPitchCorrection tuner;
    tuner.scale = 1;
    size_t block = 0;
    for (auto _ : state) {
        const size_t at = (block++ % kBlocks) * kBlock * size_t(channels);
        tuner.process(x.data() + at, out.data(), channels == 2, kBlock);
        benchmark::DoNotOptimize(out.data());
    }
}

void oursDetector(benchmark::State& state) {
    const std::vector<float> x = voice(1);
    Fulgor::pitchd detector;
    Fulgor::init(&detector, kRate);
    size_t block = 0;
    for (auto _ : state) {
        const size_t at = (block++ % kBlocks) * kBlock;
        for (int chunk = 0; chunk < kBlock; chunk += 120) {
            Fulgor::analyze(&detector, x.data() + at + size_t(chunk), 120);
            benchmark::DoNotOptimize(Fulgor::getperiod(&detector));
        }
    }
}

}  // namespace

// One case per distance: 512, 1024, 2048 and 4096 taps at 48 kHz.
BENCHMARK(oursAec)->Name("ours/aec_10ms_block")->DenseRange(0, 3);
BENCHMARK(speexAec)->Name("peer[speexdsp]/aec_10ms_block")->DenseRange(0, 3);
BENCHMARK(oursCorrector)->Name("ours/pitch_correction_10ms_block")->Arg(1)->Arg(2);
BENCHMARK(oursDetector)->Name("ours/pitch_detector_10ms_block");

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
