// The offline analyzer's results: tempo, levels, waveforms, overview, beat grid, low/mid/high,
// notes and key, made once from the measured points. See Analyzer.h and AnalyzerInternals.h.
//
// Degenerate input (silence, no points) never divides by zero and never casts a value that is not
// finite: such bytes are 0 (the overview's -128), a silent track has no key (-1), and the level
// results of silence are minus infinity dB.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/AnalysisPoints.h"
#include "analysis/Analyzer.h"
#include "analysis/AnalyzerInternals.h"
#include "analysis/Beatgrid.h"
#include "analysis/BpmDetector.h"
#include "analysis/HitRise.h"
#include "analysis/KeyDetection.h"

namespace Fulgor {

using namespace analysis;

namespace {

// The loudest pitch class of tonal material stands at least this many times above the mean of
// the twelve (a triad about 2.5, a single tone 5); noise of any colour stays under 1.2.
constexpr float kTonalChroma = 1.6f;

// NaN takes the lower bound.
float clampBpm(float value, float low, float high) { return std::isnan(value) ? low : std::clamp(value, low, high); }

float decibels(double magnitude) { return float(20.0 * std::log10(magnitude)); }

// Onset peaks for the beat grid: each normalised onset less 1.5 times its neighbourhood's mean
// (the 150 points before it; for the first 150 points, the 150 after), then only runs of 5 to 20
// positive points are kept, with +10 on the first point of each.
void buildOnsetPeaks(const float* onset, unsigned points, float* peaks) {
    std::fill(peaks, peaks + points, 0.0f);
    if (points <= 300) return;
    double window = 0.0;
    for (unsigned j = 0; j < 150; ++j) window += double(onset[j]);
    for (unsigned j = 150; j < points; ++j) {
        peaks[j] = std::max(0.0f, onset[j] - float(0.01 * window));
        window += double(onset[j]) - double(onset[j - 150]);
    }
    window = 0.0;
    for (unsigned k = 150; k < 300; ++k) window += double(onset[k]);
    for (int k = 149; k >= 0; --k) {
        peaks[k] = std::max(0.0f, onset[k] - float(0.01 * window));
        window += double(onset[k]) - double(onset[k + 150]);
    }
    unsigned runStart = 0, runLength = 0;
    for (unsigned p = 0; p <= points; ++p) {
        if (p < points && peaks[p] > 0.0f) {
            if (runLength++ == 0) runStart = p;
            continue;
        }
        if (runLength == 0) continue;
        const bool open = p == points;  // a run still open at the end stays as it is
        if (open || (runLength >= 5 && runLength <= 20))
            peaks[runStart] += 10.0f;
        else
            std::fill(peaks + runStart, peaks + runStart + runLength, 0.0f);
        runLength = 0;
    }
}

}  // namespace

void Analyzer::makeResults(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint, bool findGrid,
                           float beatgridHintMs, bool makeOverview, bool makeLowMidHigh, bool detectKey) {
    analyzerInternals& a = *internals;
    if (a.resultsMade) return;
    a.resultsMade = true;
    bpm = detectTempo(clampBpm(bpmLow, 10.0f, 300.0f), clampBpm(bpmHigh, 10.0f, 500.0f), fixedBpm, bpmHint);
    peakDb = decibels(double(std::min(a.maxPeak, 1.0f)));
    buildLevelResults();
    if (makeOverview) buildOverview();
    if (findGrid) findBeatgrid(beatgridHintMs);
    if (makeLowMidHigh) buildLowMidHigh();
    a.notes = AlignedArray<unsigned char>(a.pointsDone);
    std::copy(a.pointNotes.get(), a.pointNotes.get() + a.pointsDone, a.notes.get());
    if (detectKey) findKey();
}

float Analyzer::detectTempo(float bpmLow, float bpmHigh, float fixedBpm, float bpmHint) {
    analyzerInternals& a = *internals;
    if (fixedBpm > 0.0f) return fixedBpm;
    if (bpmHigh < bpmLow) bpmHigh = bpmLow + 10.0f;
    const unsigned points = a.pointsDone;
    const float estimate =
        bpmDetector::estimate(a.tempoBandSum.get(), nullptr, a.pointsPerSecond, points, bpmLow, bpmHigh);
    const float tolerance = a.lastLengthSeconds < 60 ? 5.0f : a.lastLengthSeconds < 120 ? 4.0f : 2.0f;
    // The onset histogram reads the peaks relative to the loudest point, so that its fixed onset
    // threshold means the same for quiet and loud tracks.
    AlignedArray<float> peaks(points);
    const float peakScale = safeReciprocal(a.maxPeak);
    for (unsigned p = 0; p < points; ++p) peaks[p] = a.peak[p] * peakScale;
    // The octave follows the hits below the treble: hats between the beats mark subdivisions.
    const HitRegister hits{a.level.get(), a.lowBand.get(), a.lowNotes.get(), a.highNotes.get(), a.presence.get(), a.treble.get(), peakScale};
    const float detected = bpmDetector::process2(peaks.get(), points, estimate, bpmLow, bpmHigh, tolerance, hits);
    if (bpmHint >= bpmLow && std::fabs(bpmHint - detected) > 1.0f) {
        const float hinted = bpmDetector::process2(peaks.get(), points, bpmHint, bpmLow, bpmHigh, tolerance, hits);
        if (std::fabs(hinted - bpmHint) <= 2.0f) return hinted;
    }
    return detected;
}

// Peak and average waveforms, the normalised levels, peaks and onsets, and the loudness results.
void Analyzer::buildLevelResults() {
    analyzerInternals& a = *internals;
    const unsigned points = a.pointsDone;
    waveformSize = int(points);
    a.peakWaveform = AlignedArray<unsigned char>(points);
    a.averageWaveform = AlignedArray<unsigned char>(points);
    const float levelScale = safeReciprocal(a.maxLevel), peakScale = safeReciprocal(a.maxPeak);
    const float onsetScale = safeReciprocal(a.maxOnset);
    // A point is loud above -15 dB of the loudest point.
    double levelSum = 0.0, loudSum = 0.0;
    unsigned loudPoints = 0;
    for (unsigned p = 0; p < points; ++p) {
        const float level = a.level[p];
        levelSum += double(level);
        a.level[p] = level * levelScale;
        if (a.level[p] > 0.17782794f) {
            loudSum += double(level);
            ++loudPoints;
        }
        a.averageWaveform[p] = scaledByte(level, levelScale * 255.0f);
        a.peakWaveform[p] = scaledByte(a.peak[p], peakScale * 255.0f);
        a.peak[p] *= peakScale;
        float onset = a.onset[p] * onsetScale;
        if (onset > 0.5f) onset = (1.0f + onset) / 2.0f;
        a.onset[p] = onset;
    }
    averageDb = decibels(points > 0 ? levelSum / points : 0.0);
    loudPartsAverageDb = std::size_t(loudPoints) * 8 > points ? decibels(loudSum / loudPoints) : averageDb;
}

// One signed byte per second of capacity: the second's level in dB below the loudest second,
// -128 for seconds not completed or out of -127..0.
void Analyzer::buildOverview() {
    analyzerInternals& a = *internals;
    overviewSize = int(a.secondCapacity);
    a.overview = AlignedArray<unsigned char>(a.secondCapacity);
    const float scale = safeReciprocal(a.maxSecondLevel);
    for (unsigned s = 0; s < a.secondCapacity; ++s) {
        int8_t value = -128;
        if (s < a.secondsDone) {
            const float v = decibels(double(a.secondLevel[s] * scale));
            if (std::isfinite(v) && v >= -127.0f && v <= 0.0f) value = int8_t(v);
        }
        a.overview[s] = static_cast<unsigned char>(value);
    }
}

void Analyzer::findBeatgrid(float beatgridHintMs) {
    analyzerInternals& a = *internals;
    const unsigned points = a.pointsDone;
    AlignedArray<float> onsetPeaks(points);
    buildOnsetPeaks(a.onset.get(), points, onsetPeaks.get());
    // The noise of claps and snares, which marks the grid's beats.
    AlignedArray<float> bursts(points);
    for (unsigned p = 2; p + kHitPoints <= points; ++p) bursts[p] = noiseBurstAt(a.presence.get(), a.treble.get(), p);
    beatgridStartMs = float(beatgrid::process(bpm, points, onsetPeaks.get(), a.level.get(), a.peak.get(),
                                              double(beatgridHintMs), a.lowBand.get(), bursts.get()));
}

// One scale for all three: the loudest of them maps to 255.
void Analyzer::buildLowMidHigh() {
    analyzerInternals& a = *internals;
    const unsigned points = a.pointsDone;
    const int loudest = std::max({a.maxLow, a.maxMid, a.maxHigh});
    const int64_t scale = loudest > 0 ? (int64_t(1) << 30) / loudest : 0;
    const auto toByte = [scale](int16_t value) {
        // A power-of-two maximum would compute to 256 for the loudest value: kept at 255.
        return static_cast<unsigned char>(std::min<int64_t>(255, (scale * std::max<int16_t>(value, 0)) >> 22));
    };
    a.lowWaveform = AlignedArray<unsigned char>(points);
    a.midWaveform = AlignedArray<unsigned char>(points);
    a.highWaveform = AlignedArray<unsigned char>(points);
    for (unsigned p = 0; p < points; ++p) {
        a.lowWaveform[p] = toByte(a.low[p]);
        a.midWaveform[p] = toByte(a.mid[p]);
        a.highWaveform[p] = toByte(a.high[p]);
    }
}

// The vote of the four profile families on the whole track's chroma; silence and noise have none.
void Analyzer::findKey() {
    analyzerInternals& a = *internals;
    float chroma[12];
    float sum = 0.0f;
    for (unsigned pc = 0; pc < 12; ++pc) {
        chroma[pc] = a.octaveChroma[0][pc] + a.octaveChroma[1][pc] + a.octaveChroma[2][pc] + a.octaveChroma[3][pc];
        sum += chroma[pc];
    }
    // Steady noise has a chroma too, even or rising towards G sharp (the top of each octave band):
    // audio without an onset above its noise floor and with no pitch class standing out (the
    // loudest under kTonalChroma times the mean) has no key, as silence has none. A held chord
    // without onsets still names its key. a.peak holds the normalised peaks here, as the tempo
    // detection read them.
    float loudest = 0.0f;
    for (float value : chroma) loudest = std::max(loudest, value);
    const bool pitched = loudest >= kTonalChroma * sum / 12.0f;
    const bool heard = sum > 0.0f && std::isfinite(sum) &&
                       (pitched || bpmDetector::hasOnsets(a.peak.get(), a.pointsDone));
    keyIndex = heard ? voteKey(chroma) : -1;
}

}  // namespace Fulgor
