// FFTComplex and FFTReal against FFTW's single-precision transforms with estimate plans, at 256,
// 1024 and 4096 points: the complex transform against FFTW's split-array plan and its usual
// interleaved one, the real transform against its real-to-complex plan. The report closes with
// FFTW's time over ours (PeerRatio.h).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <random>
#include <vector>

#include "PeerRatio.h"
#include "foundation/FFT.h"

namespace {

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

int log2Of(long n) {
    int l = 0;
    while ((1L << l) < n) l++;
    return l;
}

// Every iteration first restores the input (repeated in-place transforms would overflow);
// the peer does the same copy so the ratio stays fair.
void oursComplex(benchmark::State& state) {
    const long n = state.range(0);
    const auto re0 = randomFloats(size_t(n), 1), im0 = randomFloats(size_t(n), 2);
    auto re = re0, im = im0;
    const int logSize = log2Of(n);
    for (auto _ : state) {
        std::copy(re0.begin(), re0.end(), re.begin());
        std::copy(im0.begin(), im0.end(), im.begin());
        Fulgor::FFTComplex(re.data(), im.data(), logSize, true);
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}

void peerComplex(benchmark::State& state) {
    const long n = state.range(0);
    float* re = fftwf_alloc_real(size_t(n));
    float* im = fftwf_alloc_real(size_t(n));
    fftwf_iodim dim{int(n), 1, 1};
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, re, im, re, im, FFTW_ESTIMATE);
    const auto re0 = randomFloats(size_t(n), 1), im0 = randomFloats(size_t(n), 2);
    for (auto _ : state) {
        std::copy(re0.begin(), re0.end(), re);
        std::copy(im0.begin(), im0.end(), im);
        fftwf_execute_split_dft(plan, re, im, re, im);
        benchmark::DoNotOptimize(re);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(re);
    fftwf_free(im);
}

// FFTW's usual interleaved complex layout, which its estimate plans serve best.
void peerComplexInterleaved(benchmark::State& state) {
    const long n = state.range(0);
    fftwf_complex* data = fftwf_alloc_complex(size_t(n));
    fftwf_plan plan = fftwf_plan_dft_1d(int(n), data, data, FFTW_FORWARD, FFTW_ESTIMATE);
    const auto re0 = randomFloats(size_t(n), 1), im0 = randomFloats(size_t(n), 2);
    for (auto _ : state) {
        for (long i = 0; i < n; i++) {
            data[i][0] = re0[size_t(i)];
            data[i][1] = im0[size_t(i)];
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}

// Forward real transform of n samples (our packing: two arrays of n/2).
void oursReal(benchmark::State& state) {
    const long n = state.range(0);
    const auto first0 = randomFloats(size_t(n / 2), 3), second0 = randomFloats(size_t(n / 2), 4);
    auto first = first0, second = second0;
    const int logSize = log2Of(n);
    for (auto _ : state) {
        std::copy(first0.begin(), first0.end(), first.begin());
        std::copy(second0.begin(), second0.end(), second.begin());
        Fulgor::FFTReal(first.data(), second.data(), logSize, true);
        benchmark::DoNotOptimize(first.data());
        benchmark::ClobberMemory();
    }
}

void peerReal(benchmark::State& state) {
    const long n = state.range(0);
    float* in = fftwf_alloc_real(size_t(n));
    fftwf_complex* out = fftwf_alloc_complex(size_t(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    const auto x = randomFloats(size_t(n), 3);
    for (auto _ : state) {
        std::copy(x.begin(), x.end(), in);
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

// Polar forward (FFTReal plus magnitude and fast angle), no peer: for scale.
void oursPolar(benchmark::State& state) {
    const long n = state.range(0);
    const auto first0 = randomFloats(size_t(n / 2), 3), second0 = randomFloats(size_t(n / 2), 4);
    auto first = first0, second = second0;
    const int logSize = log2Of(n);
    for (auto _ : state) {
        std::copy(first0.begin(), first0.end(), first.begin());
        std::copy(second0.begin(), second0.end(), second.begin());
        Fulgor::PolarFFT(first.data(), second.data(), logSize, true, 0.0f);
        benchmark::DoNotOptimize(first.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(oursComplex)->Name("ours/complex")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(peerComplex)->Name("peer[fftw split]/complex")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(peerComplexInterleaved)->Name("peer[fftw interleaved]/complex")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(oursReal)->Name("ours/real")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(peerReal)->Name("peer[fftw r2c]/real")->Arg(256)->Arg(1024)->Arg(4096);
BENCHMARK(oursPolar)->Name("ours/polar")->Arg(1024);

int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
