// The offline analyzer's measuring side: construction, process and the closing of each point.
// See Analyzer.h and AnalyzerInternals.h; the results are made in AnalyzerResults.cpp.
#include "analysis/Analyzer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "analysis/AnalysisPoints.h"
#include "analysis/AnalyzerInternals.h"
#include "analysis/KeyDetection.h"

namespace Fulgor {

using namespace analysis;

namespace {

// Centre frequencies (Hz) and widths (octaves) of the 56 bands.
struct BandTable {
    float frequency[kBands];
    float width[kBands];

    BandTable() {
        // 48 note bands from A2 (110 Hz), a third of a semitone wide.
        for (unsigned k = 0; k < kNoteBands; ++k) {
            frequency[k] = float(110.0 * std::pow(2.0, k / 12.0));
            width[k] = 1.0f / 36.0f;
        }
        const float rest[kBands - kNoteBands][2] = {
            {45.0f, 0.5f},     {135.0f, 0.5f},  {2000.0f, 1.0f / 48.0f}, {9000.0f, 1.0f / 48.0f},
            {70.0f, 3.0f},     {565.0f, 3.0f},  {4550.0f, 3.0f},          {1000.0f, 1.0f},
        };
        for (unsigned k = kNoteBands; k < kBands; ++k) {
            frequency[k] = rest[k - kNoteBands][0];
            width[k] = rest[k - kNoteBands][1];
        }
    }
};

int clampLength(int lengthSeconds) { return std::clamp(lengthSeconds, 0, Analyzer::maxLengthSeconds); }

float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Truncation to a 16-bit sample value, saturated; NaN gives 0.
int16_t toInt16(float value) {
    if (!(value > 0.0f)) return value < 0.0f ? int16_t(std::max(value, -32768.0f)) : int16_t(0);
    return int16_t(std::min(value, 32767.0f));
}

// The tonic of the key that the four profile families vote for, or kNoNote when the chroma holds
// too little energy to name one.
unsigned dominantNote(const float* chroma) {
    float sum = 0.0f;
    for (int i = 0; i < 12; ++i) sum += chroma[i];
    if (!(sum > 3.0f)) return kNoNote;
    return unsigned(chordToNoteStartingFromC[voteKey(chroma)]);
}

}  // namespace

static_assert(Analyzer::pointsPerSecond == kPointsPerSecond, "one division of the second");

Analyzer::Analyzer(unsigned samplerate, int lengthSeconds) {
    if (samplerate < minimumSamplerate)
        throw std::invalid_argument("Analyzer: the sample rate must be at least " +
                                    std::to_string(minimumSamplerate) + " Hz, not " + std::to_string(samplerate));
    internals.reset(new (std::nothrow) analyzerInternals());
    if (!internals) std::abort();
    analyzerInternals& a = *internals;
    pointLengths(samplerate, a.pointLength);
    for (unsigned i = 0; i < pointsPerSecond; ++i) {
        const unsigned length = a.pointLength[i];
        a.halfReciprocal[i] = 1.0f / float(2 * length);
        a.tenthReciprocal[i] = 1.0f / float(10 * length);
        a.toInt16[i] = 32767.0f / float(length);
    }
    a.framesLeftInPoint = a.pointLength[0];
    a.pointsPerSecond = float(samplerate) / float(a.pointLength[0]);
    static const BandTable bands;
    a.bank = std::make_unique<BandpassFilterbank>(kBands, bands.frequency, bands.width, samplerate, 1);
    a.lastLengthSeconds = lengthSeconds;
    setCapacity(lengthSeconds);
}

Analyzer::~Analyzer() = default;

void Analyzer::setCapacity(int lengthSeconds) {
    analyzerInternals& a = *internals;
    const unsigned seconds = unsigned(clampLength(lengthSeconds)) + 1;
    a.secondCapacity = seconds;
    a.pointCapacity = seconds * pointsPerSecond;
    for (auto* array : {&a.onset, &a.level, &a.peak, &a.tempoBandSum, &a.lowBand, &a.lowNotes, &a.highNotes, &a.presence, &a.treble})
        array->growTo(a.pointCapacity);
    for (auto* array : {&a.low, &a.mid, &a.high}) array->growTo(a.pointCapacity);
    a.pointNotes.growTo(a.pointCapacity);
    a.secondLevel.growTo(a.secondCapacity);
}

void Analyzer::process(const float* input, unsigned numberOfFrames, int lengthSeconds) {
    analyzerInternals& a = *internals;
    if (lengthSeconds >= 0 && lengthSeconds != a.lastLengthSeconds) {
        a.lastLengthSeconds = lengthSeconds;
        setCapacity(lengthSeconds);
    }
    if (input == nullptr) return;
    while (numberOfFrames > 0 && a.pointsDone < a.pointCapacity) {
        const unsigned frames = std::min(numberOfFrames, a.framesLeftInPoint);
        a.bank->process(input, frames, 0);
        input += 2 * std::size_t(frames);
        numberOfFrames -= frames;
        a.framesLeftInPoint -= frames;
        if (a.framesLeftInPoint == 0) closePoint();
    }
}

namespace {

// Bands 36..55 that jumped to more than 10 times their value at the previous point; 7 or more
// mark the point as a transient.
bool isTransient(analyzerInternals& a, const float* band) {
    unsigned jumps = 0;
    for (unsigned t = 0; t < kTransientBands; ++t) {
        if (band[kTransientBand + t] > a.transientThreshold[t]) ++jumps;
        a.transientThreshold[t] = 10.0f * band[kTransientBand + t];
    }
    return jumps >= 7;
}

// The four note octaves go into the track's chroma; the lowest octave and the upper three name the
// point's dominant notes.
void addChroma(analyzerInternals& a, const float* band, unsigned point) {
    float lowChroma[12], upperChroma[12];
    for (unsigned pc = 0; pc < 12; ++pc) {
        for (unsigned octave = 0; octave < 4; ++octave) a.octaveChroma[octave][pc] += band[12 * octave + pc];
        lowChroma[pc] = band[pc];
        upperChroma[pc] = band[12 + pc] + band[24 + pc] + band[36 + pc];
    }
    a.pointNotes[point] = static_cast<unsigned char>(dominantNote(lowChroma) * 16 + dominantNote(upperChroma));
}

// The low note bands plus the rise of the two narrow high bands since the previous point.
float onsetStrength(analyzerInternals& a, const float* band, unsigned index, bool transient) {
    float onset = 0.0f;
    for (unsigned b = 0; b < 8; ++b) onset += band[b];
    onset += std::max(0.0f, band[kOnsetBand50] - a.previousBand50) + std::max(0.0f, band[kOnsetBand51] - a.previousBand51);
    a.previousBand50 = band[kOnsetBand50];
    a.previousBand51 = band[kOnsetBand51];
    onset = finiteOrZero(onset * a.tenthReciprocal[index]);
    return transient ? 2.0f * onset : onset;
}

// The sound below the treble, where kicks, snares' bodies, bass and chords are and hats and
// cymbals hardly reach: the mean output of the low band, and of the note bands below and from
// G#4, over the point; and of the narrow bands at 2 and 9 kHz, which tell a clap's noise from a
// hat's.
void storeLowRegister(analyzerInternals& a, const float* band, unsigned index, unsigned point) {
    float lowNotes = 0.0f, highNotes = 0.0f;
    for (unsigned b = 0; b < kNoteBands / 2; ++b) lowNotes += band[b];
    for (unsigned b = kNoteBands / 2; b < kNoteBands; ++b) highNotes += band[b];
    a.lowBand[point] = band[kLowBand] * a.halfReciprocal[index];
    a.lowNotes[point] = lowNotes * a.halfReciprocal[index];
    a.highNotes[point] = highNotes * a.halfReciprocal[index];
    a.presence[point] = band[kPresenceBand] * a.halfReciprocal[index];
    a.treble[point] = band[kTrebleBand] * a.halfReciprocal[index];
}

// Bands 52..54 as 16-bit values; a transient triples the high one (to full scale from a third).
void storeLowMidHigh(analyzerInternals& a, const float* band, unsigned index, unsigned point, bool transient) {
    const int16_t low = toInt16(band[kLowBand] * a.toInt16[index]);
    const int16_t mid = toInt16(band[kLowBand + 1] * a.toInt16[index]);
    int16_t high = toInt16(band[kLowBand + 2] * a.toInt16[index]);
    if (transient) high = high >= 10922 ? int16_t(32767) : int16_t(high * 3);
    a.maxLow = std::max<int>(a.maxLow, low);
    a.maxMid = std::max<int>(a.maxMid, mid);
    a.maxHigh = std::max<int>(a.maxHigh, high);
    a.low[point] = low;
    a.mid[point] = mid;
    a.high[point] = high;
}

// Counts the point into its second; after 150 points the second's level is their mean.
void countIntoSecond(analyzerInternals& a, float level) {
    a.secondSum += level;
    if (++a.pointsInSecond < Analyzer::pointsPerSecond) return;
    const float secondLevel = a.secondSum * 0.006666667f;
    a.maxSecondLevel = std::max(a.maxSecondLevel, secondLevel);
    if (a.secondsDone < a.secondLevel.count()) a.secondLevel[a.secondsDone] = secondLevel;
    ++a.secondsDone;
    a.pointsInSecond = 0;
    a.secondSum = 0.0f;
}

}  // namespace

void Analyzer::closePoint() {
    analyzerInternals& a = *internals;
    const unsigned index = a.pointIndex, point = a.pointsDone;
    float band[kBands];
    const float* bankBands = a.bank->getBands();
    for (unsigned b = 0; b < kBands; ++b) band[b] = finiteOrZero(bankBands[b]);
    a.bank->resetBands();

    const bool transient = isTransient(a, band);
    addChroma(a, band, point);
    a.tempoBandSum[point] = band[kTempoBand] + band[kTempoBand + 1] + band[kTempoBand + 2] + band[kTempoBand + 3];
    storeLowRegister(a, band, index, point);

    // Levels: the mean of |left| and |right| over the point, and its peak.
    const float level = finiteOrZero(a.bank->getSumVolume() * a.halfReciprocal[index]);
    const float peak = finiteOrZero(a.bank->getPeakVolume());
    a.maxLevel = std::max(a.maxLevel, level);
    a.maxPeak = std::max(a.maxPeak, peak);
    a.level[point] = level;
    a.peak[point] = peak;
    a.onset[point] = onsetStrength(a, band, index, transient);
    a.maxOnset = std::max(a.maxOnset, a.onset[point]);
    storeLowMidHigh(a, band, index, point, transient);

    a.bank->resetPeakVolume();
    a.bank->resetSumAndAverageVolume();
    ++a.pointsDone;
    countIntoSecond(a, level);
    a.pointIndex = (index + 1) % pointsPerSecond;
    a.framesLeftInPoint = a.pointLength[a.pointIndex];
}

namespace {

unsigned char* handOut(analysis::AlignedArray<unsigned char>& array, bool takeOwnership) {
    return takeOwnership ? array.release() : array.get();
}

}  // namespace

unsigned char* Analyzer::getPeakWaveform(bool takeOwnership) { return handOut(internals->peakWaveform, takeOwnership); }
unsigned char* Analyzer::getAverageWaveform(bool takeOwnership) {
    return handOut(internals->averageWaveform, takeOwnership);
}
unsigned char* Analyzer::getLowWaveform(bool takeOwnership) { return handOut(internals->lowWaveform, takeOwnership); }
unsigned char* Analyzer::getMidWaveform(bool takeOwnership) { return handOut(internals->midWaveform, takeOwnership); }
unsigned char* Analyzer::getHighWaveform(bool takeOwnership) { return handOut(internals->highWaveform, takeOwnership); }
unsigned char* Analyzer::getNotes(bool takeOwnership) { return handOut(internals->notes, takeOwnership); }
unsigned char* Analyzer::getOverviewWaveform(bool takeOwnership) {
    return handOut(internals->overview, takeOwnership);
}

}  // namespace Fulgor
