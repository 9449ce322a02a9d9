// see ThreeBandEQ.h
#include "effects/ThreeBandEQ.h"

#include "effects/Filter.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Fulgor {

namespace {

// -40 dB. Gains below it take the kill path, so `decibels` never takes the logarithm of 0.
constexpr float KillGain = 0.01f;

enum class Ramp : signed char { Down = -1, None = 0, Up = 1 };

} // namespace

// Each band pairs a filter that carries its gain with a kill filter that `updateBands` enables
// only for a killed band. `updateBands` sets targets and ramp directions; `advanceRamp` then moves
// the kill filters a step per block.
struct threeBandEQInternals {
    explicit threeBandEQInternals(unsigned int rate)
        : lowBand(Filter::LowShelf, rate), lowKill(Filter::Parametric, rate),
          midBand(Filter::Parametric, rate), midKill(Filter::Bandlimited_Notch, rate),
          highBand(Filter::HighShelf, rate), highKill(Filter::Parametric, rate) {
        lowBand.frequency = 200.0f;
        lowBand.decibel = 0.0f;
        lowBand.slope = 1.0f;
        lowKill.frequency = 350.0f;
        lowKill.decibel = 9.0f;
        lowKill.octave = 1.0f;
        midBand.frequency = 1200.0f;
        midBand.decibel = 0.0f;
        midBand.octave = 4.0f;
        midKill.frequency = 1000.0f;
        midKill.octave = 3.0f;
        highBand.frequency = 5000.0f;
        highBand.decibel = 0.0f;
        highBand.slope = 1.0f;
        highKill.frequency = 4000.0f;
        highKill.decibel = 18.0f;
        highKill.octave = 2.0f;
    }

    // In processing order.
    Filter* chain(int i) noexcept {
        Filter* filters[6] = {&lowBand, &lowKill, &midBand, &midKill, &highBand, &highKill};
        return filters[i];
    }

    Filter lowBand, lowKill, midBand, midKill, highBand, highKill;
    float low = 1, mid = 1, high = 1; // cached, clamped
    Ramp lowRamp = Ramp::None, midRamp = Ramp::None, highRamp = Ramp::None;
    // True once a block has faded to silence; from then on the output is zeroed.
    bool allKilled = false;
    // Result of the last full update. `process` copies it to `allKilled` only after the chain has
    // run, which leaves one block for the fade.
    bool newAllKilled = false;
    bool cachedEnabled = false;
};

ThreeBandEQ::ThreeBandEQ(unsigned int rate)
    : FX(rate), internals(std::make_unique<threeBandEQInternals>(rate)) {}

ThreeBandEQ::~ThreeBandEQ() = default;

// Returns true when the update ran to its end (all three gains finite).
bool ThreeBandEQ::updateBands() noexcept {
    threeBandEQInternals& s = *internals;
    const float rawLow = low.load(), rawMid = mid.load(), rawHigh = high.load();
    // The clamped gain is cached but not written back, so a public gain of 10 differs from the
    // cached 8 and is applied again at each enabled block.
    s.low = std::clamp(rawLow, 0.0f, 8.0f);
    s.mid = std::clamp(rawMid, 0.0f, 8.0f);
    s.high = std::clamp(rawHigh, 0.0f, 8.0f);
    if (!std::isfinite(rawLow) || !std::isfinite(rawMid) || !std::isfinite(rawHigh)) {
        // Keep the NaN in the cache so the next block looks again.
        s.low = rawLow;
        s.mid = rawMid;
        s.high = rawHigh;
        // Filters, ramps and kill flags stay as the last full update left them.
        return false;
    }
    auto decibels = [](float gain) { return 20.0f * std::log10(gain); };

    const bool lowKilled = s.low < KillGain;
    if (lowKilled) {
        if (!s.lowKill.enabled) {
            // Starts at 0 dB, where a parametric filter changes nothing, and ramps up from there.
            // The check above keeps a repeated update from restarting the ramp.
            s.lowKill.decibel = 0.0f;
            s.lowRamp = Ramp::Up;
            s.lowKill.enabled = true;
        }
        s.lowBand.frequency = 40.0f;
        s.lowBand.decibel = -100.0f;
        s.lowBand.enabled = true;
    } else {
        // The kill filter stays enabled while it ramps down; `advanceRamp` switches it off at the
        // end.
        if (s.lowKill.enabled) s.lowRamp = Ramp::Down;
        s.lowBand.frequency = 200.0f;
        s.lowBand.decibel = decibels(s.low);
        // A gain of exactly 1 is 0 dB, so the filter is left out.
        s.lowBand.enabled = s.low != 1.0f;
    }

    const bool midKilled = s.mid < KillGain;
    if (midKilled) {
        if (!s.midKill.enabled) {
            // A notch has no gain to ramp, so this one comes in by its width: from 0 to 3 octaves
            // in steps of 0.5, six blocks.
            s.midKill.octave = 0.0f;
            s.midRamp = Ramp::Up;
            s.midKill.enabled = true;
        }
        s.midBand.frequency = 1500.0f;
        s.midBand.decibel = -100.0f;
        s.midBand.octave = 0.05f;
        s.midBand.enabled = true;
    } else {
        if (s.midKill.enabled) s.midRamp = Ramp::Down;
        s.midBand.frequency = 1200.0f;
        s.midBand.octave = 4.0f;
        s.midBand.decibel = decibels(s.mid);
        s.midBand.enabled = s.mid != 1.0f;
    }

    const bool highKilled = s.high < KillGain;
    if (highKilled) {
        if (!s.highKill.enabled) {
            s.highKill.decibel = 0.0f;
            s.highRamp = Ramp::Up;
            s.highKill.enabled = true;
        }
        s.highBand.frequency = 12000.0f;
        s.highBand.decibel = -100.0f;
        s.highBand.enabled = true;
    } else {
        if (s.highKill.enabled) s.highRamp = Ramp::Down;
        s.highBand.frequency = 5000.0f;
        s.highBand.decibel = decibels(s.high);
        s.highBand.enabled = s.high != 1.0f;
    }

    s.newAllKilled = lowKilled && midKilled && highKilled;
    // Cleared at once, so that this block is not zeroed and can fade in. Setting the flag is left
    // to `process`, after the chain.
    if (!s.newAllKilled) s.allKilled = false;
    return true;
}

namespace {

// One step of a kill filter's ramp on the parameter that brings it in: up to `top` or down to 0.
void advanceRamp(Filter& filter, Parameter<float>& value, Ramp& ramp, float step, float top,
                 float bottomBeforeOff) noexcept {
    // Runs after the chain, so a step is heard from the next block on. Down from 9 dB in steps of
    // 3, the value goes 6, 3, 0, and the fourth call disables the filter, which has by then run a
    // block at 0 dB.
    const float v = value;
    if (ramp == Ramp::Up) {
        if (v < top) value = std::min(top, v + step);
        else ramp = Ramp::None;
    } else if (ramp == Ramp::Down) {
        if (v > bottomBeforeOff) value = std::max(0.0f, v - step);
        else {
            filter.enabled = false;
            ramp = Ramp::None;
        }
    }
}

} // namespace

// The six filters in order. The first that runs reads the input, counting samples that are no
// audio as silence; the others filter its output, which is audio already.
bool ThreeBandEQ::runChain(float* input, float* output, unsigned int numberOfFrames) noexcept {
    threeBandEQInternals& s = *internals;
    bool wrote = false;
    for (int i = 0; i < 6; ++i) {
        Filter& filter = *s.chain(i);
        // Until a filter reports that it wrote, `output` holds nothing usable, so the next one
        // still starts from `input`.
        if (wrote ? filter.processAudio(output, output, numberOfFrames) : filter.process(input, output, numberOfFrames))
            wrote = true;
    }
    return wrote;
}

// Applies changed gains first, runs the chain, then steps the ramps and last handles the move into
// or out of full silence. Returns false when no filter wrote to `output`.
bool ThreeBandEQ::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    if (!input || !output || numberOfFrames == 0) return false;
    threeBandEQInternals& s = *internals;
    const unsigned int rate = samplerate.load();
    for (int i = 0; i < 6; ++i) s.chain(i)->samplerate = rate;

    const bool isEnabled = enabled.load();
    // Read before `updateBands`, which may clear the flag; the comparison at the end needs the old
    // value.
    const bool rememberedAllKilled = s.allKilled;
    bool updated = false;
    if (isEnabled == s.cachedEnabled) {
        if (!isEnabled) return false;
        const float l = low.load(), m = mid.load(), h = high.load();
        // Compare with the clamped cache; a NaN always counts as changed.
        if (l != s.low || m != s.mid || h != s.high) updated = updateBands();
    } else {
        s.cachedEnabled = isEnabled;
        if (!isEnabled) {
            // The block that sees the switch-off still runs the chain once with all six filters
            // disabled; later disabled blocks return early.
            for (int i = 0; i < 6; ++i) s.chain(i)->enabled = false;
            s.lowRamp = s.midRamp = s.highRamp = Ramp::None;
            return runChain(input, output, numberOfFrames);
        }
        updated = updateBands();
    }

    const bool wrote = runChain(input, output, numberOfFrames);

    // The chain has still run on the input, so the filters keep following the signal while the
    // output is silent. The ramps below stand still meanwhile.
    if (s.allKilled) {
        std::memset(output, 0, size_t(numberOfFrames) * 2 * sizeof(float));
        return true;
    }

    advanceRamp(s.lowKill, s.lowKill.decibel, s.lowRamp, 3.0f, 9.0f, 0.0f);
    advanceRamp(s.highKill, s.highKill.decibel, s.highRamp, 3.0f, 18.0f, 0.0f);
    advanceRamp(s.midKill, s.midKill.octave, s.midRamp, 0.5f, 3.0f, 0.1f);

    if (updated) {
        s.allKilled = s.newAllKilled;
        // Fades over this one block: 1 to 0 when the last band is killed, 0 to 1 when a band
        // returns. Without a filter's output there is nothing in `output` to scale.
        if (wrote && s.newAllKilled != rememberedAllKilled) {
            if (s.newAllKilled) Volume(output, output, 1.0f, 0.0f, numberOfFrames);
            else Volume(output, output, 0.0f, 1.0f, numberOfFrames);
        }
    }
    return wrote;
}

} // namespace Fulgor
