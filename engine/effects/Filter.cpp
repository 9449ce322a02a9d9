// see Filter.h
#include "effects/Filter.h"

#include "effects/BiquadBlock.h"
#include "effects/EnableSwitch.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Fulgor {

namespace {

constexpr unsigned int FadeFrames = 16;
// A crossfade filters each chunk twice; one scratch chunk holds the current set's output.
constexpr unsigned int CrossfadeChunkFrames = 256;
static_assert(CrossfadeChunkFrames % 4 == 0, "chunks keep the four-frame grouping");

bool isComputedType(int type) { return type >= Filter::Resonant_Lowpass && type <= Filter::Parametric; }

// Five coefficients handed from a control thread to the audio thread: a sequence counter that is
// odd while a write is in progress. The reader never waits; it reports a read that overlapped a
// write as failed and tries again at its next block. Without fences: the writer's release stores
// of the values order its odd counter before them, and the reader's acquire loads of the values
// order its second counter read after them, so a torn read always sees a changed counter.
class CoefficientSlot {
public:
    void write(const float (&values)[5]) noexcept {
        const unsigned int sequence = counter.load(std::memory_order_relaxed);
        counter.store(sequence + 1, std::memory_order_relaxed);
        for (int i = 0; i < 5; ++i) slot[i].store(values[i], std::memory_order_release);
        counter.store(sequence + 2, std::memory_order_release);
    }
    bool read(float (&values)[5]) const noexcept {
        const unsigned int before = counter.load(std::memory_order_acquire);
        if (before & 1u) return false;
        for (int i = 0; i < 5; ++i) values[i] = slot[i].load(std::memory_order_acquire);
        return counter.load(std::memory_order_relaxed) == before;
    }

private:
    std::atomic<unsigned int> counter{0};
    std::atomic<float> slot[5]{};
};

template <unsigned int Channels>
void crossfade(const float* a, const float* b, float* out, float aStart, float aEnd, float bStart,
               float bEnd, unsigned int frames) noexcept {
    if constexpr (Channels == 2) CrossStereo(a, b, out, aStart, aEnd, bStart, bEnd, frames);
    else CrossMono(a, b, out, aStart, aEnd, bStart, bEnd, frames);
}

} // namespace

struct filterInternals {
    float dry[2 * FadeFrames] = {};
    BiquadBlock current{};
    BiquadBlock pending{};
    BiquadHistory history[2];
    float scratch[2 * CrossfadeChunkFrames] = {};
    float cachedFrequency = 0, cachedDecibel = 0, cachedResonance = 0, cachedOctave = 0,
          cachedSlope = 0;
    unsigned int cachedRate = 0;
    int cachedType = 100; // impossible, so that the first block computes coefficients
    EnableSwitch enable;
    CoefficientSlot custom;
};

Filter::Filter(FilterType filterType, unsigned int rate)
    : FX(rate), type(filterType), internals(std::make_unique<filterInternals>()) {
    switch (filterType) {
    case Resonant_Lowpass:
    case Resonant_Highpass: resonance = 0.5f; break;
    case Bandlimited_Bandpass:
    case Bandlimited_Notch: octave = 0.4f; break;
    case LowShelf:
    case HighShelf:
        decibel = -6.0f;
        slope = 1.0f;
        break;
    case Parametric:
        decibel = 12.0f;
        octave = 0.4f;
        break;
    default: break;
    }
}

Filter::~Filter() = default;

void Filter::setCustomCoefficients(float b0, float b1, float b2, float a1, float a2) noexcept {
    const float values[5] = {b0, b1, b2, a1, a2};
    internals->custom.write(values);
}

bool Filter::detectChange() noexcept {
    filterInternals& s = *internals;
    const FilterType filterType = type.load();
    const unsigned int rate = samplerate.load();
    if (filterType != s.cachedType || rate != s.cachedRate) {
        s.cachedType = filterType;
        s.cachedRate = rate;
        computePending(filterType, rate);
        return true;
    }
    if (!isComputedType(filterType)) { // custom coefficients count as changed at every block
        computePending(filterType, rate);
        return true;
    }
    bool changed = frequency.load() != s.cachedFrequency; // a NaN always counts as changed
    if (!changed) {
        switch (filterType) {
        case Resonant_Lowpass:
        case Resonant_Highpass: changed = resonance.load() != s.cachedResonance; break;
        case Bandlimited_Bandpass:
        case Bandlimited_Notch: changed = octave.load() != s.cachedOctave; break;
        case LowShelf:
        case HighShelf:
            changed = slope.load() != s.cachedSlope || decibel.load() != s.cachedDecibel;
            break;
        default:
            changed = octave.load() != s.cachedOctave || decibel.load() != s.cachedDecibel;
            break;
        }
    }
    if (changed) computePending(filterType, rate);
    return changed;
}

// Clamps and writes back the parameters the type uses and computes the pending set from the RBJ
// Audio EQ Cookbook in double precision. Leaves the pending set as it was when a parameter it
// needs is not finite or the rate is too low to have a usable band.
bool Filter::computePending(FilterType filterType, unsigned int rate) noexcept {
    filterInternals& s = *internals;
    if (!isComputedType(filterType)) {
        float c[5];
        if (!s.custom.read(c)) return false;
        s.pending = BiquadBlock::fromRecurrence(double(c[0]), double(c[1]), double(c[2]), double(c[3]), double(c[4]));
        return true;
    }
    if (rate < 4) return false;
    const float upper = static_cast<float>(rate / 2 - 1);
    const float f = frequency.load();
    if (!std::isfinite(f)) return false;

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    auto angle = [rate](float fc) { return 2.0 * std::numbers::pi * double(fc) / rate; };
    // alpha from a bandwidth in octaves
    auto bandwidthAlpha = [](double w0, double bandwidth) {
        return std::sin(w0) * std::sinh(std::numbers::ln2 / 2.0 * bandwidth * w0 / std::sin(w0));
    };

    switch (filterType) {
    case Resonant_Lowpass:
    case Resonant_Highpass: {
        const float seen = resonance.load();
        if (!std::isfinite(seen)) return false;
        float lower = 1.0f;
        float r = seen;
        // Low-frequency mode: resonances from -1000 to -999 carry r + 1000 and allow
        // frequencies down to 0.01 Hz.
        if (r <= -999.0f) {
            lower = 0.01f;
            r += 1000.0f;
        }
        r = std::clamp(r, 0.01f, 1.0f);
        const float fc = std::clamp(f, lower, upper);
        frequency.writeBack(f, fc);
        resonance.writeBack(seen, r);
        s.cachedFrequency = fc;
        s.cachedResonance = r;
        const double w0 = angle(fc), cosw = std::cos(w0);
        const double alpha = std::sin(w0) / (20.0 * double(r));
        if (filterType == Resonant_Lowpass) {
            b0 = b2 = (1 - cosw) / 2;
            b1 = 1 - cosw;
        } else {
            b0 = b2 = (1 + cosw) / 2;
            b1 = -(1 + cosw);
        }
        a0 = 1 + alpha;
        a1 = -2 * cosw;
        a2 = 1 - alpha;
        break;
    }
    case Bandlimited_Bandpass:
    case Bandlimited_Notch: {
        const float seen = octave.load();
        if (!std::isfinite(seen)) return false;
        const float oct = std::clamp(seen, 0.05f, 5.0f);
        const float fc = std::clamp(f, 1.0f, upper);
        frequency.writeBack(f, fc);
        octave.writeBack(seen, oct);
        s.cachedFrequency = fc;
        s.cachedOctave = oct;
        const double w0 = angle(fc), cosw = std::cos(w0);
        const double alpha = bandwidthAlpha(w0, double(oct));
        if (filterType == Bandlimited_Bandpass) {
            b0 = std::sin(w0) / 2;
            b1 = 0;
            b2 = -std::sin(w0) / 2;
        } else {
            b0 = 1;
            b1 = -2 * cosw;
            b2 = 1;
        }
        a0 = 1 + alpha;
        a1 = -2 * cosw;
        a2 = 1 - alpha;
        break;
    }
    case LowShelf:
    case HighShelf: {
        const float seenSlope = slope.load(), seenDb = decibel.load();
        if (!std::isfinite(seenSlope) || !std::isfinite(seenDb)) return false;
        const float sl = std::clamp(seenSlope, 0.001f, 1.0f);
        const float db = std::clamp(seenDb, -96.0f, 24.0f);
        const float fc = std::clamp(f, 1.0f, upper);
        frequency.writeBack(f, fc);
        slope.writeBack(seenSlope, sl);
        decibel.writeBack(seenDb, db);
        s.cachedFrequency = fc;
        s.cachedSlope = sl;
        s.cachedDecibel = db;
        const double w0 = angle(fc), cosw = std::cos(w0);
        const double A = std::pow(10.0, double(db) / 40.0);
        const double alpha = std::sin(w0) / 2 * std::sqrt((A + 1 / A) * (1 / double(sl) - 1) + 2);
        const double twoSqrtAAlpha = 2 * std::sqrt(A) * alpha;
        if (filterType == LowShelf) {
            b0 = A * ((A + 1) - (A - 1) * cosw + twoSqrtAAlpha);
            b1 = 2 * A * ((A - 1) - (A + 1) * cosw);
            b2 = A * ((A + 1) - (A - 1) * cosw - twoSqrtAAlpha);
            a0 = (A + 1) + (A - 1) * cosw + twoSqrtAAlpha;
            a1 = -2 * ((A - 1) + (A + 1) * cosw);
            a2 = (A + 1) + (A - 1) * cosw - twoSqrtAAlpha;
        } else {
            b0 = A * ((A + 1) + (A - 1) * cosw + twoSqrtAAlpha);
            b1 = -2 * A * ((A - 1) + (A + 1) * cosw);
            b2 = A * ((A + 1) + (A - 1) * cosw - twoSqrtAAlpha);
            a0 = (A + 1) - (A - 1) * cosw + twoSqrtAAlpha;
            a1 = 2 * ((A - 1) - (A + 1) * cosw);
            a2 = (A + 1) - (A - 1) * cosw - twoSqrtAAlpha;
        }
        break;
    }
    default: { // Parametric
        const float seenOctave = octave.load(), seenDb = decibel.load();
        // A NaN gain would give a NaN set; it is treated like a non-finite width.
        if (!std::isfinite(seenOctave) || !std::isfinite(seenDb)) return false;
        const float oct = std::clamp(seenOctave, 0.05f, 5.0f);
        const float db = std::clamp(seenDb, -96.0f, 24.0f);
        const float fc = std::clamp(f, 1.0f, upper);
        frequency.writeBack(f, fc);
        octave.writeBack(seenOctave, oct);
        decibel.writeBack(seenDb, db);
        s.cachedFrequency = fc;
        s.cachedOctave = oct;
        s.cachedDecibel = db;
        const double w0 = angle(fc), cosw = std::cos(w0);
        const double A = std::pow(10.0, double(db) / 40.0);
        const double alpha = bandwidthAlpha(w0, double(oct));
        b0 = 1 + alpha * A;
        b1 = -2 * cosw;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * cosw;
        a2 = 1 - alpha / A;
        break;
    }
    }
    s.pending = BiquadBlock::fromRecurrence(b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0);
    return true;
}

template <unsigned int Channels>
bool Filter::run(float* input, float* output, unsigned int frames, bool inputIsAudio) noexcept {
    filterInternals& s = *internals;
    const EnableState state = s.enable.update(enabled.load());
    if (!input || !output || frames == 0) return false;
    const bool changed = detectChange();
    const unsigned int k = std::min(frames, FadeFrames);
    // Samples that are no audio enter the histories as silence: scrubbed into the output, which
    // the filter then runs in place.
    const float* in =
        state == EnableState::Off || inputIsAudio ? input : AudioOnly(input, output, frames * Channels);

    switch (state) {
    case EnableState::Starting:
        s.history[0] = s.history[1] = BiquadHistory{};
        std::memcpy(s.dry, in, k * Channels * sizeof(float));
        if (changed) s.current = s.pending;
        runBiquadBlock(s.current, s.history, Channels, in, output, frames);
        s.enable.finishBlock();
        crossfade<Channels>(s.dry, output, output, 1, 0, 0, 1, k);
        return true;

    case EnableState::Stopping:
        std::memcpy(s.dry, in, k * Channels * sizeof(float));
        runBiquadBlock(s.current, s.history, Channels, in, output, k);
        if (changed) s.current = s.pending;
        crossfade<Channels>(s.dry, output, output, 0, 1, 1, 0, k);
        if (in != output && frames > k)
            std::memmove(output + k * Channels, in + k * Channels, (frames - k) * Channels * sizeof(float));
        s.history[0] = s.history[1] = BiquadHistory{};
        s.enable.finishBlock();
        return true;

    case EnableState::Off:
        if (changed) s.current = s.pending; // a later start uses it
        return false;

    default: // on; a filter never rings out
        if (!changed || s.pending == s.current) {
            runBiquadBlock(s.current, s.history, Channels, in, output, frames);
            return true;
        }
        // Crossfade from the current response (on a copy of the history) to the pending one (on
        // the live history) over the whole block, chunk by chunk through the scratch area.
        {
            BiquadHistory old[2] = {s.history[0], s.history[1]};
            const double perFrame = 1.0 / frames;
            for (unsigned int done = 0; done < frames;) {
                const unsigned int n = std::min(CrossfadeChunkFrames, frames - done);
                const float* chunk = in + done * Channels;
                float* out = output + done * Channels;
                runBiquadBlock(s.current, old, Channels, chunk, s.scratch, n);
                runBiquadBlock(s.pending, s.history, Channels, chunk, out, n);
                const auto start = static_cast<float>(done * perFrame);
                const auto end = n == frames - done ? 1.0f : static_cast<float>((done + n) * perFrame);
                crossfade<Channels>(s.scratch, out, out, 1.0f - start, 1.0f - end, start, end, n);
                done += n;
            }
        }
        s.current = s.pending;
        return true;
    }
}

bool Filter::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    return run<2>(input, output, numberOfFrames, false);
}

bool Filter::processAudio(float* input, float* output, unsigned int numberOfFrames) noexcept {
    return run<2>(input, output, numberOfFrames, true);
}

bool Filter::processMono(float* input, float* output, unsigned int numberOfFrames) noexcept {
    return run<1>(input, output, numberOfFrames, false);
}

} // namespace Fulgor
