#include "analysis/BandpassFilterbank.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <new>

#include "analysis/AlignedArray.h"
#include "foundation/SampleOps.h"

namespace Fulgor {

namespace {

// Floats per group block: b0, b2, a1, a2, the two states (S and the last b0 x, see filterGroups)
// and the last output, 4 lanes each. b2 is kept for the record; the recurrence uses it as -b0.
constexpr unsigned kGroupFloats = 28;
enum GroupVector : unsigned { kB0 = 0, kB2 = 4, kA1 = 8, kA2 = 12, kState = 16, kState2 = 20, kOutput = 24 };
// Frames of mid signal formed at a time (the bank's only scratch).
constexpr unsigned kSliceFrames = 1024;
// State magnitudes below this are flushed to 0 after each slice: far below anything audible,
// far above the denormal range.
constexpr float kFlushBelow = 1e-30f;

}  // namespace

struct bandpassFilterbankInternals {
    bandpassFilterbankInternals(unsigned groupCount, unsigned setCount)
        : filters(std::size_t(setCount) * groupCount * kGroupFloats),
          widths(std::size_t(setCount) * groupCount * 4),
          frequencies(std::size_t(setCount) * groupCount * 4),
          bands(std::size_t(groupCount) * 4),
          mid(kSliceFrames),
          groups(groupCount),
          sets(setCount) {}

    analysis::AlignedArray<float> filters;      // sets x groups x kGroupFloats
    analysis::AlignedArray<float> widths;       // octaves, sets x groups x 4
    analysis::AlignedArray<float> frequencies;  // Hz, sets x groups x 4
    analysis::AlignedArray<float> bands;        // groups x 4
    analysis::AlignedArray<float> mid;          // the current slice's left + right
    float peakVolume = 0.0f;
    float sumVolume = 0.0f;
    uint64_t sampleCount = 0;
    unsigned groups;
    unsigned sets;
    unsigned coefficientRate = 0;
};

namespace {

float finiteOrZero(double value) { return std::isfinite(value) ? float(value) : 0.0f; }

// The audio equaliser cookbook's band-pass with 0 dB peak gain, at half gain since the input is
// left + right, with the feedback signs folded in: y = b0 x + b2 x[-2] + a1 y[-1] + a2 y[-2].
void designBand(float* block, unsigned lane, double frequency, double octaves, double rate) {
    const double omega = 2.0 * M_PI * frequency / rate;
    const double alpha = std::sin(omega) * std::sinh(M_LN2 / 2.0 * octaves * omega / std::sin(omega));
    const double b0 = alpha / (2.0 * (1.0 + alpha));
    block[kB0 + lane] = finiteOrZero(b0);
    block[kB2 + lane] = finiteOrZero(-b0);
    block[kA1 + lane] = finiteOrZero(2.0 * std::cos(omega) / (1.0 + alpha));
    block[kA2 + lane] = finiteOrZero(-(1.0 - alpha) / (1.0 + alpha));
}

// Forms the slice's mid signal and adds its samples to the volume statistics. Samples that are
// not finite or lie beyond +-kLargestAudioSample count as 0, so one bad sample cannot poison the
// filters, the levels or the peak every point is read against (a 1e30 would make the rest of the
// track silence) for good.
void formMid(const float* input, unsigned frames, bandpassFilterbankInternals& bank) {
    // Running on from the stored sum, so that the block boundaries do not change the result.
    float sum = bank.sumVolume, peak = bank.peakVolume;
    for (unsigned f = 0; f < frames; ++f) {
        const float left = AudioOrSilence(input[2 * f]), right = AudioOrSilence(input[2 * f + 1]);
        const float l = std::fabs(left), r = std::fabs(right);
        sum += l + r;
        if (l > peak) peak = l;
        if (r > peak) peak = r;
        bank.mid[f] = left + right;
    }
    bank.sumVolume = sum;
    bank.peakVolume = peak;
}

inline __m128 absolute(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// Clears lanes that are tiny (denormal prevention) or not finite (NaN and infinity fail the
// "less than the largest float" test).
inline __m128 sanitiseState(__m128 v) {
    const __m128 magnitude = absolute(v);
    const __m128 keep = _mm_and_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(kFlushBelow)),
                                   _mm_cmple_ps(magnitude, _mm_set1_ps(3.4028235e38f)));
    return _mm_and_ps(v, keep);
}

// Runs N consecutive groups over one slice of mid signal. The N recursions are independent;
// interleaving them only hides latency, each lane computes exactly what it would alone.
// The band sums run on from the band values frame by frame, so that how a signal is cut into
// blocks and slices does not change a single bit of the result.
//
// The recurrence, with u = b0 x and b2 = -b0 (so b2 x = -u):
//   y = (u + S) + a1 y[-1],   S for the next frame = a2 y[-1] - u[-1],
// S being b2 x[-2] + a2 y[-2] and the second state u[-1]. Adding S before the feedback term takes
// S off the critical path: each frame waits only for a1 y[-1] and one addition.
// Kept out of line: inlined into its caller, the compiler keeps the N-lane arrays in memory.
template <unsigned N>
[[gnu::noinline]] void filterGroups(float* blocks, const float* mid, unsigned frames, float* bands, bool accumulate) {
    __m128 b0[N], a1[N], a2[N], state[N], previousU[N], y[N], sum[N];
    for (unsigned n = 0; n < N; ++n) {
        float* block = blocks + n * kGroupFloats;
        b0[n] = _mm_load_ps(block + kB0);
        a1[n] = _mm_load_ps(block + kA1);
        a2[n] = _mm_load_ps(block + kA2);
        state[n] = _mm_load_ps(block + kState);
        previousU[n] = _mm_load_ps(block + kState2);
        y[n] = _mm_load_ps(block + kOutput);
        sum[n] = _mm_loadu_ps(bands + 4 * n);
    }
    for (unsigned f = 0; f < frames; ++f) {
        const __m128 x = _mm_set1_ps(mid[f]);
        for (unsigned n = 0; n < N; ++n) {
            const __m128 u = _mm_mul_ps(b0[n], x);
            const __m128 out = _mm_add_ps(_mm_add_ps(u, state[n]), _mm_mul_ps(a1[n], y[n]));
            state[n] = _mm_sub_ps(_mm_mul_ps(a2[n], y[n]), previousU[n]);
            previousU[n] = u;
            y[n] = out;
            sum[n] = _mm_add_ps(sum[n], absolute(out));
        }
    }
    for (unsigned n = 0; n < N; ++n) {
        float* block = blocks + n * kGroupFloats;
        _mm_store_ps(block + kState, sanitiseState(state[n]));
        _mm_store_ps(block + kState2, sanitiseState(previousU[n]));
        _mm_store_ps(block + kOutput, sanitiseState(y[n]));
        float* band = bands + 4 * n;
        if (accumulate)
            _mm_storeu_ps(band, sum[n]);
        else
            _mm_storeu_ps(band, absolute(y[n]));
    }
}

void filterSlice(float* setBlocks, unsigned groups, const float* mid, unsigned frames, float* bands,
                 bool accumulate) {
    unsigned g = 0;
    for (; g + 4 <= groups; g += 4)
        filterGroups<4>(setBlocks + g * kGroupFloats, mid, frames, bands + 4 * g, accumulate);
    switch (groups - g) {
        case 3: filterGroups<3>(setBlocks + g * kGroupFloats, mid, frames, bands + 4 * g, accumulate); break;
        case 2: filterGroups<2>(setBlocks + g * kGroupFloats, mid, frames, bands + 4 * g, accumulate); break;
        case 1: filterGroups<1>(setBlocks + g * kGroupFloats, mid, frames, bands + 4 * g, accumulate); break;
        default: break;
    }
}

}  // namespace

BandpassFilterbank::BandpassFilterbank(unsigned numBands, const float* frequencies, const float* widths,
                                       unsigned rate, unsigned numGroups)
    : samplerate(rate) {
    const unsigned sets = numGroups > 0 ? numGroups : 1;
    internals.reset(new (std::nothrow) bandpassFilterbankInternals(numBands / 4, sets));
    if (!internals) std::abort();
    const std::size_t entries = internals->frequencies.count();
    for (std::size_t i = 0; i < entries; ++i) {
        internals->frequencies[i] = frequencies ? frequencies[i] : 0.0f;
        internals->widths[i] = widths ? widths[i] : 0.0f;
    }
    setSamplerate(rate);
}

BandpassFilterbank::~BandpassFilterbank() = default;

void BandpassFilterbank::setSamplerate(unsigned rate) {
    bandpassFilterbankInternals& bank = *internals;
    for (unsigned set = 0; set < bank.sets; ++set) {
        for (unsigned group = 0; group < bank.groups; ++group) {
            const std::size_t index = std::size_t(set) * bank.groups + group;
            float* block = bank.filters.get() + index * kGroupFloats;
            for (unsigned lane = 0; lane < 4; ++lane)
                designBand(block, lane, double(bank.frequencies[index * 4 + lane]), double(bank.widths[index * 4 + lane]),
                           rate);
            for (unsigned k = kState; k < kGroupFloats; ++k) block[k] = 0.0f;
        }
    }
    bank.coefficientRate = rate;
}

void BandpassFilterbank::run(const float* input, unsigned numberOfFrames, int set, bool accumulate) {
    bandpassFilterbankInternals& bank = *internals;
    if (set < 0 || unsigned(set) >= bank.sets) return;
    const unsigned rate = samplerate.load();
    if (rate != bank.coefficientRate) setSamplerate(rate);
    bank.sampleCount += numberOfFrames;
    float* setBlocks = bank.filters.get() + std::size_t(set) * bank.groups * kGroupFloats;
    while (numberOfFrames > 0) {
        const unsigned frames = numberOfFrames < kSliceFrames ? numberOfFrames : kSliceFrames;
        formMid(input, frames, bank);
        filterSlice(setBlocks, bank.groups, bank.mid.get(), frames, bank.bands.get(), accumulate);
        input += 2 * std::size_t(frames);
        numberOfFrames -= frames;
    }
}

void BandpassFilterbank::process(const float* input, unsigned numberOfFrames, int set) {
    run(input, numberOfFrames, set, true);
}

void BandpassFilterbank::processNoAdd(const float* input, unsigned numberOfFrames, int set) {
    run(input, numberOfFrames, set, false);
}

float* BandpassFilterbank::getBands() { return internals->bands.get(); }

void BandpassFilterbank::resetBands() {
    for (std::size_t i = 0; i < internals->bands.count(); ++i) internals->bands[i] = 0.0f;
}

unsigned BandpassFilterbank::numberOfBands() const { return internals->groups * 4; }

float BandpassFilterbank::getAverageVolume() const {
    if (internals->sampleCount == 0) return 0.0f;
    return internals->sumVolume / float(internals->sampleCount);
}

float BandpassFilterbank::getPeakVolume() const { return internals->peakVolume; }

float BandpassFilterbank::getSumVolume() const { return internals->sumVolume; }

void BandpassFilterbank::resetSumAndAverageVolume() {
    internals->sumVolume = 0.0f;
    internals->sampleCount = 0;
}

void BandpassFilterbank::resetPeakVolume() { internals->peakVolume = 0.0f; }

}  // namespace Fulgor
