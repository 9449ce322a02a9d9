// see GuitarDistortion.h
#include "effects/GuitarDistortion.h"

#include "effects/EnableSwitch.h"
#include "effects/Filter.h"
#include "foundation/SampleOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace Fulgor {

namespace {

// Runs stereo blocks through a chain of biquad filters and waveshapers: the two distortion sounds,
// the five equaliser peaks, bass, treble, then the Marshall, V-Twin and ADA networks, each skipped
// when off. process first handles the enable state and saves the dry frames for a fade, then
// carries changed parameters over to the filters, and only then runs the audio in chunks. Most
// parameter changes are found by comparing with a cached value or with the filter's own setting,
// so coefficients are not recomputed in each block. The filters, scratch buffers and fade state
// live in guitarDistortionInternals and are allocated at construction.
constexpr unsigned int FadeFrames = 16;
constexpr unsigned int ChunkFrames = 2048;

// The fixed rows 0 .. 12, 16 and 17 (rows 13 .. 15 are computed).
constexpr DistortionRow FixedRows[18] = {
    {4.695f, -9.379499f, 4.6844997f, 1.977f, -0.9776f},          // 0 Marshall series, first
    {0.01065f, -0.018585f, 0.0081105f, 1.973f, -0.9732f},        // 1 Marshall series, second
    {0.4383f, -0.8631f, 0.42495f, 1.907f, -0.9091f},             // 2 Marshall pair, first
    {1.01985f, -2.0025f, 0.9835501f, 1.667f, -0.695f},           // 3 Marshall pair, second
    {0.1698f, 0.01611f, 0.0003825f, 1.604f, -0.643f},            // 4 Marshall after the pair
    {0.8258f, -1.6238f, 0.7982f, 1.917f, -0.918f},               // 5 V-Twin switch holder
    {0.06122f, -0.12198f, 0.06078f, 1.926f, -0.9313f},           // 6 V-Twin pair, first
    {0.5878f, -1.1264f, 0.5396f, 1.516f, -0.6606f},              // 7 V-Twin pair, second
    {0.7088f, 0.7022f, -0.006528f, 1.557f, -0.682f},             // 8 V-Twin after the pair
    {0.034305f, -0.032564998f, 0.0077294996f, 1.862f, -0.8671f}, // 9 ADA path A, first
    {2.3985f, -4.7925f, 2.3955f, 1.997f, -0.9972f},              // 10 ADA path A, second
    {0.21375f, 0.01533f, -0.1983f, 0.6623f, -0.3893f},           // 11 ADA path B, first
    {0.66585f, 0.3729f, -0.29295f, 0.5897f, -0.08694f},          // 12 ADA path B, second
    {},                                                          // 13 computed
    {},                                                          // 14 computed
    {},                                                          // 15 computed
    {0.4741f, 5.551e-17f, -0.4741f, 0.8363f, 0.1637f},           // 16 sound 2, second
    {-1.665f, 2.22e-16f, 1.665f, 0.6155f, 0.3233f},              // 17 sound 2, third
};

// Returns the limited value for the caller to cache and hands it to writeBack together with the
// value it was derived from. Callers test std::isfinite first, because std::clamp does not turn a
// NaN into a number in range.
float clampWrite(Parameter<float>& field, float seen, float low, float high) noexcept {
    const float v = std::clamp(seen, low, high);
    field.writeBack(seen, v);
    return v;
}

} // namespace

// The cubic peaks at about 2.02, so limiting y to 2 keeps the curve rising over its whole range
// and makes it flat beyond. With gain 1, an input of 1 gives about 0.681 and an input of 2 or more
// about 0.9997.
void diode(float* samples, unsigned int numberOfSamples, float gain) noexcept {
    for (unsigned int i = 0; i < numberOfSamples; ++i) {
        const float x = samples[i];
        const float y = x >= -2.0f ? (x <= 2.0f ? x : 2.0f) : -2.0f; // NaN fails both: -2
        samples[i] = gain * (0.7409f * y - 0.0602679f * y * y * y);
    }
}

// The terms share the divisor l, which stays above 1 because h is positive: at 44100 Hz h is about
// 7.12e-5 and l about 1.043. The drive plays no part here, unlike in rows 14 and 15.
DistortionRow distortionRow13(unsigned int samplerate) noexcept {
    const float h = std::numbers::pi_v<float> / static_cast<float>(samplerate);
    const float l = 1800.0f * h * h + 603.0f * h + 1.0f;
    return {(3600.0f * h * h - 2.0f) / l, (1800.0f * h * h - 603.0f * h + 1.0f) / l, 63.0957f / l, 0, 0};
}

// A second-order analogue section turned into a digital one by the bilinear transform, with v = 2
// x samplerate as its frequency factor. Numerator and denominator differ only in their middle term
// (w against u x v), so the gain is 1 at 0 Hz and at half the sample rate, and the drive raises
// the band between: the peak gain is about 1.9 at a drive of 0.25 and about 22 from 0.5 up.
DistortionRow distortionRow14(float drive, unsigned int samplerate) noexcept {
    // m is the drive potentiometer's position: (1 - m) x 100k in series with 4.7k. Above 1 the
    // resistance turns negative and the filter's pole leaves the unit circle (the output
    // diverges from a drive of about 0.52 on), so m stops at the pot's end: drives from 0.5 up
    // give the most drive.
    const float m = std::min(1.0f, std::max(0.00001f, 2.0f * drive));
    const float v = 2.0f * static_cast<float>(samplerate);
    const float o = (1.0f - m) * 100000.0f + 4700.0f;
    // The lower limit on m keeps 1 / t finite: at drive 0, t is 2.5e-10 and 1 / t is 4e9.
    const float t = m * 100000.0f * 2.5e-10f;
    const float u = 1.0f / (0.000001f * o) + 1.0f / t;
    const float w = (1.0f / (o * 2.5e-10f) + u) * v;
    const float q = 1.0f / (t * o * 0.000001f);
    const float den = u * v + q + v * v;
    const float k = (2.0f * q - 2.0f * v * v) / den;
    // a1 and a2 are the denominator's coefficients with their signs reversed, the same convention
    // as in FixedRows. b1 equals -a1 because the middle coefficient does not contain w or u.
    return {(w + q + v * v) / den, k, (q - w + v * v) / den, -k, -(q - u * v + v * v) / den};
}

// The same kind of bilinear section as row 14, scaled by 2, with e1 and e2 as the differing middle
// terms. Its gain is 2 at both ends of the spectrum and 2 x e1 / e2 at the peak: about 16.5 at
// drive 0 and about 480 at drive 1. m needs no upper limit here, since r only grows with the drive
// and the denominator stays positive.
DistortionRow distortionRow15(float drive, unsigned int samplerate) noexcept {
    const float m = std::max(0.00001f, 2.0f * drive);
    const auto sr = static_cast<float>(samplerate);
    const float r = m * 1000000.0f + 56000.0f;
    const float d = 1.0f / sr * 0.5f;
    const float e1 = 2.201e-7f * r + 0.0016883768f;
    const float e2 = r * 1e-10f + 0.0016883768f;
    const float f = 7674.44f * r * 1e-10f * 2.2e-7f;
    const float g2 = 2.0f * f * sr;
    const float den = d + e2 + g2;
    const float k = (-4.0f * f * sr + 1.0f / sr) / den;
    return {2.0f * (d + e1 + g2) / den, 2.0f * k, 2.0f * (d - e1 + g2) / den, -k, -(d - e2 + g2) / den};
}

// Owns the filters and the state kept between blocks. The scratch buffers hold 2 x ChunkFrames
// floats, one full stereo chunk each, so process must never run a longer chunk through the
// cabinets.
struct guitarDistortionInternals {
    explicit guitarDistortionInternals(unsigned int rate)
        : bass(Filter::Resonant_Highpass, rate), treble(Filter::Resonant_Lowpass, rate),
          scratchA(2 * ChunkFrames), scratchB(2 * ChunkFrames) {
        rows.reserve(18);
        for (int i = 0; i < 18; ++i) rows.push_back(std::make_unique<Filter>(Filter::CustomCoefficients, rate));
        // Converts natural logarithms to octaves. Each band is as wide as the distance to the next
        // centre: 80 to 240 Hz is a factor of 3, or about 1.585 octaves. The last ratio, 100 / 33,
        // equals 20000 / 6600.
        constexpr float log2fdiv = 1.442695f; // 1 / ln 2
        const float peakFrequencies[5] = {80, 240, 750, 2200, 6600};
        const float peakWidths[5] = {std::log(3.0f) * log2fdiv, std::log(3.125f) * log2fdiv,
                                     std::log(2200.0f / 750.0f) * log2fdiv, std::log(3.0f) * log2fdiv,
                                     std::log(100.0f / 33.0f) * log2fdiv};
        for (int i = 0; i < 5; ++i) {
            peaks[i] = std::make_unique<Filter>(Filter::Parametric, rate);
            peaks[i]->frequency = peakFrequencies[i];
            peaks[i]->decibel = 0.0f;
            peaks[i]->octave = peakWidths[i];
        }
        bass.resonance = 0.01f;
        treble.resonance = 0.01f;
        for (int i = 0; i < 18; ++i) {
            const DistortionRow& r = FixedRows[i];
            // Rows 13 to 15 are empty in the table. Row 13 follows below; rows 14 and 15 need the
            // drive, so the GuitarDistortion constructor sets them.
            if (i < 13 || i > 15) rows[size_t(i)]->setCustomCoefficients(r.b0, r.b1, r.b2, r.a1, r.a2);
        }
        const DistortionRow r13 = distortionRow13(rate);
        rows[13]->setCustomCoefficients(r13.b0, r13.b1, r13.b2, r13.a1, r13.a2);
    }

    // Visits bass, treble, the 18 rows and the 5 peaks, so that a change of enabled state or
    // sample rate reaches all of them.
    template <typename F>
    void forEachFilter(F f) {
        f(bass);
        f(treble);
        for (auto& r : rows) f(*r);
        for (auto& p : peaks) f(*p);
    }
    Filter& row(int i) { return *rows[size_t(i)]; }

    Filter bass, treble;
    std::vector<std::unique_ptr<Filter>> rows;
    std::unique_ptr<Filter> peaks[5];
    std::vector<float> scratchA, scratchB;
    float dry[2 * FadeFrames] = {};
    // -1000 is outside both parameter ranges, so the first processed block computes the gain and
    // the drive rows; g = 1 matches 0 dB.
    float cachedGain = -1000, g = 1, cachedDrive = -1000;
    unsigned int cachedRate = 0;
    bool cachedEnabled = false;
    EnableState state = EnableState::Off;
};

// The treble default is the top of its range, 21950 Hz at 44100 Hz, where process treats the
// low-pass as neutral.
GuitarDistortion::GuitarDistortion(unsigned int rate)
    : FX(rate), trebleFrequency(static_cast<float>(rate / 2) - 100.0f),
      internals(std::make_unique<guitarDistortionInternals>(rate)) {
    internals->bass.frequency = bassFrequency.load();
    internals->treble.frequency = trebleFrequency.load();
    const DistortionRow r14 = distortionRow14(drive, rate), r15 = distortionRow15(drive, rate);
    internals->row(14).setCustomCoefficients(r14.b0, r14.b1, r14.b2, r14.a1, r14.a2);
    internals->row(15).setCustomCoefficients(r15.b0, r15.b1, r15.b2, r15.a1, r15.a2);
}

GuitarDistortion::~GuitarDistortion() = default;

bool GuitarDistortion::process(float* input, float* output, unsigned int numberOfFrames) noexcept {
    guitarDistortionInternals& s = *internals;
    if (!input || !output) return false;

    if (const bool on = enabled.load(); on != s.cachedEnabled) {
        s.cachedEnabled = on;
        if (on && s.state == EnableState::Off) s.state = EnableState::Starting;
        else if (!on && s.state == EnableState::On) s.state = EnableState::Stopping;
        s.forEachFilter([on](Filter& f) { f.enabled = on; });
    }
    if (numberOfFrames == 0) return true;
    // The dry frames for the fade are saved before the chain runs, because output may be the same
    // buffer as input. When stopping they are the block's last k frames: for 512 frames, those
    // from frame 496 on.
    const unsigned int k = std::min(numberOfFrames, FadeFrames);
    if (s.state == EnableState::Starting) std::memcpy(s.dry, input, k * 2 * sizeof(float));
    else if (s.state == EnableState::Stopping)
        std::memcpy(s.dry, input + 2 * (numberOfFrames - k), k * 2 * sizeof(float));
    else if (s.state == EnableState::Off) {
        if (input != output) std::memmove(output, input, std::size_t(numberOfFrames) * 2 * sizeof(float));
        return true;
    }

    const unsigned int rate = samplerate.load();
    if (rate != s.cachedRate) {
        s.cachedRate = rate;
        s.forEachFilter([rate](Filter& f) { f.samplerate = rate; });
        // Rows 14 and 15 depend on the sample rate as well, so this forces the drive step below to
        // recompute them. It has to come before that step.
        s.cachedDrive = -1000;
    }
    // A value that is not finite is ignored and the last good gain stays in use.
    if (const float v = gainDecibel.load(); v != s.cachedGain && std::isfinite(v)) {
        s.cachedGain = clampWrite(gainDecibel, v, -96.0f, 24.0f);
        s.g = std::pow(10.0f, s.cachedGain / 20.0f);
    }
    if (const float v = drive.load(); v != s.cachedDrive && std::isfinite(v)) {
        s.cachedDrive = clampWrite(drive, v, 0.0f, 1.0f);
        const DistortionRow r14 = distortionRow14(s.cachedDrive, rate), r15 = distortionRow15(s.cachedDrive, rate);
        s.row(14).setCustomCoefficients(r14.b0, r14.b1, r14.b2, r14.a1, r14.a2);
        s.row(15).setCustomCoefficients(r15.b0, r15.b1, r15.b2, r15.a1, r15.a2);
    }
    if (const float v = bassFrequency.load(); v != s.bass.frequency.load() && std::isfinite(v)) {
        const float b = clampWrite(bassFrequency, v, 1.0f, 250.0f);
        s.bass.frequency = b;
        // At the bottom of the range the high-pass counts as neutral and is switched off.
        s.bass.enabled = b > 1.0f;
    }
    if (const float v = trebleFrequency.load(); v != s.treble.frequency.load() && std::isfinite(v)) {
        // The upper limit is applied last and so wins at low sample rates: at 8000 Hz it is 3900,
        // below the 6000 minimum. std::clamp would not allow such crossed bounds.
        const float limit = static_cast<float>(rate / 2) - 100.0f;
        float t = std::max(v, 6000.0f);
        if (t > limit) t = limit;
        trebleFrequency.writeBack(v, t);
        s.treble.frequency = t;
        s.treble.enabled = t < limit;
    }
    Parameter<float>* eqFields[5] = {&eq80HzDecibel, &eq240HzDecibel, &eq750HzDecibel, &eq2200HzDecibel, &eq6600HzDecibel};
    for (int i = 0; i < 5; ++i) {
        Filter& peak = *s.peaks[i];
        if (const float v = eqFields[i]->load(); v != peak.decibel.load() && std::isfinite(v)) {
            const float db = clampWrite(*eqFields[i], v, -96.0f, 24.0f);
            peak.decibel = db;
            // A band at exactly 0 dB would change nothing, so its filter is skipped.
            peak.enabled = db != 0.0f;
        }
    }
    // The first row of a group stands for its switch, both here and in the chunk loop. Comparing
    // with the filter's own flag, not a cached copy, matters after an enable change has set all
    // filters alike: groups whose switch disagrees are corrected in this same block.
    auto applySwitch = [&](bool on, int first, int last) {
        if (on != s.row(first).enabled.load())
            for (int i = first; i <= last; ++i) s.row(i).enabled = on;
    };
    if (const bool on = distortion0.load(); on != s.row(13).enabled.load()) {
        s.row(13).enabled = on;
        s.row(14).enabled = on;
    }
    applySwitch(distortion1.load(), 15, 17);
    applySwitch(marshall.load(), 0, 4);
    applySwitch(vtwin.load(), 5, 8);
    applySwitch(ada.load(), 9, 12);

    float* A = s.scratchA.data();
    float* B = s.scratchB.data();
    for (unsigned int done = 0; done < numberOfFrames;) {
        // Halving avoids a tiny last chunk: 5000 frames run as 1250, 1875 and 1875.
        unsigned int n = numberOfFrames - done;
        while (n > ChunkFrames) n /= 2;
        float* in = input + 2 * done;
        float* out = output + 2 * done;
        // x points to the latest signal: the input until a stage has written to out, then out.
        // Skipped stages thus need no copy, and the input buffer is not written to unless it is
        // also the output.
        float* x = in;
        const unsigned int samples = 2 * n;
        // Samples that are no audio enter the filters as silence: scrubbed into the output, where
        // the chain then runs; every filter after this check takes audio.
        if (!IsAudio(in, samples)) {
            ZeroBeyond(in, out, kLargestAudioSample, samples);
            x = out;
        }
        if (s.row(13).enabled) {
            s.row(13).processAudio(x, out, n);
            diode(out, samples, 1.0f);
            s.row(14).processAudio(out, out, n);
            // Only the last shaper of a sound applies the user's gain; the earlier ones run at 1,
            // so the gain does not alter how hard they are driven.
            diode(out, samples, s.g);
            x = out;
        }
        if (s.row(15).enabled) {
            s.row(15).processAudio(x, out, n);
            diode(out, samples, 1.0f);
            s.row(16).processAudio(out, out, n);
            diode(out, samples, 1.0f);
            s.row(17).processAudio(out, out, n);
            diode(out, samples, s.g * 1.5f);
            x = out;
        }
        // x moves on only if the filter reports that it produced output; a bypassed filter leaves
        // the signal where it was.
        for (auto& peak : s.peaks)
            if (peak->processAudio(x, out, n)) x = out;
        if (s.bass.processAudio(x, out, n)) x = out;
        if (s.treble.processAudio(x, out, n)) x = out;
        if (s.row(0).enabled) {
            // Two parallel paths: rows 2 and 3 are summed and go through row 4, then rows 0 and 1
            // in series are added. A and B must be filled before row 0 writes to out, because x
            // may already be out.
            s.row(2).processAudio(x, A, n);
            s.row(3).processAudio(x, B, n);
            s.row(0).processAudio(x, out, n);
            s.row(1).processAudio(out, out, n);
            Add1(B, A, samples);
            s.row(4).processAudio(A, A, n);
            Add1(A, out, samples);
            x = out;
        }
        if (s.row(5).enabled) {
            // As above, both scratch paths read x before out is overwritten.
            s.row(6).processAudio(x, A, n);
            s.row(7).processAudio(x, B, n);
            s.row(5).processAudio(x, out, n); // its output is replaced by the pair's sum
            Add2(A, B, out, samples);
            s.row(8).processAudio(out, out, n);
            x = out;
        }
        if (s.row(9).enabled) {
            // Rows 11 and 12 in series run in A, rows 9 and 10 in series in out, and the two are
            // summed. A comes first, since x may be out.
            s.row(11).processAudio(x, A, n);
            s.row(12).processAudio(A, A, n);
            s.row(9).processAudio(x, out, n);
            s.row(10).processAudio(out, out, n);
            Add1(A, out, samples);
            x = out;
        }
        // No stage has written anything, so separate buffers still need the plain copy.
        if (x == in && in != out) std::memmove(out, in, std::size_t(samples) * sizeof(float));
        done += n;
    }

    if (s.state == EnableState::Starting) {
        // The dry signal falls from 1 to 0 while the processed one rises from 0 to 1; stopping
        // swaps the two on the tail.
        CrossStereo(s.dry, output, output, 1, 0, 0, 1, k);
        s.state = EnableState::On;
    } else if (s.state == EnableState::Stopping) {
        float* tail = output + 2 * (numberOfFrames - k);
        CrossStereo(s.dry, tail, tail, 0, 1, 1, 0, k);
        s.state = EnableState::Off;
    }
    return true;
}

} // namespace Fulgor
