// see PitchDetector.h
//
// Implementation notes
// - Difference function of a group of 8 new samples x[t]: N(tau) = sum_t (x[t] - x[t - tau])^2.
//   The history holds the newest sample first, so x[t - tau] of the sample stored at p is at
//   p + tau; the second copy of the ring keeps p + tau inside the array for tau <= 503.
// - Scores: D(tau) - 0.06 |D(tau-1) - D(tau+1)| + 5e-5 (tau + 4), plus 2^32 unless tau is a local
//   minimum. The lag rides in the 9 low mantissa bits of the score, so one float minimum yields
//   both, and equal scores go to the smaller lag bits.
// - Samples that are not finite or lie beyond +60 dBFS count as silence before they reach the
//   filters, and values that decay below 1e-30 are flushed to zero once per chunk, so silence
//   never leaves denormals behind.
#include "voice/PitchDetector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/SampleOps.h"

namespace Fulgor {

namespace {

constexpr float kTiny = 1e-30f;
constexpr float kNoMinimum = 4294967296.0f;  // 2^32
constexpr float kSearchStart = 1048576.0f;   // 2^20
constexpr uint32_t kLagBits = 0x1ff;
// The gain also lifts the band-limited signal the functions are built from to at least this
// peak: a loud voice whose energy lies in formants far above its fundamental (an /i/ at 760 Hz)
// is weak after the detector's low-pass, and read at its input level alone it never reaches the
// confidence that voices it.
constexpr float kFilteredLevel = 0.1f;

float flushTiny(float x) { return std::fabs(x) < kTiny ? 0.0f : x; }

void flushFunctions(pitchd* p) {
    for (float& v : p->fastFunction) v = flushTiny(v);
    for (float& v : p->slowFunction) v = flushTiny(v);
    p->highpass = flushTiny(p->highpass);
    p->lowpass = flushTiny(p->lowpass);
    p->level = flushTiny(p->level);
}

void pushGroup(pitchd* p, const float* group) {
    p->historyWrite = (p->historyWrite - pitchd::kGroup) & (pitchd::kHistory - 1);
    float groupPeak = 0.0f;
    for (int i = 0; i < pitchd::kGroup; ++i) {
        const float x = group[i];
        const int at = p->historyWrite + pitchd::kGroup - 1 - i;  // newest first
        p->history[at] = x;
        p->history[at + pitchd::kHistory] = x;
        groupPeak = std::max(groupPeak, std::fabs(x));
    }
    p->level = std::max(p->level * 0.99f, groupPeak);
}

void updateFunctions(pitchd* p) {
    float squares[pitchd::kLags] = {};
    for (int i = 0; i < pitchd::kGroup; ++i) {
        const float* past = p->history + p->historyWrite + i;  // sample i from the newest
        const float x = past[0];
        for (int tau = 0; tau < pitchd::kLags; ++tau) {
            const float d = x - past[tau];
            squares[tau] += d * d;
        }
    }
    float* fast = p->fastFunction + 1;
    float* slow = p->slowFunction + 1;
    const float slowCoefficient = p->slowCoefficient;
    for (int tau = 0; tau < pitchd::kLags; ++tau) {
        slow[tau] += (squares[tau] - slow[tau]) * slowCoefficient;
        fast[tau] += (squares[tau] - fast[tau]) * p->fastCoefficients[tau];
    }
}

// A parabola through the neighbours moves the lag to the function's true minimum.
float refineLag(const float* function, int index) {
    const float before = function[index - 1], at = function[index], after = function[index + 1];
    const float denominator = before + after - 2.0f * at;
    if (denominator == 0.0f) return static_cast<float>(index);
    return static_cast<float>(index) + (before - after) * 0.5f / denominator;
}

float confidenceOf(float level, float score, int index, float floor) {
    const float cost = index == 0 ? 0.9f : score;
    return level / (std::max(0.0f, std::max(0.0f, cost) - 5e-5f * static_cast<float>(index)) + floor);
}

void accept(pitchd* p, const pdresult& candidate) {
    p->accepted = candidate;
    p->lag = candidate.lag;
    p->frequency = p->decimatedRate / candidate.lag;
    p->note = 12.0f * std::log2(p->frequency / 440.0f) + 69.0f;
    p->voiced = true;
    p->missCount = 0;
}

template <typename Sample>
void feed(pitchd* p, int count, Sample sample) {
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, p->chunkLength);
        const float gainStep = (p->targetGain - p->gain) / 512.0f;
        float peak = 0.02f, filteredPeak = 0.02f;
        for (int i = 0; i < n; ++i) {
            // Every square and sum stays bounded, and no state holds a fault upstream.
            const float x = AudioOrSilence(sample(done + i));
            peak = std::max(peak, std::fabs(x));
            p->highpass = x - p->previousInput + 0.98f * p->highpass;
            p->previousInput = x;
            p->lowpass += (p->highpass - p->lowpass) * p->lowpassCoefficient;
            filteredPeak = std::max(filteredPeak, std::fabs(p->lowpass));
            if (++p->decimationCounter >= p->decimation) {
                p->decimationCounter = 0;
                p->staged[p->stagedCount++] = p->gain * p->lowpass;
                p->gain += gainStep;
            }
        }
        p->targetGain = std::max({1.0f, 0.33f / peak, kFilteredLevel / filteredPeak});
        detect(p, p->stagedCount);
        flushFunctions(p);
        done += n;
    }
}

}  // namespace

void init(pitchd* p, float samplerate) {
    std::memset(static_cast<void*>(p), 0, sizeof(pitchd));
    p->fastCoefficients[0] = 1.0f;
    for (int tau = 1; tau < pitchd::kHistory; ++tau)
        p->fastCoefficients[tau] = 1.0f - std::exp2(-16.0f / static_cast<float>(tau));  // 0.5 at lag 16
    for (pdresult* r : {&p->fastResult, &p->slowResult, &p->accepted}) {
        r->lag = 100.0f;
        r->index = 100;
    }
    setfs(p, samplerate);
    p->lag = 100.0f;
    p->frequency = 440.0f;
    p->note = 69.0f;
    p->missCount = 10;
    p->minLag = 1;
    p->maxLag = pitchd::kLags - 1;
    p->targetGain = p->gain = 1.0f;
}

void setfs(pitchd* p, float samplerate) {
    p->fs = samplerate;
    p->slowCoefficient = 1.0f - std::pow(0.1f, 8000.0f / (10.0f * samplerate));
    p->decimation = std::clamp(static_cast<int>(samplerate / 22000.0f), 1, 16);
    p->decimatedRate = samplerate / static_cast<float>(p->decimation);
    p->lowpassCoefficient = 0.08f / static_cast<float>(p->decimation);
    p->chunkLength = 256 * p->decimation;
    p->lowpass = p->previousInput = p->highpass = 0.0f;
    p->decimationCounter = 0;
    p->stagedCount = 0;
}

void setfrange(pitchd* p, float lowHz, float highHz) {
    lowHz = std::max(lowHz, 1.0f);
    highHz = std::max(highHz, 300.0f);
    const float rate = p->decimatedRate;
    p->minLag = static_cast<int>(std::floor(std::max(1.0f, rate / std::max(2.0f * lowHz, highHz))));
    p->maxLag = static_cast<int>(std::floor(std::min(static_cast<float>(pitchd::kLags - 1), rate / lowHz)));
}

void analyze(pitchd* p, const float* samples, int count) {
    feed(p, count, [samples](int i) { return samples[i]; });
}

void analyze_interleaved(pitchd* p, const float* stereo, int frames) {
    feed(p, frames, [stereo](int i) { return stereo[2 * i] + stereo[2 * i + 1]; });
}

void detect(pitchd* p, int staged) {
    int used = 0;
    for (; used + pitchd::kGroup <= staged; used += pitchd::kGroup) {
        pushGroup(p, p->staged + used);
        updateFunctions(p);
    }
    std::memmove(p->staged, p->staged + used, static_cast<size_t>(staged - used) * sizeof(float));
    p->stagedCount = staged - used;
}

float interpolate_min(const float* function, int minLag, int maxLag, pdresult* result) {
    float best = kSearchStart;  // lag bits 0: no minimum found
    for (int tau = std::max(minLag, 1); tau <= std::min(maxLag, pitchd::kLags - 1); ++tau) {
        const float before = function[tau - 1], at = function[tau], after = function[tau + 1];
        float score = at - 0.06f * std::fabs(before - after) + 5e-5f * static_cast<float>(tau + 4);
        if (!(at < before && at <= after)) score += kNoMinimum;
        const float tagged = std::bit_cast<float>((std::bit_cast<uint32_t>(score) & ~kLagBits) | static_cast<uint32_t>(tau));
        best = std::min(best, tagged);
    }
    result->index = static_cast<int>(std::bit_cast<uint32_t>(best) & kLagBits);
    return best;
}

float getperiod(pitchd* p) {
    p->accepted.confidence *= 0.994f;
    const float* fast = p->fastFunction + 1;
    const float* slow = p->slowFunction + 1;
    pdresult& f = p->fastResult;
    pdresult& s = p->slowResult;
    const float fastScore = interpolate_min(fast, p->minLag, p->maxLag, &f);
    const float slowScore = interpolate_min(slow, p->minLag, p->maxLag, &s);
    f.confidence = confidenceOf(p->level, fastScore, f.index, 0.012f);
    s.confidence = confidenceOf(p->level, slowScore, s.index, 0.01f);
    f.lag = refineLag(fast, f.index);
    s.lag = refineLag(slow, s.index);

    // Candidates that disagree lose confidence with the square of their ratio.
    const float shorter = std::min(f.lag, s.lag) + 0.1f, longer = std::max(f.lag, s.lag) + 0.1f;
    const float q = shorter > 0.0f ? longer / shorter - 1.0f : 1e6f;
    const float penalty = std::min(30.0f * q * q, 1e30f);
    f.confidence = std::max(0.0f, f.confidence - penalty);
    s.confidence = std::max(0.0f, s.confidence - penalty);

    const pdresult& candidate = s.confidence > f.confidence ? s : f;
    const float held = 0.7f * p->accepted.confidence;
    const float threshold = (p->voiced && held > 7.5f) ? held : 7.5f;
    if (candidate.confidence > threshold && candidate.lag > 0.0f && std::isfinite(candidate.lag)) {
        accept(p, candidate);
    } else {
        if (p->missCount >= 64 || p->accepted.confidence < 6.0f) p->voiced = false;
        ++p->missCount;
    }
    return p->lag;
}

}  // namespace Fulgor
