// Hot sample operations against the plain element loop the compiler makes of their
// definition (same flags). The report closes with the loop's time over ours (PeerRatio.h).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "PeerRatio.h"
#include "foundation/SampleOps.h"

namespace {

// Read through a volatile so neither side is specialised for a constant count.
volatile unsigned frameCount = 1024;
// Sizes the buffers, while the volatile above sets the loop counts. Keep it at least as large as
// frameCount, since the loops touch up to 2 * n elements.
const unsigned frames = 1024;

std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // The range goes past full scale on purpose of coverage: about one sample in six lies outside
    // -1 to 1, so the clamp in the float to short case has work to do.
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

std::vector<short> randomShorts(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<short> v(n);
    // Keeps the low 16 bits of each draw, so the whole short range can occur, -32768 included.
    for (auto& x : v) x = short(rng());
    return v;
}

// Plain loops, kept out of line so the comparison is call for call.
[[gnu::noinline]] void plainShortToFloat(const short* in, float* out, unsigned n) {
    // Dividing by 32767 maps 32767 to 1.0, and -32768 lands just below -1.0.
    for (unsigned i = 0; i < n; i++) out[i] = float(in[i]) * (1.0f / 32767.0f);
}
[[gnu::noinline]] void plainFloatToShort(const float* in, short* out, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        float x = in[i];
        // Clamping comes before scaling because a larger product would not fit a short: 1.2
        // becomes 1.0 and then 32767. The cast truncates towards zero, so 0.5 gives 16383, not
        // 16384.
        x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
        out[i] = short(int(x * 32767.0f));
    }
}
// Here n counts frames, so out needs room for 2 * n floats.
[[gnu::noinline]] void plainInterleave(const float* l, const float* r, float* out, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        out[2 * i] = l[i];
        out[2 * i + 1] = r[i];
    }
}
[[gnu::noinline]] void plainDeInterleave(const float* in, float* l, float* r, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
        l[i] = in[2 * i];
        r[i] = in[2 * i + 1];
    }
}
[[gnu::noinline]] float plainPeak(const float* in, unsigned n) {
    // Starting at 0 makes an empty input return 0.
    float p = 0;
    for (unsigned i = 0; i < n; i++) {
        const float a = std::fabs(in[i]);
        if (a > p) p = a;
    }
    return p;
}
[[gnu::noinline]] float plainDot(const float* a, const float* b, unsigned n) {
    float s = 0;
    // Float addition is not associative, so unless the build flags allow reordering, this sum has
    // to be formed one element after another.
    for (unsigned i = 0; i < n; i++) s += a[i] * b[i];
    return s;
}
[[gnu::noinline]] void plainAdd4(const float* a, const float* b, const float* c, const float* d, float* out,
                                 unsigned n) {
    for (unsigned i = 0; i < n; i++) out[i] = ((a[i] + b[i]) + c[i]) + d[i];
}
// Both channels of a frame share one gain. The step is spread over n frames, so the ramp stops one
// step short of end: from 0.2 to 0.9 over 1024 frames it is about 0.00068, and the last frame gets
// about 0.8993. Equal start and end give a step of 0, hence a constant gain.
[[gnu::noinline]] void plainVolume(const float* in, float* out, float start, float end, unsigned n) {
    float g = start;
    const float step = (end - start) / float(n);
    for (unsigned i = 0; i < n; i++, g += step) {
        out[2 * i] = in[2 * i] * g;
        out[2 * i + 1] = in[2 * i + 1] * g;
    }
}

// Each benchmark function builds its own set, and the fixed seeds give both sides of a pair
// identical input. Every array holds 2 * frames elements, enough for interleaved stereo.
struct Buffers {
    std::vector<float> a = randomFloats(2 * frames, 1), b = randomFloats(2 * frames, 2), c = randomFloats(2 * frames, 3),
                       d = randomFloats(2 * frames, 4), out = std::vector<float>(2 * frames);
    std::vector<short> s = randomShorts(2 * frames, 5), s2 = std::vector<short>(2 * frames);
};

// Defines and registers both halves of a pair. The call arguments are pasted into the function
// bodies, so they can use the local names x and n. The volatile is read once, before the timed
// loop, and ClobberMemory keeps the compiler from dropping stores to the buffers. Both registered
// names must end in the same case name to form a pair.
#define FULGOR_BENCH_PAIR(name, oursCall, plainCall)                   \
    void ours_##name(benchmark::State& state) {                        \
        Buffers x;                                                     \
        const unsigned n = frameCount;                                 \
        for (auto _ : state) {                                         \
            oursCall;                                                  \
            benchmark::ClobberMemory();                                \
        }                                                              \
    }                                                                  \
    void plain_##name(benchmark::State& state) {                       \
        Buffers x;                                                     \
        const unsigned n = frameCount;                                 \
        for (auto _ : state) {                                         \
            plainCall;                                                 \
            benchmark::ClobberMemory();                                \
        }                                                              \
    }                                                                  \
    BENCHMARK(ours_##name)->Name("ours/" #name);                       \
    BENCHMARK(plain_##name)->Name("peer[plain loop]/" #name);

// The sizes are passed differently but cover the same work: n with a 2 on one side and 2 * n on
// the other, 2048 samples each. Calls that return a value are wrapped in DoNotOptimize, as an
// unused result could otherwise be optimised away.
FULGOR_BENCH_PAIR(ShortIntToFloat, Fulgor::ShortIntToFloat(x.s.data(), x.out.data(), n, 2),
                  plainShortToFloat(x.s.data(), x.out.data(), 2 * n))
FULGOR_BENCH_PAIR(FloatToShortInt, Fulgor::FloatToShortInt(x.a.data(), x.s2.data(), n, 2),
                  plainFloatToShort(x.a.data(), x.s2.data(), 2 * n))
FULGOR_BENCH_PAIR(Interleave, Fulgor::Interleave(x.a.data(), x.b.data(), x.out.data(), n),
                  plainInterleave(x.a.data(), x.b.data(), x.out.data(), n))
FULGOR_BENCH_PAIR(DeInterleave, Fulgor::DeInterleave(x.a.data(), x.b.data(), x.c.data(), n),
                  plainDeInterleave(x.a.data(), x.b.data(), x.c.data(), n))
FULGOR_BENCH_PAIR(Peak, benchmark::DoNotOptimize(Fulgor::Peak(x.a.data(), 2 * n)),
                  benchmark::DoNotOptimize(plainPeak(x.a.data(), 2 * n)))
FULGOR_BENCH_PAIR(DotProduct, benchmark::DoNotOptimize(Fulgor::DotProduct(x.a.data(), x.b.data(), 2 * n)),
                  benchmark::DoNotOptimize(plainDot(x.a.data(), x.b.data(), 2 * n)))
FULGOR_BENCH_PAIR(Add4, Fulgor::Add4(x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.out.data(), 2 * n),
                  plainAdd4(x.a.data(), x.b.data(), x.c.data(), x.d.data(), x.out.data(), 2 * n))
FULGOR_BENCH_PAIR(VolumeRamp, Fulgor::Volume(x.a.data(), x.out.data(), 0.2f, 0.9f, n),
                  plainVolume(x.a.data(), x.out.data(), 0.2f, 0.9f, n))
FULGOR_BENCH_PAIR(VolumeConstant, Fulgor::Volume(x.a.data(), x.out.data(), 0.5f, 0.5f, n),
                  plainVolume(x.a.data(), x.out.data(), 0.5f, 0.5f, n))

}  // namespace

// The pairs above register themselves during static initialisation, so they are already known when
// main starts.
int main(int argc, char** argv) { return fulgorbench::runWithPeerRatios(argc, argv, 5); }
